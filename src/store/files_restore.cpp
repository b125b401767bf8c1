/*
 * Stages the attached files that a page's folder held at a given commit, but only when HEAD holds
 * neither the page nor that folder. head_holds asks git ls-tree about HEAD. restore_page_files
 * then lists the folder at commit and builds NUL-separated update-index records for the files it
 * keeps. It passes them to git_update_index_info and then git_update_index_skip_worktree.
 */
#include "store/files_restore.h"

#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/files_layout.h"
#include "store/paths.h"
#include "store/repo_state.h"
#include "store/tree_entry.h"

// Whether HEAD holds any of paths. -1 when git failed.
static int head_holds(const char *root, const char *const *paths, size_t n) {
  char head[65];
  // With no HEAD commit there is nothing to hold, so the answer is 0.
  if (!repo_head_named(root, head)) return 0;
  git_output res = {};
  const int rc = git_ls_tree(root, head, paths, n, &res);
  const int held = rc != 0 ? -1 : res.out_len > 0;
  git_output_release(&res);
  return held;
}

int restore_page_files(const char *root, const char *title, const char *page_repo,
                       const char *commit) {
  // One byte beyond what files_dir_path may fill, kept for the "/" appended below.
  char dir[WIKIDB_REPO_PATH_CAP + 1];
  if (!files_dir_path(title, dir, sizeof dir - 1)) return 0;
  const char *now[] = {page_repo, dir};
  const int held = head_holds(root, now, 2);
  // The page is there, or files are: a rollback of text changes no file.
  if (held != 0) return held < 0 ? -1 : 0;
  // The trailing slash makes git list the folder's entries, not the folder itself.
  strcat(dir, "/");
  const char *then[] = {dir};
  git_output res = {};
  if (git_ls_tree(root, commit, then, 1, &res) != 0) {
    git_output_release(&res);
    return -1;
  }
  const unsigned long oom = out_of_memory_count();
  strbuf info = {}, paths = {};
  size_t pos = 0;
  tree_entry e;
  const size_t skip = strlen(dir);
  while (res.out && next_tree_entry(res.out, res.out_len, &pos, &e)) {
    // Only regular files are restored, and executables are staged as 100644.
    if (strcmp(e.mode, "100644") != 0 && strcmp(e.mode, "100755") != 0) continue;
    if (e.path_len <= skip || e.path_len - skip > 255) continue;
    char name[256];
    memcpy(name, e.path + skip, e.path_len - skip);
    name[e.path_len - skip] = '\0';
    if (!file_name_ok(name)) continue;
    // One record per file, e.g. "100644 HASH\tfiles/Foo.wiki/a.png" followed by a NUL.
    strbuf_append_str(&info, "100644 ");
    strbuf_append_str(&info, e.hash);
    strbuf_append(&info, "\t", 1);
    strbuf_append(&info, e.path, e.path_len);
    strbuf_append(&info, "", 1);
    strbuf_append(&paths, e.path, e.path_len);
    strbuf_append(&paths, "", 1);
  }
  git_output_release(&res);
  int rc = 0;
  // A failed append shows only as a change in this count, so partial lists are never staged.
  if (out_of_memory_count() != oom) {
    set_error("Memory allocation failed");
    rc = -1;
  }
  if (rc == 0 && info.len) rc = git_update_index_info(root, info.data, info.len);
  if (rc == 0 && paths.len) rc = git_update_index_skip_worktree(root, paths.data, paths.len);
  strbuf_release(&info);
  strbuf_release(&paths);
  return rc == 0 ? 0 : -1;
}
