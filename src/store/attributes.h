// The library's lines in the repository's own attributes file
// (.git/info/attributes): git reads that file before every other source
// and takes each attribute from the first source that names it, so lines
// there that set every content attribute back to unspecified keep the
// in-tree .gitattributes (any level), core.attributesFile and the system
// file from changing the bytes stored, diffed, merged, searched or blamed
// for a page.
#pragma once

#include "store/handle.h"

// Makes the library's block the last lines of .git/info/attributes (later
// lines of one file win), keeping every other line of it as it is; the
// file is rewritten only when that changes it. 0, or -1 with "Failed to
// write the attributes file: PATH".
int attributes_pin(const wikidb_handle *h);

// The block, for tests.
extern const char k_attributes_block[];
