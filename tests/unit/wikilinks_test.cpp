// Which links a page's text holds, and the titles they name.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "store/wikilinks.h"

namespace {

// Context for collect: link_title resolves each link against text and against the page named by
// from.
struct seen {
  const char *text;
  const char *from;
  std::string titles;  // each named title, then ';' ("!" for a link naming no page)
};

// Appends the link's resolved title, or "!" when link_title fails, then ';'; returning true keeps
// the scan going. The zeroed strbuf is released on both paths.
bool collect(const wiki_link *link, void *ctx) {
  seen *s = static_cast<seen *>(ctx);
  strbuf title = {nullptr, 0, 0};
  s->titles += link_title(s->text, link, s->from, &title) ? title.data : "!";
  s->titles += ';';
  strbuf_release(&title);
  return true;
}

// Joins the titles of all links in text. For example, "[[A/B#sec]] [y](../Top)" from "Folder/Page"
// gives "A/B;Top;": wiki links name titles as written, while markdown targets resolve against the
// folder of from.
std::string titles_of(const char *text, const char *from = "Folder/Page") {
  seen s = {text, from, ""};
  for_each_link(text, strlen(text), collect, &s);
  return s.titles;
}

TEST(WikiLinks, FindsEveryFormAndNothingInCode) {
  const struct { const char *text, *titles; } cases[] = {
      {"[[Home]] and [[ Two words |label]] [[A/B#sec]] [[C#x|y]]", "Home;Two words;A/B;C;"},
      {"[[#only-anchor]] [[]] [[a[b]] [[no end", ""},
      {"[x](Other) [y](../Top \"t\") [z](./Sub/P#h?q) [w](<With Space>)", "Folder/Other;Top;Folder/Sub/P;Folder/With Space;"},
      {"[a](http://x/y) [b](/abs) [c](#anchor) [d](mailto:a@b) ![img](pic.png)", ""},
      {"[e](%41b%20c) [f](bad%zz) [g](../../Up) [h](Dir/) [i](a//b)", "Folder/Ab c;!;!;!;!;"},
      {"`[[Code]]` ``a ` [[Code2]]`` \\[[NotLink]] [[Real]]", "Real;"},
      {"```\n[[Fenced]]\n~~~\n[[Still]]\n````\n[[After]]\n", "After;"},
      {"~~~ lang\n[[In]]\n~~~\n[[Out]]", "Out;"},
      {"[[../Up]] [[.git/x]]", "!;!;"},
      {"[label [[Inner]] more](Target)", "Folder/Target;"},
  };
  for (const auto &c : cases) EXPECT_EQ(titles_of(c.text), c.titles) << c.text;
  EXPECT_EQ(titles_of("[x](Top)", nullptr), "Top;");
}

struct spans {
  size_t len;
  bool ok = true;
};

// Clears ok for good once a link leaves the text, its target leaves the link, or its target is
// empty.
bool check_span(const wiki_link *link, void *ctx) {
  spans *s = static_cast<spans *>(ctx);
  s->ok = s->ok && link->at + link->len <= s->len && link->target_at >= link->at &&
          link->target_at + link->target_len <= link->at + link->len && link->target_len > 0;
  return true;
}

// Random texts of the characters that matter: every span lies inside the
// text and inside its link, and the scan ends.
TEST(WikiLinks, SpansStayInsideOnAnyText) {
  std::mt19937 rng(7);
  // The fixed seed repeats the same 20000 texts. sizeof alphabet - 1 leaves the terminating NUL
  // out, and lengths run from 0 to 39.
  const char alphabet[] = "[]()!|#`~\\<>\"' \n/.%aZ:";
  for (int round = 0; round < 20000; round++) {
    std::string text(rng() % 40, ' ');
    for (char &c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    spans s{text.size()};
    for_each_link(text.data(), text.size(), check_span, &s);
    ASSERT_TRUE(s.ok) << text;
  }
}

}  // namespace
