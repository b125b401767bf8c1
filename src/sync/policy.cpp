#include "sync/policy.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "frame/error.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "write/conflict.h"
#include "write/tree_edit.h"
#include "wikidb.h"

sync_policy sync_policy_of(int flags) {
  if (!sync_policy_flags_ok(flags)) return SYNC_POLICY_NONE;
  if (flags & WIKIDB_SYNC_RESET) return SYNC_POLICY_RESET;
  switch (flags & WIKIDB_SYNC_KEEP_BOTH) {
    case WIKIDB_SYNC_KEEP_OURS:
      return SYNC_POLICY_OURS;
    case WIKIDB_SYNC_TAKE_THEIRS:
      return SYNC_POLICY_THEIRS;
    case WIKIDB_SYNC_KEEP_BOTH:
      return SYNC_POLICY_BOTH;
  }
  return SYNC_POLICY_NONE;
}

bool sync_policy_flags_ok(int flags) {
  return !((flags & WIKIDB_SYNC_RESET) && (flags & WIKIDB_SYNC_KEEP_BOTH));
}

const char *sync_policy_name(sync_policy p) {
  switch (p) {
    case SYNC_POLICY_OURS:
      return "ours";
    case SYNC_POLICY_THEIRS:
      return "theirs";
    case SYNC_POLICY_BOTH:
      return "both";
    case SYNC_POLICY_RESET:
      return "reset";
    case SYNC_POLICY_NONE:
      break;
  }
  return nullptr;
}

sync_side sync_policy_side(sync_policy p, bool present_ours, bool present_theirs) {
  if (p == SYNC_POLICY_THEIRS) return SYNC_SIDE_THEIRS;
  // Keeping both never loses a side a deletion left alone.
  if (p == SYNC_POLICY_BOTH && !present_ours && present_theirs) return SYNC_SIDE_THEIRS;
  return SYNC_SIDE_OURS;
}

// The bytes of path at rev ("" or a missing path: absent, empty).
static int read_side(const char *root, const char *rev, const char *path, git_output *out) {
  *out = {};
  if (!*rev) return 0;
  char object[HASH_HEX_CAP + 700];
  snprintf(object, sizeof object, "%s:%s", rev, path);
  if (git_object_missing(root, object)) return 0;
  return git_cat_blob(root, object, out) == 0 ? 0 : -1;
}

// The mode of path at rev: "100644" unless ls-tree says otherwise.
static void mode_at(const char *root, const char *rev, const char *path, char mode[8]) {
  snprintf(mode, 8, "100644");
  git_output ls = {};
  const char *one[] = {path};
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  if (git_ls_tree(root, rev, one, 1, &ls) == 0 && ls.out && ls.out_len > 6 && ls.out[6] == ' ')
    snprintf(mode, 8, "%.6s", ls.out);
  restore_error(saved);
  git_output_release(&ls);
}

int sync_both_line(const char *root, const char *base, const char *local, const char *remote,
                   const char *path, strbuf *info) {
  git_output b = {}, o = {}, t = {}, merged = {};
  int rc = read_side(root, base, path, &b);
  if (rc == 0) rc = read_side(root, local, path, &o);
  if (rc == 0) rc = read_side(root, remote, path, &t);
  bool clean = false;
  char *blob = nullptr;
  if (rc == 0 && !merge_page_texts(root, o.out ? o.out : "", o.out_len, b.out ? b.out : "",
                                   b.out_len, t.out ? t.out : "", t.out_len, &merged, &clean))
    rc = -1;
  if (rc == 0 &&
      git_hash_object(root, "blob", merged.out ? merged.out : "", merged.out_len, &blob) != 0)
    rc = -1;
  size_t hl = blob ? hex_run(blob, strlen(blob)) : 0;
  if (rc == 0 && hl != 40 && hl != 64) {
    set_error("Unexpected hash from git");
    rc = -1;
  }
  if (rc == 0) {
    char mode[8];
    mode_at(root, local, path, mode);
    strbuf_append_str(info, mode);
    strbuf_append_str(info, " ");
    strbuf_append(info, blob, hl);
    strbuf_append(info, "\t", 1);
    strbuf_append(info, path, strlen(path) + 1);
  }
  free(blob);
  git_output_release(&b);
  git_output_release(&o);
  git_output_release(&t);
  git_output_release(&merged);
  return rc;
}

int sync_backup(const wikidb_handle *h, const char *remote, const char *local, char *out,
                size_t cap) {
  const long long now = (long long)time(nullptr);
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  for (int n = 1; n <= 100; n++) {
    int len = n == 1 ? snprintf(out, cap, "refs/wikidb/backup/%s/%lld", remote, now)
                     : snprintf(out, cap, "refs/wikidb/backup/%s/%lld-%d", remote, now, n);
    if (len <= 0 || (size_t)len >= cap) break;
    if (git_create_ref(h->root, out, local) == 0) {
      restore_error(saved);
      return 0;
    }
    // Taken by an earlier backup of the same second: the next name. Any
    // other failure fails the same way for every name.
    char probe[HASH_HEX_CAP + 200];
    snprintf(probe, sizeof probe, "%s", out);
    if (git_object_missing(h->root, probe)) return -1;
  }
  out[0] = '\0';
  return -1;
}
