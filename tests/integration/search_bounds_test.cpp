// A search's bounds: patterns refused before git sees them, and the gits
// of a search stopped at the handle's time and memory bounds, with the
// library's own messages, while the host's other calls go on unbounded.
#include <stdlib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"
#include "wiki_fixture.h"

using nlohmann::json;

namespace {

class SearchBounds : public WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    for (int i = 0; i < 20; i++)
      save(("Page " + std::to_string(i)).c_str(), ("the quick fox " + std::to_string(i) + "\naaaa\n").c_str());
  }
  std::string fails(const char *query, int flags) {
    const char *j = wikidb_search_json(h_, query, 0, flags);
    EXPECT_EQ(j, nullptr) << query;
    return wikidb_last_error();
  }
  size_t hits(const char *query, int flags) {
    const char *j = wikidb_search_json(h_, query, 0, flags);
    if (!j) {
      ADD_FAILURE() << query << ": " << wikidb_last_error();
      return 0;
    }
    return json::parse(j)["hits"].size();
  }
};

TEST_F(SearchBounds, PathologicalPatternsAreRefusedBeforeGitRuns) {
  // A git that would record being asked: none of these reaches it.
  testutil::FakeGit fake("case \" $* \" in *' grep '*) echo ran > \"$MARK\";; esac; exec \"$REAL_GIT\" \"$@\"");
  const std::string mark = tmp_ / "ran";
  testutil::ScopedEnv env("MARK", mark.c_str());
  const std::string complex =
      "Search pattern too complex (at most 2000 elements, counted repetitions multiplied out)";
  for (const char *p : {"(((a{1,255}){1,255}){1,255}){1,255}", "((a{1,100}){1,100}){1,100}",
                        "fox ((a{1,100}){1,100}){1,100}", "(a{1,100})+(b{1,100})+(c{1,1700})",
                        "a{1,30000}"})
    EXPECT_EQ(fails(p, WIKIDB_SEARCH_REGEX), complex) << p;
  EXPECT_EQ(fails(std::string(1001, 'a').c_str(), WIKIDB_SEARCH_REGEX),
            "Search pattern too long (at most 1000 bytes)");
  EXPECT_FALSE(testutil::exists(mark));
  // Within the bounds, and as literal words, the same texts are searched.
  EXPECT_EQ(hits("(fox|dog){1,2} a{1,4}", WIKIDB_SEARCH_REGEX), 40u);
  EXPECT_EQ(hits("((a{1,100}){1,100}){1,100}", 0), 0u);
  EXPECT_TRUE(testutil::exists(mark));
}

// A pattern git cannot compile is the caller's fault, told apart from a
// git that failed by its code; anything git takes is searched, letters
// beyond ASCII in ranges included.
TEST_F(SearchBounds, PatternsGitRefusesAreInvalidArguments) {
  for (const char *p : {"a(", "[a", "a{2,1}", "[z-a]", "[[:nosuch:]]", "a\\", "(a)\\2", "fox [",
                        "caf[\xc3\xa0-\xc3\xbf]"}) {
    const std::string m = fails(p, WIKIDB_SEARCH_REGEX);
    EXPECT_EQ(m.rfind("Invalid regular expression: ", 0), 0u) << p << ": " << m;
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID) << p;
  }
  save("Accents", "caf\xc3\xa9 cr\xc3\xa8me\n");
  EXPECT_EQ(hits("caf[\xc3\xa9\xc3\xa8]", WIKIDB_SEARCH_REGEX), 1u);
  EXPECT_EQ(hits("(quick|slow) f[o]x", WIKIDB_SEARCH_REGEX), 20u);
  // A git that fails for its own reasons keeps its code.
  testutil::FakeGit broken("echo 'fatal: broken' >&2; exit 128");
  EXPECT_EQ(fails("fox", WIKIDB_SEARCH_REGEX), "git command failed (exit code 128): fatal: broken\n");
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_GIT);
}

TEST_F(SearchBounds, EachGitOfASearchStopsAtTheTimeBound) {
  ASSERT_EQ(wikidb_search_limits(h_, 300, 0), 0);
  {
    testutil::FakeGit fake("case \" $* \" in *' grep '*) exec sleep 60;; esac; exec \"$REAL_GIT\" \"$@\"");
    EXPECT_EQ(fails("fox", 0), "Search took longer than its bound (300 ms)");
    // The host's other calls are not bounded by it.
    EXPECT_NE(wikidb_get_page(h_, "Page 1"), nullptr) << wikidb_last_error();
    EXPECT_EQ(wikidb_save_page(h_, "Page 1", "the quick fox 1\naaaa\n", nullptr, nullptr), 0);
  }
  EXPECT_EQ(hits("fox", 0), 20u);
}

TEST_F(SearchBounds, AGitPastTheMemoryBoundFailsWithTheLibrarysMessage) {
  // Within the pattern bound, yet its compiled form needs far more than
  // 32 MiB of address space (about 70 MiB here): git's allocation fails.
#if !defined(__linux__)
  GTEST_SKIP() << "the address-space bound is applied on Linux only";
#endif
  const char *preload = getenv("LD_PRELOAD");
  if (preload && *preload)
    GTEST_SKIP() << "git would inherit LD_PRELOAD (valgrind, a sanitizer), where the bound is not applied";
  const char *heavy = "a{1,2000} fox";
  ASSERT_EQ(wikidb_search_limits(h_, 0, 32), 0);
  EXPECT_EQ(fails(heavy, WIKIDB_SEARCH_REGEX), "Search needed more memory than its bound (32 MiB)");
  // The same under the default bound.
  ASSERT_EQ(wikidb_search_limits(h_, 0, 0), 0);
  EXPECT_EQ(hits(heavy, WIKIDB_SEARCH_REGEX), 40u);
}

// git is stopped as soon as one hit more than the limit has come: every
// limit gives exactly the first hits of the whole answer, and says whether
// more exist.
TEST_F(SearchBounds, AnyLimitGivesThePrefixOfTheWholeAnswer) {
  save("Zeta", "fox\nno\nfox fox\n");
  // Long lines: the answer comes in many reads, so git is stopped midway.
  const std::string line = "fox " + std::string(3000, 'a') + "\n";
  for (int i = 0; i < 60; i++) testutil::write_file(page_file("Long " + std::to_string(i) + ".wiki"), line + "x\n" + line);
  git("add -A && git -C " + testutil::shq(root_) + " commit -qm long");
  const json all = json::parse(wikidb_search_json(h_, "fox a", 10000, 0));
  ASSERT_EQ(all["hits"].size(), 160u);  // Zeta lacks "a"
  EXPECT_EQ(all["truncated"], false);
  for (size_t limit = 1; limit <= all["hits"].size() + 1; limit++) {
    const char *j = wikidb_search_json(h_, "fox a", (int)limit, 0);
    ASSERT_NE(j, nullptr) << wikidb_last_error();
    json part = json::parse(j);
    const size_t n = std::min(limit, all["hits"].size());
    EXPECT_EQ(part["hits"], json(std::vector<json>(all["hits"].begin(), all["hits"].begin() + (long)n)))
        << limit;
    EXPECT_EQ(part["truncated"], limit < all["hits"].size()) << limit;
  }
}

TEST_F(SearchBounds, LimitsOutOfRangeChangeNothing) {
  for (auto lim : {std::pair<int, int>{-1, 0}, {600001, 0}, {0, 15}, {0, -1}, {0, (1 << 20) + 1}}) {
    EXPECT_EQ(wikidb_search_limits(h_, lim.first, lim.second), -1);
    EXPECT_STREQ(wikidb_last_error(), "Invalid search limits");
  }
  EXPECT_EQ(wikidb_search_limits(nullptr, 0, 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid handle");
  EXPECT_EQ(hits("fox", 0), 20u);
}

}  // namespace
