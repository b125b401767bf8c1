#include "sync/sync_files.h"

#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/grow.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/files_layout.h"
#include "store/paths.h"

bool attached_path_split(const char *repo, attached_path *f) {
  static const char dir[] = "files/", ext[] = ".wiki/";
  if (strncmp(repo, dir, sizeof dir - 1) != 0) return false;
  const char *slash = strrchr(repo, '/');
  const size_t tl = (size_t)(slash + 1 - repo) - (sizeof dir - 1) - (sizeof ext - 1);
  if ((size_t)(slash + 1 - repo) < sizeof dir - 1 + sizeof ext ||
      strncmp(slash + 1 - (sizeof ext - 1), ext, sizeof ext - 1) != 0)
    return false;
  char title[WIKIDB_REPO_PATH_CAP], again[WIKIDB_REPO_PATH_CAP];
  if (tl >= sizeof title) return false;
  memcpy(title, repo + sizeof dir - 1, tl);
  title[tl] = '\0';
  if (!file_repo_path(title, slash + 1, again, sizeof again) || strcmp(again, repo) != 0)
    return false;
  *f = {repo + sizeof dir - 1, tl, slash + 1};
  return true;
}

namespace {

// One record of ls-tree -r -z: its path and "MODE TYPE HASH".
struct tree_rec {
  const char *path;
  const char *entry;
  size_t entry_len;
};

int by_path(const void *a, const void *b) {
  return strcmp(static_cast<const tree_rec *>(a)->path, static_cast<const tree_rec *>(b)->path);
}

// The attached files of rev ("" none), sorted by path; recs point into raw.
int list_files(const char *root, const char *rev, git_output *raw, tree_rec **recs, size_t *n) {
  *raw = {};
  *recs = nullptr;
  *n = 0;
  if (!*rev || git_ls_tree_files(root, rev, raw) != 0) return *rev ? -1 : 0;
  size_t cap = 0;
  const char *end = raw->out ? raw->out + raw->out_len : nullptr;
  for (const char *p = raw->out; p && p < end;) {
    const char *z = static_cast<const char *>(memchr(p, '\0', (size_t)(end - p)));
    const char *tab = z ? static_cast<const char *>(memchr(p, '\t', (size_t)(z - p))) : nullptr;
    if (!tab) {
      set_error("Unexpected output from git ls-tree");
      return -1;
    }
    if (!grow_array(recs, &cap, *n + 1, 64)) {
      set_error("Memory allocation failed");
      return -1;
    }
    (*recs)[(*n)++] = {tab + 1, p, (size_t)(tab - p)};
    p = z + 1;
  }
  if (*n) qsort(*recs, *n, sizeof **recs, by_path);
  return 0;
}

const tree_rec *find(const tree_rec *recs, size_t n, const char *path) {
  tree_rec key = {path, nullptr, 0};
  return n ? static_cast<const tree_rec *>(bsearch(&key, recs, n, sizeof *recs, by_path)) : nullptr;
}

bool same(const tree_rec *a, const tree_rec *b) {
  if (!a || !b) return a == b;
  return a->entry_len == b->entry_len && !memcmp(a->entry, b->entry, a->entry_len);
}

int add_path(merge_tree_result *res, size_t *cap, const char *path) {
  for (size_t i = 0; i < res->n_paths; i++)
    if (!strcmp(res->paths[i], path)) return 0;
  char *copy = strdup(path);
  if (!copy || !grow_array(&res->paths, cap, res->n_paths + 1)) {
    free(copy);
    set_error("Memory allocation failed");
    return -1;
  }
  res->paths[res->n_paths++] = copy;
  return 0;
}

struct side {
  git_output raw;
  tree_rec *recs;
  size_t n;
};

}  // namespace

int add_file_conflicts(const char *root, const char *base, const char *local, const char *remote,
                       merge_tree_result *res) {
  side s[3] = {};  // base, local, remote
  const char *revs[3] = {base, local, remote};
  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; i++) rc = list_files(root, revs[i], &s[i].raw, &s[i].recs, &s[i].n);
  size_t cap = res->n_paths;
  // Every path of either side: changed on both sides, and not alike.
  for (int k = 1; k <= 2 && rc == 0; k++) {
    for (size_t i = 0; i < s[k].n && rc == 0; i++) {
      const char *path = s[k].recs[i].path;
      if (k == 2 && find(s[1].recs, s[1].n, path)) continue;  // seen from local
      const tree_rec *b = find(s[0].recs, s[0].n, path), *l = find(s[1].recs, s[1].n, path),
                     *r = find(s[2].recs, s[2].n, path);
      if (!same(l, r) && !same(l, b) && !same(r, b)) rc = add_path(res, &cap, path);
    }
  }
  for (side &x : s) {
    free(x.recs);
    git_output_release(&x.raw);
  }
  return rc;
}
