/*
 * Builds a commit message for a set of write ops: the caller's text when non-empty, otherwise
 * "Update P", "Rename A to B" and so on for a lone change, or "Change N pages". One Wikidb-Rename
 * trailer per rename op follows a single blank line, with both titles written as JSON strings. A
 * non-empty result always ends with a newline.
 */
#include "write/trailer.h"

#include <stdio.h>
#include <string.h>

#include "frame/error.h"
#include "reports/json.h"

// The one page op among file ops, or null.
static const write_op *described_op(const write_ops *ops) {
  // The only op with no file name that a rename did not derive; null when there are none or
  // several.
  const write_op *page = nullptr;
  for (size_t i = 0; i < ops->n; i++) {
    // Files carried along and the links a rename rewrote describe nothing.
    if (ops->items[i].name || ops->items[i].derived) continue;
    if (page) return nullptr;
    page = &ops->items[i];
  }
  return page;
}

int compose_message(const write_ops *ops, const char *message, strbuf *out) {
  const unsigned long oom = out_of_memory_count();
  // The caller's text is kept as given; rename trailers are still appended to it.
  if (message && *message) {
    strbuf_append_str(out, message);
  } else if (ops->n == 1 || described_op(ops)) {
    // One change, or one page's with its files carried along.
    const write_op &op = ops->n == 1 ? ops->items[0] : *described_op(ops);
    if (op.kind == OP_SAVE) strbuf_append_str(out, "Update ");
    if (op.kind == OP_DELETE) strbuf_append_str(out, "Delete ");
    if (op.kind == OP_RENAME) strbuf_append_str(out, "Rename ");
    if (op.kind == OP_PUT_FILE) strbuf_append_str(out, "Attach ");
    if (op.kind == OP_DELETE_FILE) strbuf_append_str(out, "Delete file ");
    strbuf_append_str(out, op.title);
    if (op.name) {
      strbuf_append_str(out, ": ");
      strbuf_append_str(out, op.name);
    }
    if (op.kind == OP_RENAME) {
      strbuf_append_str(out, " to ");
      strbuf_append_str(out, op.to_title);
    }
  } else {
    char line[64];
    // Counts every op, files carried along included: three ops give "Change 3 pages".
    snprintf(line, sizeof line, "Change %llu pages", (unsigned long long)ops->n);
    strbuf_append_str(out, line);
  }
  bool any = false;
  for (size_t i = 0; i < ops->n; i++) {
    const write_op &op = ops->items[i];
    if (op.kind != OP_RENAME) continue;
    if (!any) {
      // The trailers go after one blank line that ends the caller's text.
      while (out->len && out->data[out->len - 1] == '\n') out->data[--out->len] = '\0';
      strbuf_append_str(out, "\n\n");
      any = true;
    }
    strbuf_append_str(out, "Wikidb-Rename: ");
    // As JSON strings, a title holding " -> " or a newline cannot be mistaken for the separator or
    // the end of the trailer.
    strbuf_append_json_str(out, op.title);
    strbuf_append_str(out, " -> ");
    strbuf_append_json_str(out, op.to_title);
    strbuf_append_str(out, "\n");
  }
  if (out->len && out->data[out->len - 1] != '\n') strbuf_append(out, "\n", 1);
  // On failure out is released, so the caller has nothing to free.
  if (out_of_memory_count() != oom || !out->data) {
    strbuf_release(out);
    set_error("Memory allocation failed");
    return -1;
  }
  return 0;
}
