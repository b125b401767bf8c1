// A search's bounds: patterns refused before git sees them, and the gits
// of a search stopped at the handle's time and memory bounds, with the
// library's own messages, while the host's other calls go on unbounded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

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

TEST_F(SearchBounds, EachGitOfASearchStopsAtTheTimeBound) {
  ASSERT_EQ(wikidb_search_limits(h_, 300, 0), 0);
  // The first grep lists the pages, the second their lines: each is bounded.
  for (const char *which : {"--files-with-matches", "--line-number"}) {
    testutil::FakeGit fake(std::string("case \" $* \" in *' grep '*' ") + which +
                           " '*) exec sleep 60;; esac; exec \"$REAL_GIT\" \"$@\"");
    EXPECT_EQ(fails("fox", 0), "Search took longer than its bound (300 ms)") << which;
    // The host's other calls are not bounded by it.
    EXPECT_NE(wikidb_get_page(h_, "Page 1"), nullptr) << wikidb_last_error();
    EXPECT_EQ(wikidb_save_page(h_, "Page 1", "the quick fox 1\naaaa\n", nullptr, nullptr), 0);
  }
  EXPECT_EQ(hits("fox", 0), 20u);
}

TEST_F(SearchBounds, AGitPastTheMemoryBoundFailsWithTheLibrarysMessage) {
  // Within the pattern bound, yet its compiled form needs far more than
  // 32 MiB of address space (about 70 MiB here): git's allocation fails.
  const char *heavy = "a{1,2000} fox";
  ASSERT_EQ(wikidb_search_limits(h_, 0, 32), 0);
  EXPECT_EQ(fails(heavy, WIKIDB_SEARCH_REGEX), "Search needed more memory than its bound (32 MiB)");
  // The same under the default bound.
  ASSERT_EQ(wikidb_search_limits(h_, 0, 0), 0);
  EXPECT_EQ(hits(heavy, WIKIDB_SEARCH_REGEX), 40u);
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
