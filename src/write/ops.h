// The changes one write-API commit makes, in the order they were asked for.
#pragma once

#include <stddef.h>

#include "store/paths.h"

// OP_PUT_FILE and OP_DELETE_FILE change one attached file of title (name);
// repo is then the file's path (store/files_layout.h).
enum write_op_kind { OP_SAVE, OP_DELETE, OP_RENAME, OP_PUT_FILE, OP_DELETE_FILE };

struct write_op {
  write_op_kind kind;
  char *title;     // the page (a rename's source), '/' between directories
  char *to_title;  // a rename's target
  char *repo;      // "pages/TITLE.wiki"
  char *to_repo;
  char *content;   // a save's text
  size_t content_len;
  char *expected;  // null: no condition; "": the page must not exist
  char blob[65];   // a save's blob hash once written, else ""
  char *name;      // an attached file's name, else null
  bool rewrite;    // a rename that makes the wiki's links follow it
  bool derived;    // made by the ops' derive from the tip, not by the caller
};

struct write_ops {
  write_op *items;
  size_t n, cap;
  // Ops that depend on the tip (the links a rename rewrites), kept last:
  // derive drops them and makes them again for tip. commit_ops calls it
  // whenever a round reads another tip than derived_tip, so the swap only
  // ever publishes them on the tip they were read from. 0, or -1 with the
  // message.
  int (*derive)(const char *root, write_ops *ops, const char *tip);
  char derived_tip[65];
};

// Appends a copy of the op's texts. 0, or -1 with "Memory allocation failed".
int ops_add(write_ops *ops, write_op_kind kind, const char *title, const char *to_title,
            const char *content, const char *expected, const char *root);
void ops_release(write_ops *ops);
// Drops the ops from the n-th on.
void ops_truncate(write_ops *ops, size_t n);

// The page name of a safe title as git lists it: '\' turned into '/'.
char *normal_title(const char *title);
