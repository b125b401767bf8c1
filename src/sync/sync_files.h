// Attached files in a sync: they travel as pages do, through the merge in
// objects, but are never merged as text: a file both sides changed
// differently since the common commit is a conflict, whatever git's merge
// (or an attribute's driver) would make of its bytes.
#pragma once

#include <stddef.h>

#include "sync/merge_tree.h"

// "files/TITLE.wiki/NAME" split: title (title_len bytes, not terminated)
// and name. False for a path that is not an attached file the library
// would write (its rules give back exactly this path).
struct attached_path {
  const char *title;
  size_t title_len;
  const char *name;
};
bool attached_path_split(const char *repo, attached_path *f);

// Adds to res the attached files changed differently on both sides since
// base ("" for none: unrelated histories), each path once. 0, or -1 with
// the message.
int add_file_conflicts(const char *root, const char *base, const char *local, const char *remote,
                       merge_tree_result *res);
