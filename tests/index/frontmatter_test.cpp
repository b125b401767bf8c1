// Front matter: what is read, and what gives a page no metadata.
#include <gtest/gtest.h>

#include <string>

#include "index/frontmatter.h"

namespace {

// Each item is followed by ";", so items "a" and "b" give "a;b;" and an empty list gives "".
std::string items(const strbuf &list) {
  std::string out;
  for_each_item(list, [&](const char *p, size_t n) { out += std::string(p, n) + ";"; });
  return out;
}

TEST(FrontMatter, ReadsTitleTagsAndAliasesAndRefusesTheRest) {
  // Each case holds the text, whether the read succeeds, and the expected title, tags and aliases,
  // with the lists joined as items joins them; a refused read must leave all three empty.
  const struct { const char *text; bool ok; const char *title, *tags, *aliases; } cases[] = {
      {"---\ntitle: Shown\ntags: [a, b]\naliases:\n  - X\n  - Y/Z\n---\nbody", true, "Shown", "a;b;", "X;Y/Z;"},
      {"---\r\ntags: ' a , b,,c '\r\n...\r\n", true, "", "a;b;c;", ""},
      {"---\naliases: One\ntitle: [not, scalar]\n---\n", true, "", "", "One;"},
      {"---\ntags: [a, \"open\n---\n", false, "", "", ""},       // not YAML
      {"---\n- a list\n---\n", false, "", "", ""},               // not a mapping
      {"text\n---\ntags: [a]\n---\n", false, "", "", ""},        // not at the top
      {"---\ntags: [a]\n", false, "", "", ""},                   // never closed
      {"--- \ntags: [a]\n---\n", false, "", "", ""},             // not the fence
      {"---\nx: &a [1]\ntags: *a\n---\n", true, "", "1;", ""},   // an alias node
  };
  for (const auto &c : cases) {
    front_matter fm = {};
    const std::string text = c.text;
    EXPECT_EQ(front_matter_read(text.data(), text.size(), &fm), c.ok) << c.text;
    // A title never set has no data and is compared as the empty string.
    EXPECT_EQ(std::string(fm.title.data ? fm.title.data : ""), c.title) << c.text;
    EXPECT_EQ(items(fm.tags), c.tags) << c.text;
    EXPECT_EQ(items(fm.aliases), c.aliases) << c.text;
    front_matter_release(&fm);
  }
  front_matter fm = {};
  // The value alone is FRONT_MATTER_MAX bytes, so with its key and fences the block is longer than
  // that and must be refused.
  const std::string big = "---\nt: " + std::string(FRONT_MATTER_MAX, 'x') + "\n---\n";
  EXPECT_FALSE(front_matter_read(big.data(), big.size(), &fm)) << "too large";
}

}  // namespace
