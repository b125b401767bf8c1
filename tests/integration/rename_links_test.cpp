// A rename that keeps links working, checked over generated wikis against
// the one definition of links (store/wikilinks.h): after the rename no link
// names the old title, every link names what it named before (the old title
// read as the new one), every byte outside the links' targets is kept, the
// redirect record is there, and it all is one commit. Also a person's save
// racing the rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/wikilinks.h"
#include "wiki_fixture.h"

namespace fs = std::filesystem;

namespace {

using pages_t = std::map<std::string, std::string>;  // title -> text

struct link_seen {
  std::string title;  // "" when it names no page
  size_t target_at, target_len;
};

struct links_ctx {
  const std::string *text;
  const std::string *page;
  std::vector<link_seen> out;
};

bool collect(const wiki_link *link, void *p) {
  auto *c = static_cast<links_ctx *>(p);
  strbuf t = {nullptr, 0, 0};
  std::string title;
  if (link_title(c->text->data(), link, c->page->c_str(), &t)) title = t.data;
  strbuf_release(&t);
  for (auto &ch : title)
    if (ch == '\\') ch = '/';
  c->out.push_back({title, link->target_at, link->target_len});
  return true;
}

// The links of text as the page titled page sees them.
std::vector<link_seen> links_of(const std::string &text, const std::string &page) {
  links_ctx c{&text, &page, {}};
  for_each_link(text.data(), text.size(), collect, &c);
  return c.out;
}

// The text with each link's target replaced by a mark: what must not change.
std::string skeleton(const std::string &text, const std::vector<link_seen> &links) {
  std::string out;
  size_t at = 0;
  for (const auto &l : links) {
    out += text.substr(at, l.target_at - at) + "\x01";
    at = l.target_at + l.target_len;
  }
  return out + text.substr(at);
}

std::string folder_of(const std::string &title) {
  const size_t s = title.rfind('/');
  return s == std::string::npos ? "" : title.substr(0, s);
}

std::string percent(const std::string &s, bool utf8_too) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == ' ' || (utf8_too && c >= 0x80))
      out += std::string("%") + hex[c >> 4] + hex[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

// A relative path from page's folder to title, written by hand.
std::string relative(const std::string &page, const std::string &title) {
  std::vector<std::string> f, t;
  for (std::string d = folder_of(page); !d.empty(); d = folder_of(d)) f.insert(f.begin(), d.substr(d.rfind('/') + 1));
  size_t k = 0;
  std::string rest = title;
  while (k < f.size() && rest.compare(0, f[k].size() + 1, f[k] + "/") == 0) rest.erase(0, f[k++].size() + 1);
  std::string out;
  for (size_t i = k; i < f.size(); i++) out += "../";
  return out + rest;
}

// One link from page to target in a random form, or a decoy in code.
std::string link_text(std::mt19937 &rng, const std::string &page, const std::string &target) {
  const std::string rel = relative(page, target);
  switch (rng() % 13) {
    case 0: return "[[" + target + "]]";
    case 1: return "[[ " + target + " |a label]]";
    case 2: return "[[" + target + "#Some section]]";
    case 3: return "[[" + target + "#s|lbl]]";
    case 4: return "[text](" + percent(rel, false) + ")";
    case 5: return "[text](" + percent(rel, true) + "#frag?x=1)";
    case 6: return "[a [nested] label](<" + rel + "> \"a title\")";
    case 7: return rel.rfind("../", 0) == 0 ? "[t](" + percent(rel, false) + ")" : "[t](./" + percent(rel, true) + ")";
    case 8: return "`[[" + target + "]]`";                       // code span: no link
    case 9: return "\n```\n[[" + target + "]] [x](" + percent(rel, false) + ")\n```\n";
    case 10: return "![image](" + percent(rel, false) + ")";       // an image, not a link
    case 11: return "\\[[" + target + "]]";                        // escaped
    default: return "plain words naming " + target;
  }
}

class RenameLinksTest : public WikiTest {
 protected:
  pages_t read_pages() {
    pages_t out;
    const fs::path base = root_ + "/pages";
    for (const auto &e : fs::recursive_directory_iterator(base)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), base).generic_string();
      if (rel.size() > 5 && rel.compare(rel.size() - 5, 5, ".wiki") == 0)
        out[rel.substr(0, rel.size() - 5)] = testutil::read_file(e.path().string());
    }
    return out;
  }

  // Random pages in folders, many of them linking from in every form.
  void generate(unsigned seed, const std::vector<std::string> &titles) {
    std::mt19937 rng(seed);
    ASSERT_EQ(wikidb_begin(h_), 0);
    for (const auto &page : titles) {
      std::string text = "# " + page + "\n\nIntro line.\n";
      const int n = 2 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; i++) {
        const std::string &target = rng() % 2 ? titles[0] : titles[rng() % titles.size()];
        text += link_text(rng, page, target) + (rng() % 3 ? " and " : "\n");
      }
      ASSERT_EQ(wikidb_stage_save(h_, page.c_str(), text.c_str(), nullptr), 0);
    }
    ASSERT_EQ(wikidb_commit(h_, nullptr, "generated", 0), 0) << wikidb_last_error();
  }

  // Renames from to to with the flag and checks every promise against
  // before; *rewritten counts the links that named from.
  void rename_and_check(const std::string &from, const std::string &to, size_t *rewritten) {
    const pages_t before = read_pages();
    const std::string old_head = head();
    ASSERT_EQ(wikidb_rename_page_if(h_, from.c_str(), to.c_str(), nullptr, WIKIDB_REWRITE_LINKS,
                                    nullptr, nullptr),
              0)
        << wikidb_last_error();
    EXPECT_EQ(git("rev-parse HEAD^"), old_head + "\n") << "one commit";
    EXPECT_EQ(git("log -1 --format=%s"), "Rename " + from + " to " + to + "\n");
    EXPECT_EQ(git("show HEAD:" + testutil::shq("meta/redirects/" + from + ".wiki")), to + "\n");
    EXPECT_EQ(git("status --porcelain"), "");
    const pages_t after = read_pages();
    ASSERT_EQ(after.size(), before.size());
    ASSERT_EQ(after.count(from), 0u);
    *rewritten = 0;
    for (const auto &[page, text] : before) {
      const std::string now_title = page == from ? to : page;
      ASSERT_EQ(after.count(now_title), 1u) << now_title;
      const std::string &now = after.at(now_title);
      const auto was = links_of(text, page), is = links_of(now, now_title);
      ASSERT_EQ(was.size(), is.size()) << page;
      for (size_t i = 0; i < was.size(); i++) {
        EXPECT_NE(is[i].title, from) << now_title << ": link " << i;
        EXPECT_EQ(is[i].title, was[i].title == from ? to : was[i].title) << now_title << ": link " << i;
        *rewritten += was[i].title == from;
      }
      EXPECT_EQ(skeleton(now, is), skeleton(text, was)) << now_title;
    }
  }
};

TEST_F(RenameLinksTest, EveryLinkFollowsAndNothingElseChanges) {
  const std::vector<std::string> titles = {
      "F1/Target Page", "Home", "Top two", "F1/Sibling", "F1/Sub/Deep", "F1/Sub/Deeper/Leaf",
      "F2/Café au lait", "F2/Other", "F3/Sub/Far", "Zed"};
  generate(7, titles);
  size_t n = 0;
  rename_and_check("F1/Target Page", "F2/Sub/New Name", &n);  // to another folder, deeper
  EXPECT_GT(n, 10u) << "the generated wiki links the page";
  rename_and_check("F2/Sub/New Name", "Top level", &n);  // back to the root, a chain
  EXPECT_GT(n, 10u);
  rename_and_check("Home", "F1/Sub/Home page", &n);  // a page linked less
  // The record of a title that is now a page again goes.
  ASSERT_EQ(wikidb_rename_page_if(h_, "Top level", "F1/Target Page", nullptr, WIKIDB_REWRITE_LINKS,
                                  nullptr, nullptr),
            0)
      << wikidb_last_error();
  int st = 0;
  git("cat-file -e " + testutil::shq("HEAD:meta/redirects/F1/Target Page.wiki") + " 2>/dev/null", &st);
  EXPECT_NE(st, 0) << "a page stands where the record was";
  EXPECT_EQ(git("show HEAD:" + testutil::shq("meta/redirects/Top level.wiki")), "F1/Target Page\n");
}

TEST_F(RenameLinksTest, ManySeedsAndTitlesWithoutLettersInCommon) {
  for (unsigned seed = 1; seed <= 3; seed++) {
    const std::string p = "S" + std::to_string(seed) + "/";
    const std::vector<std::string> titles = {p + "Été", p + "a/Ça", p + "b/x y", p + "Plain",
                                             p + "a/b/Ünï", p + "c/Ça ça", p + "Top", p + "d"};
    generate(seed, titles);
    size_t n = 0;
    rename_and_check(p + "Été", p + "b/c/Hiver", &n);
    EXPECT_GT(n, 0u);
  }
}

TEST_F(RenameLinksTest, WithoutTheFlagOrWithAStaleRevisionNothingIsRewritten) {
  save("Target", "t\n");
  save("Linker", "[[Target]] [x](Target)\n");
  const std::string old_rev = wikidb_page_revision(h_, "Target");
  save("Target", "t2\n");
  EXPECT_EQ(wikidb_rename_page_if(h_, "Target", "New", old_rev.c_str(), WIKIDB_REWRITE_LINKS,
                                  nullptr, nullptr),
            WIKIDB_CONFLICT);
  EXPECT_EQ(testutil::read_file(page_file("Linker.wiki")), "[[Target]] [x](Target)\n");
  ASSERT_EQ(wikidb_rename_page_if(h_, "Target", "New", nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(testutil::read_file(page_file("Linker.wiki")), "[[Target]] [x](Target)\n");
  int st = 0;
  git("cat-file -e HEAD:meta/redirects/Target.wiki 2>/dev/null", &st);
  EXPECT_NE(st, 0);
  // A title a wiki link cannot hold is refused before anything is written.
  save("Linker2", "[[New]]\n");
  const std::string before = head();
  EXPECT_EQ(wikidb_rename_page_if(h_, "New", "A|B", nullptr, WIKIDB_REWRITE_LINKS, nullptr, nullptr), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID) << wikidb_last_error();
  EXPECT_EQ(head(), before);
  EXPECT_EQ(wikidb_rename_page_if(h_, "New", "B", nullptr, 0x80, nullptr, nullptr), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid flags");
}

TEST_F(RenameLinksTest, StagedRenameRewritesPagesTheBatchLeavesAlone) {
  save("A", "a\n");
  save("L1", "[[A]]\n");
  save("L2", "[[A]]\n");
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "L2", "[[A]] staged\n", nullptr), 0);
  ASSERT_EQ(wikidb_stage_rename_flags(h_, "A", "B", nullptr, WIKIDB_REWRITE_LINKS), 0);
  ASSERT_EQ(wikidb_commit(h_, nullptr, nullptr, 0), 0) << wikidb_last_error();
  EXPECT_EQ(testutil::read_file(page_file("L1.wiki")), "[[B]]\n");
  EXPECT_EQ(testutil::read_file(page_file("L2.wiki")), "[[A]] staged\n") << "as staged";
  EXPECT_EQ(git("show HEAD:meta/redirects/A.wiki"), "B\n");
}

// Only pages that are gone are offered for restore, not those renamed away
// (by the trailer of the removing commit, or a redirect record at HEAD).
TEST_F(RenameLinksTest, DeletedPagesLeaveOutPagesRenamedAway) {
  save("Renamed", "r\n");
  save("ByHand", "h\n");
  save("Gone", "g\n");
  ASSERT_EQ(wikidb_rename_page_if(h_, "Renamed", "Elsewhere", nullptr, WIKIDB_REWRITE_LINKS,
                                  nullptr, nullptr), 0);
  // A person moves a page with plain git and writes the record, no trailer.
  git("mv pages/ByHand.wiki pages/Moved.wiki");
  testutil::sh("mkdir -p " + testutil::shq(root_ + "/meta/redirects") + " && printf 'Moved\\n' > " +
               testutil::shq(root_ + "/meta/redirects/ByHand.wiki"));
  git("add -A && git -C " + testutil::shq(root_) + " -c user.name=P -c user.email=p@x commit -q -m moved");
  ASSERT_EQ(wikidb_delete_page(h_, "Gone", nullptr, nullptr), 0);
  const std::string listed = wikidb_deleted_pages_json(h_);
  EXPECT_NE(listed.find("\"page\":\"Gone\""), std::string::npos) << listed;
  EXPECT_EQ(listed.find("Renamed"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("ByHand"), std::string::npos) << listed;
}

// A person commits a linking page with plain git after the rename read the
// tip: the compare-and-swap fails, the links are rewritten again on the
// person's text, and both changes stand.
TEST_F(RenameLinksTest, APersonsSaveRacingTheRenameIsKept) {
  save("Target", "t\n");
  save("Linker", "old text [[Target]]\n");
  const std::string mark = tmp_ / "raced";
  auto fake = std::make_unique<testutil::FakeGit>(
      "\"$REAL_GIT\" \"$@\"; rc=$?\n"
      "case \" $* \" in *\" commit-tree \"*)\n"
      "  if [ ! -e " + testutil::shq(mark) + " ]; then\n"
      "    touch " + testutil::shq(mark) + "\n"
      "    cd " + testutil::shq(root_) + " && printf 'by a person [[Target|t]] [x](Target#y)\\n' > pages/Linker.wiki &&\n"
      "    \"$REAL_GIT\" add pages/Linker.wiki >/dev/null 2>&1 &&\n"
      "    \"$REAL_GIT\" -c user.name=P -c user.email=p@x commit -q -m person >/dev/null 2>&1\n"
      "  fi;;\n"
      "esac\n"
      "exit $rc\n");
  ASSERT_EQ(wikidb_rename_page_if(h_, "Target", "Moved", nullptr, WIKIDB_REWRITE_LINKS, nullptr,
                                  nullptr),
            0)
      << wikidb_last_error();
  fake.reset();
  ASSERT_TRUE(testutil::exists(mark)) << "the person's commit never ran";
  EXPECT_EQ(git("log --format=%s -2"), "Rename Target to Moved\nperson\n");
  EXPECT_EQ(git("show HEAD:pages/Linker.wiki"), "by a person [[Moved|t]] [x](Moved#y)\n");
  EXPECT_EQ(testutil::read_file(page_file("Linker.wiki")), "by a person [[Moved|t]] [x](Moved#y)\n");
  EXPECT_EQ(git("status --porcelain"), "");
}

}  // namespace
