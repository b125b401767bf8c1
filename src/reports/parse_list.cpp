/*
 * Turns ls-files text into the JSON list of page names, and strips the tags from ls-files -t
 * output in place.
 */
#include <string.h>

#include "reports/json.h"
#include "reports/parse.h"

void list_json(const char *text, const char *prefix, strbuf *out) {
  const size_t prefix_len = prefix ? strlen(prefix) : 0;
  strbuf scratch = {};
  span line, name;
  bool first = true;
  strbuf_append(out, "[", 1);
  while (next_text_line(&text, &line)) {
    if (!page_name_of(line, &scratch, &name)) continue;
    // The prefix is matched on the page name, not on the path, byte for byte: "Ma" keeps "Main"
    // and "Mars".
    if (prefix_len && (name.n < prefix_len || memcmp(name.p, prefix, prefix_len) != 0)) continue;
    if (!first) strbuf_append(out, ",", 1);
    strbuf_append_json_bytes(out, name.p, name.n);
    first = false;
  }
  strbuf_append(out, "]", 1);
  strbuf_release(&scratch);
}

void drop_tagged_hidden(char *text) {
  // Compacts in place: each kept line moves 2 bytes back, so the writer never passes the reader.
  // "H pages/a.wiki\nS pages/b.wiki\n" becomes "pages/a.wiki\n".
  char *w = text;
  for (const char *r = text; *r;) {
    const char *eol = strchr(r, '\n');
    const size_t n = eol ? (size_t)(eol - r) + 1 : strlen(r);
    // "T PATH": a tag, a blank, the path as ls-files prints it.
    if (n > 2 && r[1] == ' ' && r[0] != 'S') {
      memmove(w, r + 2, n - 2);
      w += n - 2;
    }
    r += n;
  }
  *w = '\0';
}
