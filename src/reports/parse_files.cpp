/*
 * Parses records of the form "MODE TYPE HASH SIZE<tab>NAME", each ended by a 0 byte, into
 * tree_listing_entry values whose names point into the listing, so the listing must outlive them.
 */
#include <stdlib.h>
#include <string.h>

#include "reports/files_tree.h"

static bool take_field(const char **p, const char *end, char stop, const char **field,
                       size_t *len) {
  const char *at = static_cast<const char *>(memchr(*p, stop, (size_t)(end - *p)));
  if (!at) return false;
  *field = *p;
  *len = (size_t)(at - *p);
  *p = at + 1;
  return true;
}

// One record from p up to its NUL; false when malformed.
static bool parse_record(const char *p, const char *end, tree_listing_entry *e) {
  const char *mode, *type, *hash, *size;
  size_t ml, tl, hl, sl;
  if (!take_field(&p, end, ' ', &mode, &ml) || !take_field(&p, end, ' ', &type, &tl) ||
      !take_field(&p, end, ' ', &hash, &hl))
    return false;
  while (p < end && *p == ' ') p++;
  if (!take_field(&p, end, '\t', &size, &sl)) return false;
  if (ml == 0 || ml >= sizeof e->mode || tl == 0 || (hl != 40 && hl != 64) || sl == 0) return false;
  for (size_t i = 0; i < ml; i++)
    if (mode[i] < '0' || mode[i] > '7') return false;
  memcpy(e->mode, mode, ml);
  e->mode[ml] = '\0';
  memcpy(e->hash, hash, hl);
  e->hash[hl] = '\0';
  e->size = 0;
  // A size of "-" reads as 0. A size near the largest unsigned long long is refused before the
  // multiplication could overflow.
  if (!(sl == 1 && size[0] == '-')) {
    for (size_t i = 0; i < sl; i++) {
      if (size[i] < '0' || size[i] > '9' || e->size > (~0ull - 9) / 10) return false;
      e->size = e->size * 10 + (unsigned long long)(size[i] - '0');
    }
  }
  e->name = p;
  e->name_len = (size_t)(end - p);
  return e->name_len > 0;
}

// Counts the 0 bytes first, so the array has exactly one slot per record. A listing whose last
// byte is not 0, or any malformed record, gives -1 and keeps no array; empty input gives 0 and no
// array.
int parse_tree_listing(const char *text, size_t len, tree_listing_entry **entries, size_t *n) {
  *entries = nullptr;
  *n = 0;
  size_t count = 0;
  for (size_t i = 0; i < len; i++) count += text[i] == '\0';
  if (len && text[len - 1] != '\0') return -1;
  if (!count) return 0;
  tree_listing_entry *out = static_cast<tree_listing_entry *>(calloc(count, sizeof *out));
  if (!out) return -1;
  const char *p = text, *end = text + len;
  size_t k = 0;
  while (p < end) {
    const char *nul = static_cast<const char *>(memchr(p, '\0', (size_t)(end - p)));
    if (!parse_record(p, nul, &out[k])) {
      free(out);
      return -1;
    }
    k++;
    p = nul + 1;
  }
  *entries = out;
  *n = k;
  return 0;
}

// Only the two regular-file modes count; any other mode, such as 040000 or 120000, does not.
bool listing_is_file(const tree_listing_entry &e) {
  return strcmp(e.mode, "100644") == 0 || strcmp(e.mode, "100755") == 0;
}
