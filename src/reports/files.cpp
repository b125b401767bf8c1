// Reading a page's attached files: one file's bytes, and the listing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "reports/envelope.h"
#include "reports/files_tree.h"
#include "reports/json.h"
#include "reports/reads.h"
#include "store/files_layout.h"
#include "store/fs.h"
#include "store/handle.h"
#include "store/paths.h"

// The commit to read at: rev, or HEAD when rev is null or "". False with
// the message set (an unborn HEAD reads as "Unknown revision: HEAD").
static bool read_point(const wikidb_handle *h, const char *rev, char hash[65]) {
  const char *at = rev && *rev ? rev : "HEAD";
  if (!one_line(at) || at[0] == '-') {
    set_error("Unknown revision: %s", at);
    return false;
  }
  return resolve_revision(h->root, at, hash);
}

// The entries git lists for path at commit. 0, or -1 with the message.
static int list_at(const wikidb_handle *h, const char *commit, const char *path, git_output *raw,
                   tree_listing_entry **entries, size_t *n) {
  if (git_ls_tree_long(h->root, commit, path, raw) != 0) return -1;
  if (parse_tree_listing(raw->out, raw->out_len, entries, n) != 0) {
    set_error("Unexpected output from git ls-tree");
    return -1;
  }
  return 0;
}

// The blob of the page's file at revision into hash. 0, or -1 with the
// message (every refusal of wikidb_read_file's but "Invalid handle").
static int locate_file(const wikidb_handle *h, const char *title, const char *name,
                       const char *revision, bool has_len, char hash[65]) {
  char repo[WIKIDB_REPO_PATH_CAP], commit[65];
  page_path p;
  if (!title || !*title || !page_paths(h->root, title, &p)) {
    set_error("Invalid title");
    return -1;
  }
  if (!has_len || !file_repo_path(title, name, repo, sizeof repo)) {
    set_error("Invalid file name");
    return -1;
  }
  if (!read_point(h, revision, commit)) return -1;
  git_output raw = {};
  tree_listing_entry *e = nullptr;
  size_t n = 0;
  int rc = list_at(h, commit, repo, &raw, &e, &n);
  const unsigned long long limit = h->max_file_size ? h->max_file_size : 100ull << 20;
  if (rc == 0 && n != 1) {
    set_error("File not found: %s/%s", title, name);
    rc = -1;
  } else if (rc == 0 && !listing_is_file(e[0])) {
    // A link or submodule committed there by someone's git: never read
    // through, and never taken for the file's bytes.
    set_error("Not a regular file in the wiki: %s/%s", title, name);
    rc = -1;
  } else if (rc == 0 && e[0].size > limit) {
    // Someone's commit may hold a file larger than this handle takes.
    set_error("File too large: %llu bytes (the limit is %llu)", e[0].size, limit);
    rc = -1;
  }
  if (rc == 0) memcpy(hash, e[0].hash, 65);
  free(e);
  git_output_release(&raw);
  return rc;
}

extern "C" WIKIDB_API const void *wikidb_read_file(wikidb_handle *h, const char *title,
                                                   const char *name, const char *revision,
                                                   size_t *len) {
  clear_error();
  if (len) *len = 0;
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  char hash[65];
  if (locate_file(h, title, name, revision, len != nullptr, hash) != 0) return nullptr;
  git_output raw = {};
  if (git_cat_blob(h->root, hash, &raw) != 0) {
    git_output_release(&raw);
    return nullptr;
  }
  return slot_take_bytes(&raw, &h->file_buf, len);
}

extern "C" WIKIDB_API int wikidb_read_file_to(wikidb_handle *h, const char *title,
                                              const char *name, const char *revision,
                                              const char *path) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  char hash[65];
  if (locate_file(h, title, name, revision, true, hash) != 0) return -1;
  if (!path || !*path) {
    set_error("Cannot write file: %s", path ? path : "");
    return -1;
  }
  // git writes the bytes to a file of its own in .git, never through this
  // process's memory; the file then takes the host's path.
  char *made = nullptr;
  if (git_unpack_file(h->root, hash, &made) != 0) {
    free(made);
    return -1;
  }
  const size_t ml = made ? strcspn(made, "\r\n") : 0;
  char tmp[WIKIDB_ROOT_CAP + 64];
  const int n = snprintf(tmp, sizeof tmp, "%s/.git/%.*s", h->root, (int)ml, made ? made : "");
  const bool named = ml && ml < 40 && !memchr(made, '/', ml) && n > 0 && (size_t)n < sizeof tmp;
  free(made);
  if (!named) {
    set_error("Unexpected output from git unpack-file");
    return -1;
  }
  // Another file system: copied in chunks instead.
  const bool ok = fs_rename(tmp, path) || fs_copy_file(tmp, path);
  fs_remove_file(tmp);
  if (!ok) {
    set_error("Cannot write file: %s", path);
    return -1;
  }
  return 0;
}

// One listing member; false when git's answer about the last commit could
// not be read.
static bool append_file(const wikidb_handle *h, const char *commit, const char *dir,
                        const tree_listing_entry &e, bool first, strbuf *json) {
  const size_t skip = strlen(dir) + 1;
  if (e.name_len <= skip) return false;
  char *log = nullptr;
  char path[WIKIDB_REPO_PATH_CAP];
  if (e.name_len >= sizeof path) return false;
  memcpy(path, e.name, e.name_len);
  path[e.name_len] = '\0';
  if (git_last_commit_of(h->root, commit, path, &log) != 0 || !log) {
    free(log);
    return false;
  }
  // "HASH UNIXTIME ISODATE\n"
  char hash[65] = "", date[64] = "";
  unsigned long long when = 0;
  char *sp = strchr(log, ' ');
  char *sp2 = sp ? strchr(sp + 1, ' ') : nullptr;
  const bool ok = sp && sp2 && (size_t)(sp - log) < sizeof hash;
  if (ok) {
    memcpy(hash, log, (size_t)(sp - log));
    when = strtoull(sp + 1, nullptr, 10);
    snprintf(date, sizeof date, "%.*s", (int)strcspn(sp2 + 1, "\n"), sp2 + 1);
  }
  free(log);
  if (!ok) return false;
  strbuf_append_str(json, first ? "{\"name\":" : ",{\"name\":");
  strbuf_append_json_bytes(json, e.name + skip, e.name_len - skip);
  char num[32];
  snprintf(num, sizeof num, "%llu", e.size);
  strbuf_append_str(json, ",\"size\":");
  strbuf_append_str(json, num);
  strbuf_append_str(json, ",\"blob\":");
  strbuf_append_json_str(json, e.hash);
  strbuf_append_str(json, ",\"commit\":");
  strbuf_append_json_str(json, hash);
  strbuf_append_str(json, ",\"date\":");
  strbuf_append_json_str(json, date);
  snprintf(num, sizeof num, "%llu", when);
  strbuf_append_str(json, ",\"timestamp\":");
  strbuf_append_str(json, num);
  strbuf_append_str(json, "}");
  return true;
}

// The listing of dir at commit into json. 0, or -1 with the message.
static int list_files(const wikidb_handle *h, const char *commit, const char *dir, strbuf *json) {
  git_output raw = {};
  tree_listing_entry *e = nullptr;
  size_t n = 0;
  int rc = list_at(h, commit, dir, &raw, &e, &n);
  // A file, link or submodule where the folder belongs (someone's commit).
  if (rc == 0 && n == 1 && strcmp(e[0].mode, "40000") != 0 && strcmp(e[0].mode, "040000") != 0) {
    set_error("Not a folder of files in the wiki: %s", dir);
    rc = -1;
  }
  const bool present = rc == 0 && n == 1;
  free(e);
  git_output_release(&raw);
  strbuf_append_str(json, "[");
  if (present) {
    char inside[WIKIDB_REPO_PATH_CAP + 1];
    snprintf(inside, sizeof inside, "%s/", dir);
    rc = list_at(h, commit, inside, &raw, &e, &n);
    bool first = true;
    for (size_t i = 0; rc == 0 && i < n; i++) {
      // Links, submodules and folders inside are no attached files.
      if (!listing_is_file(e[i])) continue;
      if (!append_file(h, commit, dir, e[i], first, json)) {
        if (!*wikidb_last_error()) set_error("Unexpected output from git log");
        rc = -1;
      }
      first = false;
    }
    free(e);
    git_output_release(&raw);
  }
  strbuf_append_str(json, "]");
  return rc;
}

extern "C" WIKIDB_API const char *wikidb_files_json(wikidb_handle *h, const char *title) {
  unsigned long out_of_memory;
  if (!report_begin(h, &out_of_memory)) return g_empty_array;
  char dir[WIKIDB_REPO_PATH_CAP], commit[65];
  if (!title || !*title || !files_dir_path(title, dir, sizeof dir)) {
    set_error("Invalid title");
    return g_empty_array;
  }
  if (!head_commit(h->root, commit)) return g_empty_array;
  strbuf json = {};
  if (*commit && list_files(h, commit, dir, &json) != 0) {
    strbuf_release(&json);
    return g_empty_array;
  }
  if (!*commit) strbuf_append_str(&json, "[]");
  return report_finish(&h->files_buf, &json, out_of_memory);
}
