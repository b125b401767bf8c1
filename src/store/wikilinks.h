// The links a page's text holds: one definition shared by everything that
// reads links (the index) and everything that rewrites them (a rename).
//
// A link is either
//   - a wiki link "[[TARGET]]", "[[TARGET|LABEL]]", "[[TARGET#ANCHOR]]" or
//     "[[TARGET#ANCHOR|LABEL]]" on one line, TARGET trimmed of spaces and
//     tabs, holding no '[', ']', '|' or '#'; the title is TARGET as written;
//   - a Markdown inline link "[LABEL](DEST)" or "[LABEL](DEST "TITLE")"
//     (not an image "![...](...)") whose DEST is a relative path: no scheme
//     ("x:"), not starting with '/', '#' or '?'; its "#..." and "?..." are
//     dropped, it is percent-decoded and resolved from the linking page's
//     folder ("." and ".." as in a URL), as a browser resolves it from
//     "/view/FOLDER/PAGE".
// Nothing inside a fenced code block (``` or ~~~) or a code span counts,
// nor a bracket escaped with '\'.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

enum link_kind { LINK_WIKI = 0, LINK_MARKDOWN = 1 };

struct wiki_link {
  size_t at, len;                // the whole link in the text
  size_t target_at, target_len;  // TARGET, or DEST's path before '#'/'?'
  link_kind kind;
};

// Calls each for every link of text[0..len) in order, until it returns
// false. Plain byte work: no allocation, any bytes accepted.
typedef bool (*link_fn)(const wiki_link *link, void *ctx);
void for_each_link(const char *text, size_t len, link_fn each, void *ctx);

// The title a link names, seen from the page titled from, into out
// (replaced). False, out emptied, when it names no page: an empty or
// unsafe title, a path that climbs above the pages, a bad escape.
// -1 is not possible; memory running out gives false with out empty.
bool link_title(const char *text, const wiki_link *link, const char *from, strbuf *out);
