// Pages as bytes with a length: a page holding a NUL byte saved and read
// whole, where the NUL-terminated calls would cut it.
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "store/fs.h"
#include "store/handle.h"
#include "store/paths.h"
#include "write/commit_ops.h"
#include "write/ops.h"
#include "write/write_entry.h"

extern "C" WIKIDB_API int wikidb_save_page_bytes_if(wikidb_handle *h, const char *title,
                                                    const void *content, size_t len,
                                                    const char *author, const char *message,
                                                    const char *expected_revision, int flags) {
  if (!write_entry(h, flags)) return -1;
  page_path p;
  if (!title || !*title || !page_paths(h->root, title, &p)) {
    set_error("Invalid title");
    return -1;
  }
  if (!expected_is_valid(expected_revision)) {
    set_error("Invalid expected revision");
    return -1;
  }
  if (!content && len) {
    set_error("Invalid parameters to wikidb_save_page_bytes_if");
    return -1;
  }
  write_ops ops = {};
  // The op is added with an empty content because ops_add measures content with strlen, which
  // would cut the text at its first NUL; the real bytes replace it below.
  if (ops_add(&ops, OP_SAVE, title, nullptr, "", expected_revision, h->root) != 0) return -1;
  write_op &op = ops.items[0];
  // One byte more than len for a trailing NUL, so a reader that takes content as a C string still
  // stops in bounds; content_len carries the true length. For len 0 and null content, copy is just
  // "".
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) {
    ops_release(&ops);
    note_out_of_memory();
    set_error("Memory allocation failed");
    return -1;
  }
  // Skipped when len is 0, since content may then be null.
  if (len) memcpy(copy, content, len);
  copy[len] = '\0';
  // Frees the empty text ops_add copied before the op takes the byte copy.
  free(op.content);
  op.content = copy;
  op.content_len = len;
  const int rc = run_ops(h, &ops, author, nullptr, nullptr, nullptr, message, flags);
  ops_release(&ops);
  return rc;
}

extern "C" WIKIDB_API const void *wikidb_get_page_bytes(wikidb_handle *h, const char *title,
                                                        size_t *len) {
  clear_error();
  // Cleared first, so every failure below leaves a length of 0.
  if (len) *len = 0;
  page_path p;
  if (!h || !title || !*title || !len || !page_paths(h->root, title, &p)) {
    set_error("Invalid parameters to wikidb_get_page");
    return nullptr;
  }
  // A page spelled otherwise is another page: this one does not exist.
  char existing[WIKIDB_REPO_PATH_CAP];
  if (page_case_twin(h->root, &p, existing, sizeof existing)) {
    set_error("Page not found: %s", title);
    return nullptr;
  }
  char *text = nullptr;
  size_t n = 0;
  // The page file is read whole with its length n, so bytes after a NUL are kept.
  const pagefs_status st = pagefs_read(h->root, p.repo, &text, &n);
  if (st == PAGEFS_NO_MEMORY) {
    set_error("Out of memory reading page");
    return nullptr;
  }
  if (st == PAGEFS_READ_FAILED) {
    set_error("Failed to read page: %s", p.file);
    return nullptr;
  }
  if (st != PAGEFS_OK) {
    set_error("Page not found: %s", title);
    return nullptr;
  }
  // The text is handed to the handle's page_buf, and that buffer is what the caller receives, with
  // its length in *len.
  replace_slot(&h->page_buf, text);
  *len = n;
  return h->page_buf;
}
