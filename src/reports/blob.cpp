// A blob by its id: the texts a report names instead of embedding them.
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "git/cat_batch.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "reports/reads.h"
#include "store/handle.h"

// Accepts only 40 or 64 lowercase hex digits; uppercase is refused.
static bool is_object_id(const char *id) {
  const size_t n = id ? strlen(id) : 0;
  if (n != 40 && n != 64) return false;
  for (size_t i = 0; i < n; i++)
    if (!((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f'))) return false;
  return true;
}

extern "C" WIKIDB_API const char *wikidb_read_blob(wikidb_handle *h, const char *id,
                                                   size_t *len) {
  clear_error();
  // Zeroed first, so every failure reports length 0.
  if (len) *len = 0;
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  if (!len || !is_object_id(id)) {
    set_error("Invalid parameters to wikidb_read_blob");
    return nullptr;
  }
  // Through the handle's long-lived reader when it keeps one.
  char *bytes = nullptr;
  size_t n = 0;
  // Any result from cat_batch_blob other than 1 falls back to a separate git_cat_blob.
  if (h->batch_reads && cat_batch_blob(&h->objects, h->root, id, &bytes, &n) == 1) {
    // The handle's slot holds the bytes until its next read replaces them.
    replace_slot(&h->blob_buf, bytes);
    *len = n;
    return bytes;
  }
  git_output res;
  const int rc = git_cat_blob(h->root, id, &res);
  if (rc != 0) {
    git_output_release(&res);
    // -1: git could not run, and the runner said why.
    if (rc > 0) set_error("Blob not found: %s", id);
    return nullptr;
  }
  return slot_take_bytes(&res, &h->blob_buf, len);
}

const char *slot_take_bytes(git_output *raw, char **slot, size_t *len) {
  // One extra byte holds a trailing 0, so text blobs can be read as C strings; *len excludes it.
  char *bytes = static_cast<char *>(malloc(raw->out_len + 1));
  if (!bytes) {
    git_output_release(raw);
    note_out_of_memory();
    set_error("Memory allocation failed");
    return nullptr;
  }
  if (raw->out_len) memcpy(bytes, raw->out, raw->out_len);
  bytes[raw->out_len] = '\0';
  *len = raw->out_len;
  git_output_release(raw);
  // Replaces the slot's previous contents, so a returned pointer lasts only until the next read
  // through that slot.
  replace_slot(slot, bytes);
  return *slot;
}
