/*
 * Finds a YAML block fenced at the top of a page's text and reads three keys of its top mapping:
 * the title as one trimmed value, and tags and aliases as lists of 0-terminated items. find_block
 * locates the block with line_at, libyaml parses it into a document, and read_mapping walks the
 * pairs and hands values to add_list and add_value, which trim them and drop empty ones. Any
 * failure leaves out empty, so a caller never sees partial metadata.
 */
#include "index/frontmatter.h"

#include <string.h>
#include <yaml.h>

// The length of the line at p (without its "\n" or "\r\n"), and where the
// next one starts.
static size_t line_at(const char *p, const char *end, const char **next) {
  // The search is bounded by end, so text need not be 0-terminated; a line with no newline runs to
  // end, and next becomes end.
  const char *nl = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
  const char *stop = nl ? nl : end;
  *next = nl ? nl + 1 : end;
  // Only one "\r" directly before the stop is dropped, so "---\r\n" also measures 3.
  if (stop > p && stop[-1] == '\r') stop--;
  return (size_t)(stop - p);
}

// The YAML between the fences, or false when the text has no front matter.
static bool find_block(const char *text, size_t len, const char **at, size_t *n) {
  const char *end = text + len, *next;
  // The opening fence must be exactly "---" alone on its line, with text after it; "----", or a
  // "---" that ends the text, means no front matter.
  if (line_at(text, end, &next) != 3 || memcmp(text, "---", 3) != 0 || next == end) return false;
  for (const char *p = next; p < end;) {
    const char *line = p;
    size_t l = line_at(p, end, &p);
    // A closing fence is a line of exactly three bytes, "---" or "..."; the block runs from after
    // the opening fence to that line's start. Example: "---\ntitle: A\n---\nbody" gives the 9
    // bytes "title: A\n".
    if (l == 3 && (memcmp(line, "---", 3) == 0 || memcmp(line, "...", 3) == 0)) {
      *at = next;
      *n = (size_t)(line - next);
      return true;
    }
  }
  // Without a closing fence the text counts as having no front matter at all.
  return false;
}

// Appends a scalar trimmed of blanks, with sep after it (0 for lists).
static void add_value(strbuf *out, const char *v, size_t n, bool item) {
  while (n && (*v == ' ' || *v == '\t')) v++, n--;
  while (n && (v[n - 1] == ' ' || v[n - 1] == '\t')) n--;
  // A value holding a 0 byte is dropped whole, since that byte would split it in the 0-terminated
  // lists.
  if (!n || memchr(v, 0, n)) return;
  strbuf_append(out, v, n);
  // List items get a 0 byte after them; the title, read with item false, gets none.
  if (item) strbuf_append(out, "", 1);
}

static void add_list(yaml_document_t *doc, yaml_node_t *node, strbuf *out, bool split) {
  if (node->type == YAML_SCALAR_NODE) {
    const char *v = (const char *)node->data.scalar.value;
    size_t n = node->data.scalar.length;
    if (!split) return add_value(out, v, n, true);
    // p <= end lets the piece after the last comma be read; a trailing comma gives an empty piece,
    // which add_value drops, and p then passes end. Example: "a, b,,c" gives "a", "b" and "c".
    for (const char *p = v, *end = v + n; p <= end;) {
      const char *comma = static_cast<const char *>(memchr(p, ',', (size_t)(end - p)));
      const char *stop = comma ? comma : end;
      add_value(out, p, (size_t)(stop - p), true);
      p = stop + 1;
    }
    return;
  }
  // Values that are neither a scalar nor a sequence add nothing; inside a sequence only scalar
  // items count, so nested lists and mappings are skipped.
  if (node->type != YAML_SEQUENCE_NODE) return;
  for (yaml_node_item_t *i = node->data.sequence.items.start; i < node->data.sequence.items.top;
       i++) {
    yaml_node_t *item = yaml_document_get_node(doc, *i);
    if (item && item->type == YAML_SCALAR_NODE)
      add_value(out, (const char *)item->data.scalar.value, item->data.scalar.length, true);
  }
}

static void read_mapping(yaml_document_t *doc, yaml_node_t *top, front_matter *out) {
  for (yaml_node_pair_t *p = top->data.mapping.pairs.start; p < top->data.mapping.pairs.top; p++) {
    yaml_node_t *k = yaml_document_get_node(doc, p->key);
    yaml_node_t *v = yaml_document_get_node(doc, p->value);
    // Pairs with a non-scalar key are skipped, and keys other than the three add nothing.
    if (!k || !v || k->type != YAML_SCALAR_NODE) continue;
    const char *key = (const char *)k->data.scalar.value;
    if (strcmp(key, "title") == 0 && v->type == YAML_SCALAR_NODE) {
      // A repeated title key replaces the earlier value, while repeated tags or aliases keys add
      // to their lists.
      out->title.len = 0;
      add_value(&out->title, (const char *)v->data.scalar.value, v->data.scalar.length, false);
    } else if (strcmp(key, "tags") == 0) {
      add_list(doc, v, &out->tags, true);
    } else if (strcmp(key, "aliases") == 0) {
      add_list(doc, v, &out->aliases, false);
    }
  }
}

bool front_matter_read(const char *text, size_t len, front_matter *out) {
  // Releasing first requires out to hold valid or zeroed strbufs, and makes a false return leave
  // it empty.
  front_matter_release(out);
  const char *block;
  size_t n;
  // The size limit applies to the block between the fences, not to the whole text.
  if (!find_block(text, len, &block, &n) || n > FRONT_MATTER_MAX) return false;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return false;
  yaml_parser_set_input_string(&parser, (const unsigned char *)block, n);
  yaml_document_t doc;
  // Only the first YAML document in the block is loaded; an empty block yields a document with no
  // root node, which then fails the mapping check.
  bool ok = yaml_parser_load(&parser, &doc) != 0;
  if (ok) {
    yaml_node_t *top = yaml_document_get_root_node(&doc);
    ok = top && top->type == YAML_MAPPING_NODE;
    if (ok) read_mapping(&doc, top, out);
    // The document is deleted only when it was loaded, the parser in every case after it was
    // initialized.
    yaml_document_delete(&doc);
  }
  yaml_parser_delete(&parser);
  if (!ok) front_matter_release(out);
  return ok;
}

void front_matter_release(front_matter *fm) {
  strbuf_release(&fm->title);
  strbuf_release(&fm->tags);
  strbuf_release(&fm->aliases);
}
