#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "testutil.h"
#include "wiki_fixture.h"
#include "wikidb.h"

using testutil::FakeGit;
using testutil::TempDir;
using testutil::is_dir;

namespace {

std::string config(const std::string &root, const char *key) {
  std::string v = testutil::git(root, std::string("config --local --get ") + key);
  if (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

// A fake git that logs its arguments, then runs the real one.
const char *kLoggingGit = "echo \"$*\" >> \"$WIKIDB_TEST_LOG\"; exec \"$REAL_GIT\" \"$@\"";

TEST(Open, FreshRootGetsLayoutRepositoryAndSettings) {
  TempDir tmp;
  const std::string root = tmp / "a/b/wiki";
  wikidb_handle *h = wikidb_open(root.c_str());
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  EXPECT_STREQ(wikidb_last_error(), "");
  EXPECT_TRUE(is_dir(root + "/pages"));
  EXPECT_TRUE(is_dir(root + "/meta"));
  EXPECT_TRUE(is_dir(root + "/.git"));
  EXPECT_EQ(config(root, "user.name"), "Wiki User");
  EXPECT_EQ(config(root, "user.email"), "wiki@quenlow-wikidb.invalid");
  EXPECT_EQ(config(root, "commit.gpgsign"), "false");
  EXPECT_EQ(config(root, "core.autocrlf"), "false");
  EXPECT_EQ(config(root, "core.quotepath"), "false");
  wikidb_close(h);
}

// wikidb_open writes every setting at every open; wikidb_open_flags reads
// them first and writes them only when one differs.
TEST(Open, ReopenRunsNoInitAndRewritesTheSettingsOrOnlyChangedOnes) {
  for (const bool read_first : {false, true}) {
    SCOPED_TRACE(read_first ? "wikidb_open_flags" : "wikidb_open");
    TempDir tmp;
    const std::string root = tmp / "wiki", log = tmp / "git.log";
    auto open_close = [&] {
      FakeGit fake(kLoggingGit);
      wikidb_handle *h = read_first ? wikidb_open_flags(root.c_str(), 0) : wikidb_open(root.c_str());
      ASSERT_NE(h, nullptr);
      wikidb_close(h);
    };
    setenv("WIKIDB_TEST_LOG", log.c_str(), 1);
    open_close();
    testutil::git(root, "config core.quotepath true");
    open_close();
    open_close();  // nothing changed since
    unsetenv("WIKIDB_TEST_LOG");
    const std::string read = read_first ? "--no-pager -C " + root + " config --local --list -z\n" : "";
    const std::string settings =
        "--no-pager -C " + root + " config user.name Wiki User\n" +
        "--no-pager -C " + root + " config user.email wiki@quenlow-wikidb.invalid\n" +
        "--no-pager -C " + root + " config commit.gpgsign false\n" +
        "--no-pager -C " + root + " config core.autocrlf false\n" +
        "--no-pager -C " + root + " config core.quotepath false\n" +
        "--no-pager -C " + root + " config core.fileMode false\n";
    // Each fake git is a new PATH, so each open asks its git's version first.
    const std::string version = "--no-pager -C . --version\n";
    EXPECT_EQ(testutil::read_file(log), version + "--no-pager -C " + root + " init\n" + read + settings +
                                            version + read + settings + version + read +
                                            (read_first ? "" : settings));
    EXPECT_EQ(config(root, "core.quotepath"), "false");
  }
}

TEST(Open, TrailingSeparatorsAreDropped) {
  TempDir tmp;
  const std::string root = tmp / "wiki";
  const std::string log = tmp / "git.log";
  setenv("WIKIDB_TEST_LOG", log.c_str(), 1);
  {
    FakeGit fake(kLoggingGit);
    wikidb_handle *h = wikidb_open((root + "/\\//").c_str());
    ASSERT_NE(h, nullptr);
    wikidb_close(h);
  }
  unsetenv("WIKIDB_TEST_LOG");
  EXPECT_EQ(testutil::read_file(log).substr(0, root.size() + 46),
            "--no-pager -C . --version\n--no-pager -C " + root + " init\n");
  EXPECT_TRUE(is_dir(root + "/pages"));
}

TEST(Open, InvalidRootsAreRefused) {
  EXPECT_EQ(wikidb_open(nullptr), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
  EXPECT_EQ(wikidb_open(""), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
  // Only separators: would name the top of the file system.
  EXPECT_EQ(wikidb_open("///"), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
  EXPECT_EQ(wikidb_open("\\/"), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
}

TEST(Open, OverlongRootIsRefusedNotCut) {
  TempDir tmp;
  // 1024 bytes after the trailing separator is dropped: cutting it to 1023
  // would open a sibling directory.
  std::string root = tmp.path() + "/";
  while (root.size() < 1024) root += 'x';
  EXPECT_EQ(wikidb_open((root + "/").c_str()), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
  EXPECT_FALSE(testutil::exists(root.substr(0, 1023)));
}

TEST(Open, LongRootsKeepTheirDocumentedLimits) {
  TempDir tmp;
  // 1018 bytes: the pages path reaches 1024 bytes and is not made.
  std::string root = tmp.path() + "/";
  // mkdir needs each component under NAME_MAX: build it in pieces.
  while (root.size() < 1018) root += (root.size() % 200 == 0) ? '/' : 'd';
  root.resize(1018);
  if (root.back() == '/') root.back() = 'e';
  wikidb_handle *h = wikidb_open(root.c_str());
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  EXPECT_TRUE(is_dir(root + "/.git"));
  EXPECT_FALSE(is_dir(root + "/pages"));
  EXPECT_TRUE(is_dir(root + "/meta"));
  wikidb_close(h);
}

TEST(Open, GitFailures) {
  TempDir tmp;
  const std::string root = tmp / "wiki";
  {
    testutil::NoGit none;
    EXPECT_EQ(wikidb_open(root.c_str()), nullptr);
    EXPECT_STREQ(wikidb_last_error(), "git was not found on PATH");
    EXPECT_FALSE(testutil::exists(root)) << "nothing is made without git";
  }
  {
    FakeGit fake("echo 'fatal: cannot init'; exit 128");
    EXPECT_EQ(wikidb_open(root.c_str()), nullptr);
    EXPECT_STREQ(wikidb_last_error(), "git command failed (exit code 128): fatal: cannot init\n");
  }
  wikidb_close(wikidb_open(root.c_str()));
  {
    // With the repository in place too: a handle would only fail later.
    testutil::NoGit none;
    EXPECT_EQ(wikidb_open(root.c_str()), nullptr);
    EXPECT_STREQ(wikidb_last_error(), "git was not found on PATH");
  }
  {
    // A git that cannot say its version is not taken for an old one; a
    // failed setting still does not fail the open.
    FakeGit fake("case \"$*\" in *--version) exit 1;; *config*) echo 'fatal: no'; exit 1;; esac; "
                 "exec \"$REAL_GIT\" \"$@\"");
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr) << wikidb_last_error();
    EXPECT_STREQ(wikidb_last_error(), "git command failed (exit code 1): fatal: no\n");
    wikidb_close(h);
  }
}

// Every shape of version git prints, on every platform: older than 2.38 is
// refused before anything is made, whatever follows the numbers; 2.38 and
// newer, and numbers past what a fixed width would hold, are taken.
TEST(Open, GitOlderThanTheMinimumIsRefused) {
  TempDir tmp;
  const std::string root = tmp / "wiki";
  struct Case {
    const char *says;
    bool refused;
  } cases[] = {
      {"git version 2.37.9", true},
      {"git version 1.99.0", true},
      {"git version 2.9.5", true},
      {"git version 0.1", true},
      {"git version 2.37.1.windows.1", true},
      {"git version 2.30.2 (Apple Git-128)", true},
      {"git version 2.38.0", false},
      {"git version 2.38", false},
      {"git version 2.100.1", false},
      {"git version 3.0.0", false},
      {"git version 2.43.0.windows.1", false},
  };
  for (const Case &c : cases) {
    FakeGit fake(std::string("case \"$*\" in *--version) printf '%s\\n' '") + c.says +
                 "';; *) exec \"$REAL_GIT\" \"$@\";; esac");
    wikidb_handle *h = wikidb_open(root.c_str());
    if (c.refused) {
      EXPECT_EQ(h, nullptr) << c.says;
      const std::string version = std::string(c.says).substr(12);
      EXPECT_EQ(std::string(wikidb_last_error()),
                "git " + version + " is too old: quenlow-wikidb needs git 2.38 or newer");
      EXPECT_FALSE(testutil::exists(root)) << c.says;
    } else {
      EXPECT_NE(h, nullptr) << c.says << ": " << wikidb_last_error();
    }
    wikidb_close(h);
    testutil::sh("rm -rf " + testutil::shq(root));
  }
}

TEST(Close, NullIsIgnoredAndTheSlotUntouched) {
  wikidb_open(nullptr);
  wikidb_close(nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid wiki_root parameter");
}

// Bytes the C library's allocator has handed out and not had back.
size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST_F(WikiTest, CloseFreesEveryResult) {
  {
    // Under a sanitizer or valgrind another allocator answers, which these
    // counters do not see; their own leak checkers cover this case there.
    const size_t before = heap_in_use();
    void *volatile probe = malloc(1 << 16);  // volatile: the pair is not optimised away
    const size_t with = heap_in_use();
    free(probe);
    if (with < before + (1 << 16)) GTEST_SKIP() << "the heap's use cannot be read with mallinfo2 here";
  }
  // Every result at least about a kilobyte, so that one slot left behind
  // in each round shows plainly.
  const std::string long_text(2000, 't'), summary(900, 's');
  for (int i = 0; i < 12; i++) {
    std::string title = "Page-" + std::to_string(i) + "-" + std::string(80, 'n');
    save(title.c_str(), (long_text + std::to_string(i)).c_str(), "Ann", summary.c_str());
  }
  save("P", long_text.c_str(), "Ann", summary.c_str());
  save("P", (long_text + "\nmore\n").c_str(), "Ann", summary.c_str());
  const std::string older = head() + "~1";
  auto round = [&] {
    wikidb_handle *h = wikidb_open(root_.c_str());
    ASSERT_NE(h, nullptr) << wikidb_last_error();
    ASSERT_NE(wikidb_get_page(h, "P"), nullptr);
    ASSERT_NE(wikidb_get_revision(h, "P", older.c_str()), nullptr);
    ASSERT_GT(strlen(wikidb_get_diff(h, "P", older.c_str(), "HEAD")), 100u);
    ASSERT_GT(strlen(wikidb_list_pages_json(h, nullptr)), 1000u);
    ASSERT_GT(strlen(wikidb_get_history_json(h, "P")), 1000u);
    ASSERT_GT(strlen(wikidb_get_recent_changes_json(h, 5)), 1000u);
    wikidb_close(h);
  };
  // Warm-up: the C library's one-time blocks and the allocator's caches
  // settle within the first rounds (about eight here); a leak never does.
  size_t last = 0;
  for (int i = 0, steady = 0; i < 40 && steady < 3; i++) {
    round();
    steady = heap_in_use() == last ? steady + 1 : 0;
    last = heap_in_use();
  }
  const size_t start = heap_in_use();
  enum { ROUNDS = 10 };
  for (int i = 0; i < ROUNDS; i++) round();
  const long long grown = (long long)heap_in_use() - (long long)start;
  // A slot not freed would keep a kilobyte or more each round.
  EXPECT_LT(grown, 4096) << "the heap grew by " << grown << " bytes over " << ROUNDS << " rounds";
}

}  // namespace
