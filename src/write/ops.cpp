/*
 * Builds and frees the op list one commit makes. ops_add copies each text it is given into heap
 * strings the op owns, finding the repository paths through page_paths, and appends the op only
 * when every step succeeded. A failed add frees its partial copies and leaves the list as it was.
 * op_release frees each owned string and is shared by ops_truncate and ops_release.
 */
#include "write/ops.h"

#include <stdlib.h>
#include <string.h>

#include "frame/grow.h"
#include "frame/error.h"

// Takes a length rather than a NUL-terminated string, so len bytes are copied and a terminator is
// added; on failure the shortage is noted and null returned.
static char *copy_text(const char *text, size_t len) {
  char *p = static_cast<char *>(malloc(len + 1));
  if (!p) {
    note_out_of_memory();
    return nullptr;
  }
  memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

char *normal_title(const char *title) {
  char *t = copy_text(title, strlen(title));
  if (t)
    for (char *p = t; *p; p++)
      if (*p == '\\') *p = '/';
  return t;
}

static void op_release(write_op *op) {
  free(op->title);
  free(op->to_title);
  free(op->repo);
  free(op->to_repo);
  free(op->content);
  free(op->expected);
  free(op->name);
}

int ops_add(write_ops *ops, write_op_kind kind, const char *title, const char *to_title,
            const char *content, const char *expected, const char *root) {
  // The room is made before any copy, so a failure here has nothing to release.
  if (!grow_array(&ops->items, &ops->cap, ops->n + 1, 4)) {
    set_error("Memory allocation failed");
    return -1;
  }
  write_op op = {};
  op.kind = kind;
  page_path p;
  bool ok = page_paths(root, title, &p);
  op.title = normal_title(title);
  op.repo = copy_text(p.repo, strlen(p.repo));
  ok = ok && op.title && op.repo;
  if (ok && to_title) {
    ok = page_paths(root, to_title, &p);
    op.to_title = normal_title(to_title);
    op.to_repo = copy_text(p.repo, strlen(p.repo));
    ok = ok && op.to_title && op.to_repo;
  }
  if (ok && content) {
    op.content_len = strlen(content);
    op.content = copy_text(content, op.content_len);
    ok = op.content != nullptr;
  }
  if (ok && expected) {
    op.expected = copy_text(expected, strlen(expected));
    ok = op.expected != nullptr;
  }
  if (!ok) {
    // Because op started as {}, any field not yet copied is null, and freeing it does nothing.
    op_release(&op);
    set_error("Memory allocation failed");
    return -1;
  }
  ops->items[ops->n++] = op;
  return 0;
}

// Frees from the end, lowering n first. For example, with 5 ops, ops_truncate(ops, 2) frees items
// 4, 3 and 2 and leaves n at 2; an n at or above ops->n does nothing.
void ops_truncate(write_ops *ops, size_t n) {
  while (ops->n > n) op_release(&ops->items[--ops->n]);
}

// Afterwards the whole struct is reset, including derive and derived_tip, so it can be filled
// again.
void ops_release(write_ops *ops) {
  for (size_t i = 0; i < ops->n; i++) op_release(&ops->items[i]);
  free(ops->items);
  *ops = {};
}
