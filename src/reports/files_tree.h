// git's listing of a page's folder of files parsed: a plain function from
// the output of ls-tree -z -l to entries, unit-tested and fuzzed.
#pragma once

#include <stddef.h>

struct tree_listing_entry {
  char mode[8];
  char hash[65];
  unsigned long long size;  // 0 for what is not a blob
  const char *name;         // points into the parsed text
  size_t name_len;
};

// Splits "MODE TYPE HASH SIZE\tNAME\0" records (SIZE padded with blanks, "-"
// for a tree or commit). *entries is a new array (free it; null when there
// are none). 0, or -1 when a record is malformed or memory ran out.
int parse_tree_listing(const char *text, size_t len, tree_listing_entry **entries, size_t *n);

// Whether mode is a regular file's (100644 or 100755): the only entries
// that are attached files; a link or submodule is not read as one.
bool listing_is_file(const tree_listing_entry &e);
