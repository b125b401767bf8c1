// The parser of ls-tree -z -l records behind the listing of a page's
// files: on any input it refuses or gives entries that lie inside the input,
// one per record, each name non-empty and each hash of a hash's length.
#include "fuzz_support.h"
#include "reports/files_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  char *copy = (char *)malloc(size ? size : 1);
  memcpy(copy, data, size);
  tree_listing_entry *e = nullptr;
  size_t n = 0;
  const int rc = parse_tree_listing(copy, size, &e, &n);
  if (rc == 0) {
    size_t records = 0;
    for (size_t i = 0; i < size; i++) records += copy[i] == '\0';
    FUZZ_CHECK(n == records);
    FUZZ_CHECK((n == 0) == (e == nullptr));
    for (size_t i = 0; i < n; i++) {
      FUZZ_CHECK(e[i].name >= copy && e[i].name + e[i].name_len < copy + size);
      FUZZ_CHECK(e[i].name_len > 0 && e[i].name[e[i].name_len] == '\0');
      const size_t hl = strlen(e[i].hash);
      FUZZ_CHECK(hl == 40 || hl == 64);
      FUZZ_CHECK(strlen(e[i].mode) > 0);
      (void)listing_is_file(e[i]);
    }
  } else {
    FUZZ_CHECK(rc == -1 && e == nullptr && n == 0);
  }
  free(e);
  free(copy);
  return 0;
}
