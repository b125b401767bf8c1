// The text work of a rename that keeps links working: a page's links that
// name a moved title made to name its new one, every other byte kept.
// Plain functions over bytes, no process; links are those of
// store/wikilinks.h and nothing else.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

// One rename: titles with '/' between folders.
struct title_move {
  const char *from;
  const char *to;
};

enum rewrite_status { REWRITE_OK = 0, REWRITE_NOMEM = -1, REWRITE_UNNAMEABLE = -2 };

// The text of the page titled page, which is to stand at new_page (page
// itself when it does not move), into out (replaced):
//   - a wiki link whose title is a move's from names its to instead, its
//     "#anchor" and "|label" kept;
//   - a Markdown link whose title (seen from page) is a move's from, or any
//     relative Markdown link of a page that moves to another folder, gets
//     the relative path from new_page to the title it names (now), its
//     "#..." and "?..." kept; a destination that already names that title
//     from new_page is kept byte for byte.
// *changed says whether out differs from the text. REWRITE_UNNAMEABLE when a
// wiki link would have to name a title that a wiki link cannot hold ('[',
// ']', '|', '#', a line break, blanks at its ends): *unnameable is that
// title then and out is undefined.
int rewrite_links(const char *text, size_t len, const char *page, const char *new_page,
                  const title_move *moves, size_t n_moves, strbuf *out, bool *changed,
                  const char **unnameable);

// The relative Markdown destination from the page titled page to title
// ("../Other/Page"), each byte a destination cannot hold as it is
// percent-encoded (UTF-8 kept as it is), appended to out. False when memory
// ran out.
bool relative_destination(const char *page, const char *title, strbuf *out);

// Fixed strings at least one of which every link naming title holds as it
// is written, for a cheap search of the pages that may link it: the
// longest run of letters and digits of the title's last part (a writer of
// links never encodes those), or, when it has none, that part as it is and
// percent-encoded in upper and in lower case. Each appended to out with a
// 0 byte after it; the count is returned (0 when memory ran out).
size_t link_search_keys(const char *title, strbuf *out);
