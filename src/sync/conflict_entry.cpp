/*
 * Writes one conflicted path of the sync report as a JSON object. append_conflict names the path
 * first. For a page, it reads the blob at the base, local and remote revisions and asks
 * merge_page_texts for a merge when both sides have it; for an attached file, it reads no text.
 * Revision ids, texts, merged text, blob ids and the settling policy follow. Each git lookup runs
 * between save_error and restore_error, so an absent blob or a failed merge leaves no error
 * behind, and only a failing append_report_text makes the result -1.
 */
#include "sync/conflict_entry.h"

#include <stdio.h>
#include <string.h>

#include "frame/error.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "reports/json.h"
#include "sync/sync_files.h"
#include "write/conflict.h"

namespace {

// The page's blob at rev, or null data when it is absent there.
struct blob_text {
  // present tells a side where the path is absent, which is written as null, from a side whose
  // blob is empty, which is written as "".
  git_output raw;
  bool present;
};

void read_blob(const char *root, const char *rev, const char *repo, blob_text *b) {
  b->raw = {};
  b->present = false;
  // An empty rev means this side has no revision, so the path counts as absent. Otherwise the
  // object asked of git is "REV:PATH".
  if (!*rev) return;
  char object[HASH_HEX_CAP + 700];
  snprintf(object, sizeof object, "%s:%s", rev, repo);
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  b->present = git_cat_blob(root, object, &b->raw) == 0;
  restore_error(saved);
}

int append_blob(strbuf *json, const char *root, const char *key, const blob_text &b) {
  return append_report_text(json, root, key, b.present ? (b.raw.out ? b.raw.out : "") : nullptr,
                            b.raw.out_len);
}

// The blob id of path at rev, "" where absent (or not a blob).
void blob_id_at(const char *root, const char *rev, const char *path, char out[HASH_HEX_CAP]) {
  out[0] = '\0';
  if (!*rev) return;
  git_output ls = {};
  const char *one[] = {path};
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  // "MODE blob HASH\tPATH\0"
  if (git_ls_tree(root, rev, one, 1, &ls) == 0 && ls.out) {
    const char *tab = static_cast<const char *>(memchr(ls.out, '\t', ls.out_len));
    const char *hash = tab ? static_cast<const char *>(memchr(ls.out, ' ', (size_t)(tab - ls.out))) : nullptr;
    if (hash && !strncmp(hash, " blob ", 6)) {
      hash += 6;
      size_t n = hex_run(hash, (size_t)(tab - hash));
      if ((n == 40 || n == 64) && hash + n == tab) {
        memcpy(out, hash, n);
        out[n] = '\0';
      }
    }
  }
  restore_error(saved);
  git_output_release(&ls);
}

// key is written raw, with its comma and colon, and a null value becomes JSON null.
void append_member(strbuf *j, const char *key, const char *value) {
  strbuf_append_str(j, key);
  if (value)
    strbuf_append_json_str(j, value);
  else
    strbuf_append_str(j, "null");
}

// "page" (and "file" for an attached file) and "path".
void append_names(strbuf *j, const char *path, bool *is_file) {
  size_t pl = strlen(path);
  attached_path f;
  *is_file = attached_path_split(path, &f);
  // The length test keeps at least one character of title: "pages/A.wiki" is 12 bytes and gives
  // "A", since 12 - 11 = 1. Any other non-file path is shown whole as the page.
  bool page = pl > 11 && !strncmp(path, "pages/", 6) && !strcmp(path + pl - 5, ".wiki");
  strbuf_append_str(j, "{\"page\":");
  if (*is_file)
    strbuf_append_json_bytes(j, f.title, f.title_len);
  else if (page)
    strbuf_append_json_bytes(j, path + 6, pl - 11);
  else
    strbuf_append_json_str(j, path);
  append_member(j, ",\"file\":", *is_file ? f.name : nullptr);
  append_member(j, ",\"path\":", path);
}

}  // namespace

int append_conflict(const char *root, const char *base, const char *local, const char *remote,
                    const path_revisions *pr, const char *settled, strbuf *j, size_t n_before) {
  const char *path = pr->path;
  if (n_before) strbuf_append(j, ",", 1);
  bool is_file = false;
  append_names(j, path, &is_file);
  // An attached file's bytes are never read as text: its blobs name it.
  blob_text tb = {}, to = {}, tt = {};
  if (!is_file) {
    read_blob(root, base, path, &tb);
    read_blob(root, local, path, &to);
    read_blob(root, remote, path, &tt);
  }
  git_output merged = {};
  bool clean = false, have_merge = false;
  // A merge is tried only when both sides have the page. The base may be absent, in which case its
  // null data is passed on.
  if (to.present && tt.present) {
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    have_merge = merge_page_texts(root, to.raw.out, to.raw.out_len, tb.raw.out, tb.raw.out_len,
                                  tt.raw.out, tt.raw.out_len, &merged, &clean);
    restore_error(saved);
  }
  append_member(j, ",\"base\":", pr->rb);
  append_member(j, ",\"ours\":", pr->ro);
  append_member(j, ",\"theirs\":", pr->rt);
  int rc = 0;
  // A failed text append makes the result -1, but the rest of the object is still appended.
  if (append_blob(j, root, ",\"base_text\":", tb) != 0 ||
      append_blob(j, root, ",\"ours_text\":", to) != 0 ||
      append_blob(j, root, ",\"theirs_text\":", tt) != 0)
    rc = -1;
  // The write API's conflict report names the revisions so too; "base",
  // "ours" and "theirs" above are kept for hosts of 1.1.
  append_member(j, ",\"base_revision\":", pr->rb);
  append_member(j, ",\"ours_revision\":", pr->ro);
  append_member(j, ",\"theirs_revision\":", pr->rt);
  if (append_report_text(j, root, ",\"merged_text\":",
                         have_merge ? (merged.out ? merged.out : "") : nullptr, merged.out_len) != 0)
    rc = -1;
  const char *revs[] = {base, local, remote};
  const char *keys[] = {",\"base_blob\":", ",\"ours_blob\":", ",\"theirs_blob\":"};
  for (int i = 0; i < 3; i++) {
    char id[HASH_HEX_CAP];
    blob_id_at(root, revs[i], path, id);
    append_member(j, keys[i], id);
  }
  append_member(j, ",\"settled\":", settled);
  strbuf_append_str(j, "}");
  git_output_release(&merged);
  git_output_release(&tb.raw);
  git_output_release(&to.raw);
  git_output_release(&tt.raw);
  return rc;
}
