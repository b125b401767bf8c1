#include "store/attributes.h"

#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "store/fs.h"

static const char k_file[] = ".git/info/attributes";
static const char k_begin[] = "# wikidb begin:";
static const char k_end[] = "# wikidb end\n";

// Every attribute with which git changes a file's bytes (text, eol, crlf,
// ident, filter, working-tree-encoding), its diff (diff, binary, whitespace),
// its merge (merge, conflict-marker-size) or its search hits, set back to
// unspecified ("!"): git's defaults then hold, as the pinned settings make
// them (no conversion with core.autocrlf false).
const char k_attributes_block[] =
    "# wikidb begin: pages are stored, diffed, merged and searched exactly as written.\n"
    "# These lines stay last (the library puts them back at open); lines above are yours.\n"
    "pages/** !text !eol !crlf !ident !filter !working-tree-encoding !diff !binary !merge "
    "!conflict-marker-size !whitespace !delta !encoding\n"
    "# wikidb end\n";

// text less every earlier copy of the block, into out.
static void without_block(const char *text, size_t len, strbuf *out) {
  bool inside = false;
  for (size_t at = 0; at < len;) {
    const char *eol = static_cast<const char *>(memchr(text + at, '\n', len - at));
    const size_t n = eol ? (size_t)(eol - (text + at)) + 1 : len - at;
    const char *line = text + at;
    if (!inside && n >= sizeof k_begin - 1 && !memcmp(line, k_begin, sizeof k_begin - 1))
      inside = true;
    else if (inside && n == sizeof k_end - 1 && !memcmp(line, k_end, n))
      inside = false;
    else if (!inside)
      strbuf_append(out, line, n);
    at += n;
  }
  // A person's last line without its line feed ends before the block.
  if (out->len && out->data[out->len - 1] != '\n') strbuf_append(out, "\n", 1);
}

int attributes_pin(const wikidb_handle *h) {
  char *text = nullptr;
  size_t len = 0;
  if (pagefs_read(h->root, k_file, &text, &len) != PAGEFS_OK) len = 0;
  const size_t block = sizeof k_attributes_block - 1;
  if (len >= block && !memcmp(text + len - block, k_attributes_block, block)) {
    // Already last: nothing to write.
    free(text);
    return 0;
  }
  strbuf out = {};
  const unsigned long oom = out_of_memory_count();
  without_block(text ? text : "", len, &out);
  strbuf_append(&out, k_attributes_block, block);
  free(text);
  int rc = 0;
  if (!out.data || out_of_memory_count() != oom) {
    set_error("Memory allocation failed");
    rc = -1;
  } else if (pagefs_write(h->root, k_file, out.data, out.len) != PAGEFS_OK) {
    set_error("Failed to write the attributes file: %s/%s", h->root, k_file);
    rc = -1;
  }
  strbuf_release(&out);
  return rc;
}
