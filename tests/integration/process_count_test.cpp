// How many gits each call starts, counted by a git on PATH that logs its
// command and runs the real one; and the kept merge answer (git/merge_mark.h)
// checked against git's own walk in every way the tip can move.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "git/merge_mark.h"
#include "git/ref_files.h"
#include "store/fs.h"
#include "testutil.h"
#include "wikidb.h"

using testutil::FakeGit;

namespace {

const char *kCountingGit =
    "echo \"$4\" >> \"$WIKIDB_TEST_LOG\"\n"
    "exec \"$REAL_GIT\" \"$@\"";

class ProcessCount : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "wiki";
    log_ = tmp_ / "gits.log";
    setenv("WIKIDB_TEST_LOG", log_.c_str(), 1);
    h_ = wikidb_open(root_.c_str());
    ASSERT_NE(h_, nullptr) << wikidb_last_error();
  }
  void TearDown() override {
    wikidb_close(h_);
    unsetenv("WIKIDB_TEST_LOG");
  }
  std::string git(const std::string &args) const { return testutil::git(root_, args); }
  std::string head() const {
    std::string h = git("rev-parse HEAD");
    while (!h.empty() && h.back() == '\n') h.pop_back();
    return h;
  }
  // The gits fn started, by subcommand.
  template <typename Fn> std::vector<std::string> gits_of(Fn fn) {
    testutil::write_file(log_, "");
    fn();
    std::vector<std::string> names;
    std::istringstream in(testutil::read_file(log_));
    for (std::string line; std::getline(in, line);)
      if (line != "--version") names.push_back(line);  // the once-per-PATH check
    return names;
  }
  static std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  }

  testutil::TempDir tmp_;
  std::string root_, log_;
  wikidb_handle *h_ = nullptr;
};

// The reads and writes a host makes most, each against the most gits it may
// start, on a handle opened for the call (what a host that opens one per
// request meets) in a wiki as it is every day: its graph written and the
// merge answer kept by a first read.
TEST_F(ProcessCount, EachCallStartsOnlyTheGitsItNeeds) {
  ASSERT_EQ(wikidb_save_page(h_, "Home", "one\n", nullptr, nullptr), 0) << wikidb_last_error();
  ASSERT_EQ(wikidb_save_page(h_, "Other", "x\n", nullptr, nullptr), 0) << wikidb_last_error();
  const std::string first = head();
  // What every later call finds: the graph an open writes once, the merge
  // answer a first read keeps (carried by the save after it).
  wikidb_close(wikidb_open(root_.c_str()));
  ASSERT_NE(wikidb_history_page_json(h_, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0), nullptr);
  ASSERT_EQ(wikidb_save_page(h_, "Home", "two\n", nullptr, nullptr), 0) << wikidb_last_error();
  FakeGit fake(kCountingGit);
  struct row {
    const char *call;
    size_t budget;
    std::vector<std::string> gits;
  };
  std::vector<row> rows;
  auto count = [&](const char *call, size_t budget, auto fn) { rows.push_back({call, budget, gits_of(fn)}); };
  wikidb_handle *fresh = nullptr;
  // wikidb_open writes its six settings each time, as it always has; the
  // open with flags reads them first.
  count("open, existing wiki", 6, [&] { wikidb_close(wikidb_open(root_.c_str())); });
  count("open with flags, existing wiki", 1, [&] { fresh = wikidb_open_flags(root_.c_str(), 0); });
  ASSERT_NE(fresh, nullptr);
  count("first history page", 2, [&] {
    EXPECT_NE(wikidb_history_page_json(fresh, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0), nullptr);
  });
  count("recent page", 1, [&] {
    EXPECT_NE(wikidb_recent_page_json(fresh, nullptr, 50, nullptr, nullptr), nullptr);
  });
  count("save", 2, [&] { EXPECT_EQ(wikidb_save_page(fresh, "Home", "three\n", nullptr, nullptr), 0); });
  count("first history page after a save", 2, [&] {
    EXPECT_NE(wikidb_history_page_json(h_, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0), nullptr);
  });
  const char *rev = wikidb_page_revision(fresh, "Home");
  ASSERT_NE(rev, nullptr);
  const std::string expected = rev;
  count("conditional save", 5, [&] {
    EXPECT_EQ(wikidb_save_page_if(fresh, "Home", "four\n", nullptr, nullptr, expected.c_str(), 0), 0)
        << wikidb_last_error();
  });
  count("rename", 7, [&] {
    EXPECT_EQ(wikidb_rename_page(fresh, "Other", "Moved", nullptr, nullptr), 0) << wikidb_last_error();
  });
  count("rollback", 5, [&] { EXPECT_EQ(wikidb_rollback(fresh, "Home", first.c_str(), nullptr), 0); });
  count("list", 1, [&] { EXPECT_NE(wikidb_list_pages_json(fresh, ""), nullptr); });
  wikidb_close(fresh);
  for (const row &r : rows) {
    std::cout << "| " << r.call << " | " << r.gits.size() << " | " << joined(r.gits) << " |\n";
    EXPECT_LE(r.gits.size(), r.budget) << r.call << ": " << joined(r.gits);
  }
}

// The kept answer is git's for whatever the tip is, however it moved: the
// library's commits on either path, a person's merge, a person's commit
// between the library's, a reset to an older commit, and a history page read
// in between (which keeps the tip's answer).
TEST_F(ProcessCount, KeptMergeAnswerIsAlwaysGits) {
  auto truth = [&] { return !git("rev-list --min-parents=2 --max-count=1 HEAD").empty(); };
  auto check = [&](const char *step) {
    const int kept = merge_mark_get(root_.c_str(), head().c_str());
    if (kept >= 0) {
      EXPECT_EQ(kept == 1, truth()) << step;
    }
  };
  auto read = [&] {
    ASSERT_NE(wikidb_history_page_json(h_, "A", nullptr, 5, nullptr, nullptr, nullptr, 0), nullptr)
        << wikidb_last_error();
  };
  ASSERT_EQ(wikidb_save_page(h_, "A", "1\n", nullptr, nullptr), 0);
  read();
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 0) << "a read keeps the tip's answer";
  ASSERT_EQ(wikidb_save_page(h_, "A", "2\n", nullptr, nullptr), 0);
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 0) << "a save carries it";
  ASSERT_EQ(wikidb_save_page_if(h_, "A", "3\n", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 0) << "a conditional save carries it";
  // A person's merge, then library saves on it.
  const std::string base = head();
  std::string branch = git("symbolic-ref --short HEAD");
  while (!branch.empty() && branch.back() == '\n') branch.pop_back();
  git("checkout -q -b side");
  testutil::write_file(root_ + "/pages/A.wiki", "side\n");
  git("commit -q -am side");
  git("checkout -q " + branch);
  git("merge -q --no-edit -s ours side");
  check("after a person's merge");
  ASSERT_EQ(wikidb_save_page(h_, "A", "4\n", nullptr, nullptr), 0);
  check("a save on a person's merge");
  read();
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 1);
  ASSERT_EQ(wikidb_save_page(h_, "A", "5\n", nullptr, nullptr), 0);
  check("a save after the read");
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 1) << "the merge answer carried";
  // Back before the merge: the answer kept for the new tip is never taken.
  git("reset -q --hard " + base);
  check("after a reset");
  ASSERT_EQ(wikidb_save_page(h_, "A", "6\n", nullptr, nullptr), 0);
  check("a save after a reset");
  read();
  check("a read after a reset");
  // A person's commit between the library's: nothing is carried past it.
  testutil::write_file(root_ + "/pages/A.wiki", "person\n");
  git("commit -q -am person");
  ASSERT_EQ(wikidb_save_page(h_, "A", "7\n", nullptr, nullptr), 0);
  check("a save after a person's commit");
  // A damaged or cut file answers nothing, and git is asked again.
  read();
  const std::string mark = root_ + "/.git/wikidb-tip-merges", whole = testutil::read_file(mark);
  for (size_t cut : {size_t(0), size_t(5), whole.size() - 3, whole.size() - 1}) {
    testutil::write_file(mark, whole.substr(0, cut));
    EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), -1) << cut;
  }
  testutil::write_file(mark, whole.substr(0, whole.size() - 2) + "2\n");
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), -1);
  wikidb_handle *other = wikidb_open(root_.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_NE(wikidb_history_page_json(other, "A", nullptr, 5, nullptr, nullptr, nullptr, 0), nullptr);
  wikidb_close(other);
  check("a read after a damaged file");
  EXPECT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 0) << "kept again";
}

// A person's git that moves the branch between the library's look at the tip
// and its own commit: the commit's parent is then not the tip it read, and
// the answer kept for that tip must not be carried to it.
TEST_F(ProcessCount, AnswerIsNotCarriedPastACommitMadeMeanwhile) {
  ASSERT_EQ(wikidb_save_page(h_, "A", "1\n", nullptr, nullptr), 0);
  ASSERT_NE(wikidb_history_page_json(h_, "A", nullptr, 5, nullptr, nullptr, nullptr, 0), nullptr);
  ASSERT_EQ(merge_mark_get(root_.c_str(), head().c_str()), 0);
  // Just before the library's commit, a merge of the tip with a root commit
  // of its own is made and the branch moved to it.
  FakeGit fake(
      "if [ \"$4\" = commit ]; then\n"
      "  t=$(\"$REAL_GIT\" -C \"$3\" rev-parse HEAD^{tree})\n"
      "  o=$(echo other | \"$REAL_GIT\" -C \"$3\" commit-tree \"$t\")\n"
      "  m=$(echo merge | \"$REAL_GIT\" -C \"$3\" commit-tree \"$t\" -p HEAD -p \"$o\")\n"
      "  \"$REAL_GIT\" -C \"$3\" update-ref HEAD \"$m\"\n"
      "fi\n"
      "exec \"$REAL_GIT\" \"$@\"");
  ASSERT_EQ(wikidb_save_page(h_, "A", "2\n", nullptr, nullptr), 0) << wikidb_last_error();
  ASSERT_FALSE(git("rev-list --min-parents=2 --max-count=1 HEAD").empty()) << "the merge is behind";
  EXPECT_NE(merge_mark_get(root_.c_str(), head().c_str()), 0) << "no merge claimed behind a merge";
}

}  // namespace

namespace {

// HEAD read from git's files is git's own answer in every shape the refs
// take, and no answer (git is asked) where the files alone cannot tell.
TEST_F(ProcessCount, HeadFromFilesIsGitsHeadInEveryShape) {
  auto from_files = [&](int *found) {
    char hash[65];
    *found = head_from_files(root_.c_str(), hash);
    return std::string(hash);
  };
  auto expect = [&](const char *shape, bool must_answer) {
    int found = 0;
    const std::string mine = from_files(&found);
    std::string theirs = git("rev-parse -q --verify HEAD");
    while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
    if (found) {
      EXPECT_EQ(mine, theirs) << shape;
    }
    if (must_answer) {
      EXPECT_EQ(found, 1) << shape;
    }
  };
  ASSERT_EQ(wikidb_save_page(h_, "A", "1\n", nullptr, nullptr), 0);
  expect("a loose branch", true);
  git("tag -a -m t v1");
  git("pack-refs --all");
  expect("packed with a peeled tag line", true);
  ASSERT_EQ(wikidb_save_page(h_, "A", "2\n", nullptr, nullptr), 0);
  expect("loose over an older packed value", true);
  std::string branch = git("symbolic-ref --short HEAD");
  while (!branch.empty() && branch.back() == '\n') branch.pop_back();
  git("checkout -q --detach");
  expect("detached", true);
  git("symbolic-ref refs/heads/alias refs/heads/" + branch);
  git("symbolic-ref HEAD refs/heads/alias");
  expect("a symbolic ref of a ref", false);
  git("checkout -q --orphan fresh");
  expect("an unborn branch", false);
  git("checkout -q -f " + branch);
  testutil::sh("mkdir " + testutil::shq(root_ + "/.git/reftable"));
  int found = 0;
  from_files(&found);
  EXPECT_EQ(found, 0) << "the reftable format is git's to read";
}

}  // namespace

namespace {

// The journal's sync runs beside the save's first gits, but the index shows
// the save only once the journal is on the disk: with the sync held back
// 400 ms, the index changes no sooner than that after the save began.
// (A slower machine only makes the change later.)
TEST_F(ProcessCount, IndexShowsASaveOnlyOnceItsJournalIsSynced) {
  ASSERT_EQ(wikidb_save_page(h_, "A", "1\n", nullptr, nullptr), 0);
  const std::string index = root_ + "/.git/index";
  // The thirteen's save (git commit) and the conditional save (update-ref).
  for (const bool conditional : {false, true}) {
    struct stat st;
    ASSERT_EQ(stat(index.c_str(), &st), 0);
    const ino_t before = st.st_ino;
    pagefs_set_sync_delay_ms(400);
    std::atomic<bool> done{false};
    std::atomic<long long> shown_ms{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread watch([&] {
      while (!done) {
        struct stat now;
        if (stat(index.c_str(), &now) == 0 && now.st_ino != before) {
          shown_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           start).count();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const std::string text = conditional ? "3\n" : "2\n";
    const int rc = conditional
                       ? wikidb_save_page_if(h_, "A", text.c_str(), nullptr, nullptr, nullptr, 0)
                       : wikidb_save_page(h_, "A", text.c_str(), nullptr, nullptr);
    done = true;
    watch.join();
    pagefs_set_sync_delay_ms(0);
    ASSERT_EQ(rc, 0) << wikidb_last_error();
    ASSERT_GE(shown_ms.load(), 0) << "the index was replaced";
    EXPECT_GE(shown_ms.load(), 400) << (conditional ? "conditional save" : "save")
                                    << ": the index showed it before its journal was synced";
  }
}

}  // namespace
