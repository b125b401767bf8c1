// The text work of a rename that keeps links working.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "store/paths.h"
#include "store/wikilinks.h"
#include "write/rewrite_links.h"

namespace {

// Returns the destination relative_destination writes for title as seen from page, failing the
// test if it refuses.
std::string rel(const char *page, const char *title) {
  strbuf out = {nullptr, 0, 0};
  EXPECT_TRUE(relative_destination(page, title, &out));
  std::string s(out.data, out.len);
  strbuf_release(&out);
  return s;
}

// What the link "[x](DEST)" on page names.
std::string names(const std::string &dest, const char *page) {
  // Reads back, through for_each_link and link_title, the title the link names; '!' stays when
  // link_title fails.
  const std::string text = "[x](" + dest + ")";
  struct ctx_t {
    const std::string *text;
    const char *page;
    std::string title;
  } c{&text, page, "!"};
  for_each_link(
      text.data(), text.size(),
      [](const wiki_link *l, void *p) {
        auto *c = static_cast<ctx_t *>(p);
        strbuf t = {nullptr, 0, 0};
        if (link_title(c->text->data(), l, c->page, &t)) c->title = t.data;
        strbuf_release(&t);
        return false;
      },
      &c);
  return c.title;
}

TEST(RewriteLinks, RelativeDestinationsNameTheirTitleFromThePage) {
  // Destinations climb with '../' to the nearest shared folder, matched by whole folder names so A
  // is not shared with AB; reserved characters are percent-encoded, non-ASCII letters kept, and
  // ':' encoded so a:b is not read as a scheme.
  const struct { const char *page, *title, *dest; } cases[] = {
      {"Home", "Other", "Other"},
      {"A/B/Page", "A/B/Other", "Other"},
      {"A/B/Page", "A/C/Other", "../C/Other"},
      {"A/B/Page", "Top", "../../Top"},
      {"Top", "A/B/Deep", "A/B/Deep"},
      {"A/Page", "AB/x", "../AB/x"},            // a folder that only starts alike
      {"A/Page", "A", "../A"},
      {"Page", "x y(z)#?:%'\"<>[]`", "x%20y%28z%29%23%3F%3A%25%27%22%3C%3E%5B%5D%60"},
      {"Page", "Café/Ça", "Café/Ça"},
      {"Page", "a:b", "a%3Ab"},                 // never read as a scheme
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rel(c.page, c.title), c.dest) << c.page << " -> " << c.title;
    // A title this platform cannot hold (':' on Windows) names no page.
    if (title_is_safe(c.title)) {
      // Round trip: the destination, read back from the same page, names the original title.
      EXPECT_EQ(names(rel(c.page, c.title), c.page), c.title) << c.page << " -> " << c.title;
    }
  }
}

// Rewrites text with two moves, returns 'error' for a nonzero result, and checks that changed is
// set exactly when the output differs from the input.
std::string rewrite(const char *text, const char *page, const char *new_page, int *status = nullptr) {
  const title_move moves[] = {{"F/Old", "G/New one"}, {"Solo", "S2"}};
  strbuf out = {nullptr, 0, 0};
  bool changed = false;
  const char *bad = nullptr;
  const int rc = rewrite_links(text, strlen(text), page, new_page, moves, 2, &out, &changed, &bad);
  if (status) *status = rc;
  std::string s = rc == 0 ? std::string(out.data, out.len) : std::string("error");
  EXPECT_EQ(changed, rc == 0 && s != text) << text;
  strbuf_release(&out);
  return s;
}

TEST(RewriteLinks, OnlyTargetsOfMovedTitlesChange) {
  // Wiki links keep their spacing, section and label, and the backslash form is matched too; code
  // spans, escaped links, images, fenced blocks, longer titles, bare text and full URLs stay as
  // they are. When the page itself moves from F to G, relative Markdown links gain ../F/ to keep
  // naming F's pages, wiki links stay as written, and a link climbing above the top is left
  // unchanged.
  const struct { const char *page, *new_page, *text, *want; } cases[] = {
      {"P", "P", "[[F/Old]] [[ F/Old |lbl]] [[F/Old#s|l]] [[F\\Old]]",
       "[[G/New one]] [[ G/New one |lbl]] [[G/New one#s|l]] [[G/New one]]"},
      {"F/P", "F/P", "[a](Old) [b](./Old#h?q) [c](<Old> \"t\") [d](../F/Old)",
       "[a](../G/New%20one) [b](../G/New%20one#h?q) [c](<../G/New%20one> \"t\") [d](../G/New%20one)"},
      {"P", "P", "`[[F/Old]]` \\[[F/Old]] ![i](F/Old)\n```\n[[F/Old]]\n```\n[[F/Older]] F/Old",
       "`[[F/Old]]` \\[[F/Old]] ![i](F/Old)\n```\n[[F/Old]]\n```\n[[F/Older]] F/Old"},
      {"P", "P", "[[Solo]] [x](Solo) [[Other]] [y](http://Solo)", "[[S2]] [x](S2) [[Other]] [y](http://Solo)"},
      // The page itself moves: its relative links name the same titles.
      {"F/Old", "G/New one", "[s](Sib) [u](../Top) [self](Old) [[Sib]] [h](../G/Here)",
       "[s](../F/Sib) [u](../Top) [self](New%20one) [[Sib]] [h](../G/Here)"},
      {"A/P", "A/Q", "[s](Sib) [bad](../../Up)", "[s](Sib) [bad](../../Up)"},
      {"P", "P", "", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(rewrite(c.text, c.page, c.new_page), c.want) << c.text;
}

TEST(RewriteLinks, SearchKeysAreHeldByEveryLinkForm) {
  const char *titles[] = {"F/Target Page", "Été", "a/Ça", "日本", "x-y"};
  for (const char *title : titles) {
    strbuf keys = {nullptr, 0, 0};
    // link_search_keys returns how many NUL-separated keys it wrote; each of the three spellings
    // below must contain at least one of them.
    const size_t n = link_search_keys(title, &keys);
    ASSERT_GT(n, 0u);
    const char *last = strrchr(title, '/') ? strrchr(title, '/') + 1 : title;
    // Links as a writer may spell them: as is, percent-encoded both ways.
    std::string forms[3] = {last, rel("Z/Q", title), ""};
    // Builds a lowercase percent-encoding of space and of bytes above 0x7f, leaving other ASCII
    // bytes as they are.
    for (unsigned char c : std::string(last)) {
      char e[4];
      snprintf(e, sizeof e, "%%%02x", c);
      forms[2] += (c < 0x80 && c != ' ') ? std::string(1, static_cast<char>(c)) : std::string(e);
    }
    for (const auto &form : forms) {
      bool held = false;
      // at advances past each key and its NUL to reach the next one.
      for (size_t i = 0, at = 0; i < n; i++, at += strlen(keys.data + at) + 1)
        held = held || form.find(keys.data + at) != std::string::npos;
      EXPECT_TRUE(held) << title << " as " << form;
    }
    strbuf_release(&keys);
  }
}

}  // namespace
