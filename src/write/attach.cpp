// Attached files: written as commits of their own or staged into a batch,
// through the same compare-and-swap commit as pages.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/files.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/files_layout.h"
#include "store/handle.h"
#include "store/paths.h"
#include "store/repo_state.h"
#include "store/tree_entry.h"
#include "write/commit_ops.h"
#include "write/ops.h"
#include "write/write_entry.h"

// 100 << 20 is 104857600 bytes, used whenever the handle's own limit is zero.
static const unsigned long long DEFAULT_MAX_FILE = 100ull << 20;

// A stored limit of zero means the default, so setting zero restores 104857600 rather than
// forbidding every file.
static unsigned long long max_file(const wikidb_handle *h) {
  return h->max_file_size ? h->max_file_size : DEFAULT_MAX_FILE;
}

// Copies n bytes and adds a terminating NUL, so even n = 0 gives a usable empty string; null only
// when malloc fails.
static char *dup_bytes(const char *p, size_t n) {
  char *c = static_cast<char *>(malloc(n + 1));
  if (!c) return nullptr;
  if (n) memcpy(c, p, n);
  c[n] = '\0';
  return c;
}

// The checks of every file call; leaves the message and returns false.
static bool file_args_ok(wikidb_handle *h, const char *title, const char *name,
                         const char *expected) {
  page_path p;
  // Only validation: the page paths and the file's repository path computed here are discarded,
  // and add_file_op computes the latter again.
  if (!title || !*title || !page_paths(h->root, title, &p)) {
    set_error("Invalid title");
    return false;
  }
  char repo[WIKIDB_REPO_PATH_CAP];
  if (!file_repo_path(title, name, repo, sizeof repo)) {
    set_error("Invalid file name");
    return false;
  }
  // Null or empty passes (no expectation); otherwise 7 to 64 characters, all hex.
  if (!expected_is_valid(expected)) {
    set_error("Invalid expected revision");
    return false;
  }
  return true;
}

// The limit is inclusive: with the default, 104857600 bytes passes and 104857601 fails.
static bool size_ok(const wikidb_handle *h, unsigned long long size) {
  if (size <= max_file(h)) return true;
  set_error("File too large: %llu bytes (the limit is %llu)", size, max_file(h));
  return false;
}

// Appends the op for one file; data (len bytes) for an attach from memory,
// blob for one written already. 0, or -1 with the message.
static int add_file_op(wikidb_handle *h, write_ops *ops, write_op_kind kind, const char *title,
                       const char *name, const char *data, size_t len, const char *blob,
                       const char *expected) {
  char repo[WIKIDB_REPO_PATH_CAP];
  if (!file_repo_path(title, name, repo, sizeof repo)) {
    set_error("Invalid file name");
    return -1;
  }
  // ops_add builds a page op carrying the title and expected revision; it is then retyped to kind
  // and its repo path swapped for the file's.
  if (ops_add(ops, OP_DELETE, title, nullptr, nullptr, expected, h->root) != 0) return -1;
  // The op just appended is the last item, since ops_add returned 0.
  write_op &op = ops->items[ops->n - 1];
  op.kind = kind;
  free(op.repo);
  op.repo = dup_bytes(repo, strlen(repo));
  op.name = dup_bytes(name, strlen(name));
  bool ok = op.repo && op.name;
  // Only a put from memory owns content; null data with len 0 becomes an empty string, so an empty
  // file still has content.
  if (ok && kind == OP_PUT_FILE && !blob) {
    op.content = dup_bytes(data ? data : "", len);
    op.content_len = len;
    ok = op.content != nullptr;
  }
  // The blob id, at most 64 hex digits, is copied with its NUL.
  if (ok && blob) memcpy(op.blob, blob, strlen(blob) + 1);
  // The half-built op is undone: its owned strings are freed and n is decremented, leaving the
  // list as it was before the call.
  if (!ok) {
    free(op.title);
    free(op.repo);
    free(op.name);
    free(op.expected);
    free(op.content);
    ops->n--;
    note_out_of_memory();
    set_error("Memory allocation failed");
    return -1;
  }
  return 0;
}

// Writes the host file at path as a blob, streamed by git, into hex.
// 0, or -1 with the message.
static int write_host_file(wikidb_handle *h, const char *path, char hex[HASH_HEX_CAP]) {
  char full[4096 + WIKIDB_FILE_PATH_CAP];
  int64_t size = 0;
  // The path must resolve to an absolute path naming a regular file, whose size is read here.
  if (!path || !file_absolute(path, full, sizeof full) || !file_regular_size(full, &size)) {
    set_error("Cannot read file: %s", path ? path : "");
    return -1;
  }
  // The size is checked first, so git never hashes a file already known to be over the limit.
  if (!size_ok(h, (unsigned long long)size)) return -1;
  char *out = nullptr;
  if (git_hash_object_file(h->root, full, &out) != 0) {
    free(out);
    return -1;
  }
  // Only a hex run of 40 (SHA-1) or 64 (SHA-256) digits is taken as the blob id.
  const size_t hl = out ? hex_run(out, strlen(out)) : 0;
  if (hl != 40 && hl != 64) {
    free(out);
    set_error("Unexpected hash from git");
    return -1;
  }
  memcpy(hex, out, hl);
  hex[hl] = '\0';
  free(out);
  // The file may have grown between the size check and git's read.
  char *sz = nullptr;
  // The second check uses the size of the blob git actually stored, not the size seen before.
  const int rc = git_cat_file_size(h->root, hex, &sz);
  const unsigned long long stored = rc == 0 && sz ? strtoull(sz, nullptr, 10) : 0;
  free(sz);
  if (rc != 0) return -1;
  return size_ok(h, stored) ? 0 : -1;
}

static int commit_one(wikidb_handle *h, write_ops *ops, const char *author, const char *message,
                      int flags) {
  // The call's ops are released whatever run_ops returns, so callers never free them.
  const int rc = run_ops(h, ops, author, nullptr, nullptr, nullptr, message, flags);
  ops_release(ops);
  return rc;
}

// Takes effect for later checks only; files already staged in a batch were checked against the old
// limit.
extern "C" WIKIDB_API int wikidb_set_max_file_size(wikidb_handle *h, size_t bytes) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  h->max_file_size = bytes;
  return 0;
}

extern "C" WIKIDB_API int wikidb_attach_if(wikidb_handle *h, const char *title, const char *name,
                                           const void *data, size_t len, const char *author,
                                           const char *message, const char *expected_revision,
                                           int flags) {
  // Argument checks run before the data check, so a bad title or name is reported before bad data.
  if (!write_entry(h, flags) || !file_args_ok(h, title, name, expected_revision)) return -1;
  // Null data is accepted only with len 0, which attaches an empty file.
  if (!data && len) {
    set_error("Invalid parameters to wikidb_attach");
    return -1;
  }
  // The size is checked before add_file_op copies the buffer.
  if (!size_ok(h, len)) return -1;
  write_ops ops = {};
  if (add_file_op(h, &ops, OP_PUT_FILE, title, name, static_cast<const char *>(data), len, nullptr,
                  expected_revision) != 0)
    return -1;
  return commit_one(h, &ops, author, message, flags);
}

extern "C" WIKIDB_API int wikidb_attach_path_if(wikidb_handle *h, const char *title,
                                                const char *name, const char *path,
                                                const char *author, const char *message,
                                                const char *expected_revision, int flags) {
  if (!write_entry(h, flags) || !file_args_ok(h, title, name, expected_revision)) return -1;
  char hex[HASH_HEX_CAP];
  // The host file is hashed into the repository first, so the op carries only its blob id and
  // never the bytes.
  if (write_host_file(h, path, hex) != 0) return -1;
  write_ops ops = {};
  if (add_file_op(h, &ops, OP_PUT_FILE, title, name, nullptr, 0, hex, expected_revision) != 0)
    return -1;
  return commit_one(h, &ops, author, message, flags);
}

extern "C" WIKIDB_API int wikidb_delete_file(wikidb_handle *h, const char *title,
                                             const char *name, const char *author,
                                             const char *message) {
  // Flags 0 and no expected revision: a delete that does not compare against any revision.
  if (!write_entry(h, 0) || !file_args_ok(h, title, name, nullptr)) return -1;
  write_ops ops = {};
  if (add_file_op(h, &ops, OP_DELETE_FILE, title, name, nullptr, 0, nullptr, nullptr) != 0)
    return -1;
  return commit_one(h, &ops, author, message, 0);
}

// The checks of every staged file call.
static bool stage_file_entry(wikidb_handle *h, const char *title, const char *name,
                             const char *expected) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return false;
  }
  // h->batch is the op list that staged calls append to; it is committed later as a whole.
  if (!h->batch) {
    set_error("No batch begun on this handle");
    return false;
  }
  return file_args_ok(h, title, name, expected);
}

extern "C" WIKIDB_API int wikidb_stage_attach(wikidb_handle *h, const char *title,
                                              const char *name, const void *data, size_t len,
                                              const char *expected_revision) {
  if (!stage_file_entry(h, title, name, expected_revision)) return -1;
  if (!data && len) {
    set_error("Invalid parameters to wikidb_attach");
    return -1;
  }
  if (!size_ok(h, len)) return -1;
  // Appended to the batch only; nothing is committed here.
  return add_file_op(h, h->batch, OP_PUT_FILE, title, name, static_cast<const char *>(data), len,
                     nullptr, expected_revision);
}

extern "C" WIKIDB_API int wikidb_stage_attach_path(wikidb_handle *h, const char *title,
                                                   const char *name, const char *path,
                                                   const char *expected_revision) {
  if (!stage_file_entry(h, title, name, expected_revision)) return -1;
  char hex[HASH_HEX_CAP];
  // The host file is read and size-checked at staging time, so later changes to it are not seen.
  if (write_host_file(h, path, hex) != 0) return -1;
  return add_file_op(h, h->batch, OP_PUT_FILE, title, name, nullptr, 0, hex, expected_revision);
}

extern "C" WIKIDB_API int wikidb_stage_delete_file(wikidb_handle *h, const char *title,
                                                   const char *name,
                                                   const char *expected_revision) {
  // Unlike wikidb_delete_file, a staged delete may carry an expected revision.
  if (!stage_file_entry(h, title, name, expected_revision)) return -1;
  return add_file_op(h, h->batch, OP_DELETE_FILE, title, name, nullptr, 0, nullptr,
                     expected_revision);
}

// Appends ops moving each file under the page from to the page to (only deletes when to is null);
// 0 when nothing is found, -1 on failure.
int carry_page_files(wikidb_handle *h, write_ops *ops, const char *from, const char *to) {
  char dir[WIKIDB_REPO_PATH_CAP + 1];
  // One byte is held back for the slash that strcat appends.
  if (!files_dir_path(from, dir, sizeof dir - 1)) return 0;  // the title is checked by the caller
  strcat(dir, "/");
  const char *paths[] = {dir};
  git_output res = {};
  // A wiki without commits has no files; any other failure is git's.
  char head[65];
  // A wiki without a named HEAD has no files to carry and returns 0.
  if (!repo_head_named(h->root, head)) return 0;
  if (git_ls_tree(h->root, head, paths, 1, &res) != 0) {
    git_output_release(&res);
    return -1;
  }
  int rc = 0;
  size_t pos = 0;
  tree_entry e;
  const size_t skip = strlen(dir);
  // The loop stops at the first op that fails to append, and that rc is returned.
  while (rc == 0 && res.out && next_tree_entry(res.out, res.out_len, &pos, &e)) {
    // Links and submodules someone committed there are no files: they stay.
    if (strcmp(e.mode, "100644") != 0 && strcmp(e.mode, "100755") != 0) continue;
    // The name after the prefix must be non-empty and at most 255 bytes so it fits name; with a
    // 10-byte prefix, a 266-byte path is skipped.
    if (e.path_len <= skip || e.path_len - skip > 255) continue;
    char name[256];
    memcpy(name, e.path + skip, e.path_len - skip);
    name[e.path_len - skip] = '\0';
    if (!file_name_ok(name)) continue;  // not a name the library writes
    // The target expects no file of that name: one there is never
    // overwritten (WIKIDB_CONFLICT).
    if (to) rc = add_file_op(h, ops, OP_PUT_FILE, to, name, nullptr, 0, e.hash, "");
    // Each file yields a put on the target followed by a delete on the source, in that order.
    if (rc == 0) rc = add_file_op(h, ops, OP_DELETE_FILE, from, name, nullptr, 0, nullptr, nullptr);
  }
  git_output_release(&res);
  return rc;
}
