// A page's front matter: a YAML block at the very top of the text, between
// a line "---" and the next line "---" or "...". The library reads it and
// never writes it. Plain function from bytes to values, fuzzed apart.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

// Front matter larger than this is not read (the page has no metadata).
enum { FRONT_MATTER_MAX = 64 * 1024 };

struct front_matter {
  strbuf title;    // the display title ("" for none)
  strbuf tags;     // each tag followed by a 0 byte
  strbuf aliases;  // each alias followed by a 0 byte
};

// Reads text's front matter into out (emptied first). False, out empty,
// when there is none, it is too large, or it is not valid YAML whose top is
// a mapping: the page is then indexed without metadata. tags is a list of
// scalars or one comma-separated string; aliases a list or one scalar;
// values are trimmed of blanks, empty ones and the 0 byte dropped.
bool front_matter_read(const char *text, size_t len, front_matter *out);
void front_matter_release(front_matter *fm);

// Calls fn for each 0-terminated item of list (fm.tags, fm.aliases).
template <typename F>
void for_each_item(const strbuf &list, F fn) {
  for (size_t at = 0; at < list.len;) {
    const char *item = list.data + at;
    size_t n = 0;
    while (at + n < list.len && item[n]) n++;
    fn(item, n);
    at += n + 1;
  }
}
