// The cost of any pattern: bounded by the cap, the same under any cap it
// stays within, and never lowered by one more element.
#include "fuzz_support.h"
#include "reports/pattern_cost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *p = reinterpret_cast<const char *>(data);
  const size_t small = pattern_cost(p, size, PATTERN_MAX_COST);
  FUZZ_CHECK(small <= (size_t)PATTERN_MAX_COST + 1);
  const size_t big = pattern_cost(p, size, 1000000000);
  if (small <= PATTERN_MAX_COST) FUZZ_CHECK(big == small);
  else FUZZ_CHECK(big > PATTERN_MAX_COST);
  std::string more(p, size);
  more += "x";  // outside any bracket it adds; inside one it is still one
  if (more.find('[') == std::string::npos && more.find('\\') == std::string::npos)
    FUZZ_CHECK(pattern_cost(more.data(), more.size(), 1000000000) >= big);
  return 0;
}
