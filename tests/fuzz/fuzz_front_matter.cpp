// Front matter from any bytes: never a crash or a leak, and what is read is
// whole items, trimmed, free of 0 bytes, every list ending with its 0 byte.
#include <stdlib.h>
#include <string.h>

#include "fuzz_support.h"
#include "index/frontmatter.h"

static void check_list(const strbuf &list) {
  FUZZ_CHECK(!list.len || list.data[list.len - 1] == '\0');
  for_each_item(list, [](const char *p, size_t n) {
    FUZZ_CHECK(n && p[0] != ' ' && p[0] != '\t' && p[n - 1] != ' ' && p[n - 1] != '\t');
  });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  front_matter fm = {};
  // As given, and fenced, so that YAML's parser meets the bytes themselves.
  const bool ok = front_matter_read(reinterpret_cast<const char *>(data), size, &fm);
  FUZZ_CHECK(ok || (!fm.title.len && !fm.tags.len && !fm.aliases.len));
  check_list(fm.tags);
  check_list(fm.aliases);
  FUZZ_CHECK(!fm.title.len || !memchr(fm.title.data, 0, fm.title.len));
  std::string fenced = "---\n" + std::string(reinterpret_cast<const char *>(data), size) + "\n---\n";
  front_matter_read(fenced.data(), fenced.size(), &fm);
  check_list(fm.tags);
  check_list(fm.aliases);
  front_matter_release(&fm);
  return 0;
}
