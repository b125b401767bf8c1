// The long-lived object reader of WIKIDB_OPEN_BATCH_READS: the same answers
// as a git per read, a helper killed or hung replaced within the call, and
// nothing left running after wikidb_close.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "git/cat_batch.h"
#include "store/handle.h"
#include "testutil.h"
#include "wikidb.h"

using testutil::FakeGit;

namespace {

// Whether pid names a process that has not ended (a zombie has).
bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Whether pid ends within a few seconds (a killed process may take a moment
// to be seen as ended).
bool ends(long pid) {
  for (int i = 0; i < 500 && alive(pid); i++) usleep(10000);
  return !alive(pid);
}

class BatchReads : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "wiki";
    plain_ = wikidb_open(root_.c_str());
    ASSERT_NE(plain_, nullptr) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_page(plain_, "Home", "one\n", nullptr, nullptr), 0);
    ASSERT_EQ(wikidb_save_page(plain_, "Dir/Sub", "sub\n", nullptr, nullptr), 0);
    ASSERT_EQ(wikidb_save_page(plain_, "Home", std::string(200000, 'x').c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(wikidb_save_page(plain_, "Empty", "", nullptr, nullptr), 0);
    commits_ = testutil::git(root_, "rev-list HEAD");
    batch_ = wikidb_open_flags(root_.c_str(), WIKIDB_OPEN_BATCH_READS);
    ASSERT_NE(batch_, nullptr) << wikidb_last_error();
  }
  void TearDown() override {
    wikidb_close(batch_);
    wikidb_close(plain_);
    cat_batch_set_wait_ms(5000);
  }
  std::vector<std::string> commits() const {
    std::vector<std::string> v;
    for (size_t at = 0; at + 40 <= commits_.size(); at += 41) v.push_back(commits_.substr(at, 40));
    return v;
  }
  // The answer of a read: its text, or its failure's code and message.
  static std::string answer(wikidb_handle *h, const char *title, const std::string &rev) {
    const char *text = wikidb_get_revision(h, title, rev.c_str());
    if (text) return "text:" + std::string(text);
    return "error " + std::to_string(wikidb_error_code()) + ": " + wikidb_last_error();
  }

  testutil::TempDir tmp_;
  std::string root_, commits_;
  wikidb_handle *plain_ = nullptr, *batch_ = nullptr;
};

// Every kind of read gives what a git per read gives: each page at each
// commit (present, absent, empty, 200 KB), an unknown commit,
// a short hash and a ref name (read by git itself), a name with a line feed.
TEST_F(BatchReads, AnswersAreThoseOfAGitPerRead) {
  std::vector<std::string> revs = commits();
  ASSERT_EQ(revs.size(), 4u);
  revs.push_back(revs[0].substr(0, 10));
  revs.push_back("HEAD~1");
  revs.push_back(std::string(40, '0'));
  revs.push_back("deadbeef\nHEAD");
  const unsigned long starts = cat_batch_starts();
  for (const std::string &rev : revs)
    for (const char *title : {"Home", "Dir/Sub", "Empty", "Dir", "Missing"})
      EXPECT_EQ(answer(batch_, title, rev), answer(plain_, title, rev)) << title << " at " << rev;
  // Blobs by id: each page's blob at each commit, a tree, and none.
  std::vector<std::string> ids = {std::string(40, 'a')};
  for (const std::string &rev : commits())
    for (const char *path : {"pages/Home.wiki", "pages/Empty.wiki", "pages"}) {
      std::string id = testutil::git(root_, "rev-parse -q --verify " + rev + ":" + path + " 2>/dev/null");
      if (id.size() > 40) ids.push_back(id.substr(0, 40));
    }
  for (const std::string &id : ids) {
    size_t a = 0, b = 0;
    const char *x = wikidb_read_blob(batch_, id.c_str(), &a);
    const std::string mine = x ? std::string(x, a) : std::string("error: ") + wikidb_last_error();
    const char *y = wikidb_read_blob(plain_, id.c_str(), &b);
    const std::string theirs = y ? std::string(y, b) : std::string("error: ") + wikidb_last_error();
    EXPECT_EQ(mine, theirs) << id;
  }
  EXPECT_EQ(cat_batch_starts(), starts + 1) << "one helper answered every read";
  EXPECT_NE(batch_->objects, nullptr);
  EXPECT_EQ(plain_->objects, nullptr) << "no helper without the flag";
}

// A helper killed between calls is replaced, and close leaves nothing.
TEST_F(BatchReads, KilledHelperIsReplacedAndCloseEndsIt) {
  const std::string rev = commits()[0];
  const std::string want = answer(plain_, "Home", rev);
  EXPECT_EQ(answer(batch_, "Home", rev), want);
  const long first = cat_batch_pid(batch_->objects);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(alive(first));
  kill((pid_t)first, SIGKILL);
  EXPECT_EQ(answer(batch_, "Home", rev), want);
  const long second = cat_batch_pid(batch_->objects);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(testutil::exists("/proc/" + std::to_string(first))) << "the dead helper was reaped";
  wikidb_close(batch_);
  batch_ = nullptr;
  // Ended and reaped by the close itself: not even a zombie is left.
  EXPECT_FALSE(testutil::exists("/proc/" + std::to_string(second))) << "close ended the helper";
}

// A helper that never answers (a git whose cat-file hangs) costs the bound
// twice, then the read is git's own: the right answer, and neither hung
// helper nor anything it started is left.
TEST_F(BatchReads, HungHelperIsBoundedAndEnded) {
  const std::string rev = commits()[1];
  const std::string want = answer(plain_, "Home", rev);
  const std::string pids = tmp_ / "pids";
  FakeGit fake("if [ \"$4\" = cat-file ] && [ \"$5\" = --batch ]; then\n"
               "  sleep 60 & echo $! >> " + testutil::shq(pids) + "\n"
               "  echo $$ >> " + testutil::shq(pids) + "\n  wait\nfi\n"
               "exec \"$REAL_GIT\" \"$@\"");
  cat_batch_set_wait_ms(300);
  const unsigned long starts = cat_batch_starts();
  EXPECT_EQ(answer(batch_, "Home", rev), want);
  EXPECT_EQ(cat_batch_starts(), starts + 2) << "started, then started again once";
  EXPECT_EQ(batch_->objects, nullptr) << "no hung helper kept";
  std::ifstream in(pids);
  int seen = 0;
  for (long pid; in >> pid; seen++) EXPECT_TRUE(ends(pid)) << pid;
  EXPECT_EQ(seen, 4) << "each helper and its child were logged";
}

TEST_F(BatchReads, UnknownFlagsOpenNothing) {
  const std::string other = tmp_ / "other";
  EXPECT_EQ(wikidb_open_flags(other.c_str(), WIKIDB_MERGE), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid flags");
  EXPECT_FALSE(testutil::exists(other));
  wikidb_handle *h = wikidb_open_flags(other.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(h->batch_reads);
  wikidb_close(h);
}

}  // namespace
