// After the branch moved: the touched pages' files and index entries are
// brought to the new commit, and nothing else.
#pragma once

#include <stddef.h>

#include "store/handle.h"
#include "write/tree_edit.h"

struct follow_entry {
  const char *repo;      // "pages/T.wiki"
  bool present;
  char mode[8];
  char hex[HASH_HEX_CAP];
  const char *content;   // the text when known, else null (read from git)
  size_t content_len;
  // A path the wiki root does not hold as a file (store/represent.h): a
  // link, a submodule, a file outside the pages or a name the wiki cannot
  // hold. Only its index entry follows, marked skip-worktree; a page file
  // left at its path is removed.
  bool index_only;
};

// Removes each absent page's file (and the directories that empties) and
// each index-only one's, then writes each present page atomically (no link
// followed), then sets their index entries in one update-index run (the
// index-only ones marked skip-worktree in a second),
// waiting a few seconds for an index another git holds. 0, or -1 with the
// message set.
int follow_entries(const wikidb_handle *h, follow_entry *entries, size_t n, size_t hash_len);

// Only the files part of follow_entries: for a commit whose entries the
// index already shows (the write set them before the branch moved), a
// second update-index would write the same entries. 0, or -1 with the
// message set.
int follow_files(const wikidb_handle *h, follow_entry *entries, size_t n);

// Only the index part of follow_entries: no file is touched. 0, or -1 with
// the message set.
int follow_index(const wikidb_handle *h, const follow_entry *entries, size_t n, size_t hash_len);

// The entries set in the write's private index and shown in git's index
// before the branch moves (store/index_hold.h's index_hold_show), once the
// journal is on the disk. 0, or -1 with the message set ("Failed to update
// the index: ROOT/.git/index" when it could not be shown).
int follow_index_shown(const wikidb_handle *h, const follow_entry *entries, size_t n,
                       size_t hash_len);
