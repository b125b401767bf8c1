// One conflict of the sync's report: a page's revisions and texts on each
// side with git's merge of them, or an attached file's blobs (never its
// bytes, never a merge of them).
#pragma once

#include "frame/strbuf.h"
#include "write/tree_edit.h"

// The revisions of one conflicted path on each side ("" where absent).
struct path_revisions {
  const char *path;
  char rb[HASH_HEX_CAP], ro[HASH_HEX_CAP], rt[HASH_HEX_CAP];
};

// Appends the conflict's JSON object to json (a ',' first when n_before).
// settled: the policy that settled it, or null. 0 or -1.
int append_conflict(const char *root, const char *base, const char *local, const char *remote,
                    const path_revisions *pr, const char *settled, strbuf *json, size_t n_before);
