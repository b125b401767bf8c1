// Conflicts settled by policy, and attached files in a sync: for each
// policy (and none), a page and an attached file changed on both sides; the
// resulting tree, the commit graph, the report and, for a reset, the backup
// ref holding the old tip.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sync_support.h"
#include "testutil.h"
#include "wikidb.h"

using nlohmann::json;
using synctest::trim;
using testutil::git;
using testutil::sh;
using testutil::shq;

namespace {

struct Side {
  std::string root;
  wikidb_handle *h = nullptr;
};

// A central bare repository and two wikis with it as "origin".
void two_sides(const std::string &central, Side *a, Side *b) {
  sh("git init -q --bare " + shq(central));
  for (Side *s : {a, b}) {
    s->h = wikidb_open(s->root.c_str());
    ASSERT_NE(s->h, nullptr) << wikidb_last_error();
    ASSERT_EQ(wikidb_remote_set(s->h, "origin", central.c_str(), "main"), 0);
  }
}

void attach(wikidb_handle *h, const char *name, const std::string &bytes) {
  ASSERT_EQ(wikidb_attach_if(h, "Home", name, bytes.data(), bytes.size(), "Tester", nullptr,
                             nullptr, 0),
            0)
      << wikidb_last_error();
}

std::string at(const std::string &root, const std::string &rev, const std::string &path,
               int *status = nullptr) {
  return git(root, "cat-file blob " + shq(rev + ":" + path) + " 2>/dev/null", status);
}

// Both sides change the page's second line and different lines of one
// attached text file (git alone would merge the file cleanly); the remote
// also attaches a file of its own, with a NUL byte.
TEST(SyncPolicy, EachPolicySettlesAPageAndAFileConflict) {
  const std::string base_file = "l1\nl2\nl3\nl4\n", theirs_file = "L1\nl2\nl3\nl4\n",
                    ours_file = "l1\nl2\nl3\nL4\n", solo(std::string("so\0lo", 5));
  const struct {
    int flags;
    const char *settled;
  } cases[] = {{0, nullptr},
               {WIKIDB_SYNC_KEEP_OURS, "ours"},
               {WIKIDB_SYNC_TAKE_THEIRS, "theirs"},
               {WIKIDB_SYNC_KEEP_BOTH, "both"},
               {WIKIDB_SYNC_RESET, "reset"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settled ? c.settled : "none");
    testutil::TempDir tmp;
    const std::string central = tmp / "central.git";
    Side a{tmp / "a"}, b{tmp / "b"};
    ASSERT_NO_FATAL_FAILURE(two_sides(central, &a, &b));
    ASSERT_EQ(wikidb_save_page(a.h, "Home", "one\ntwo\n", "Alice", nullptr), 0);
    attach(a.h, "notes.txt", base_file);
    ASSERT_EQ(wikidb_sync(a.h, "origin", 0), 0) << wikidb_last_error();
    ASSERT_EQ(wikidb_sync(b.h, "origin", 0), 0) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_page(a.h, "Home", "one\nALICE\n", "Alice", nullptr), 0);
    attach(a.h, "notes.txt", theirs_file);
    attach(a.h, "solo.bin", solo);
    ASSERT_EQ(wikidb_sync(a.h, "origin", 0), 0) << wikidb_last_error();
    ASSERT_EQ(wikidb_save_page(b.h, "Home", "one\nBOB\n", "Bob", nullptr), 0);
    attach(b.h, "notes.txt", ours_file);
    const std::string theirs = trim(git(central, "rev-parse main"));
    const std::string ours = trim(git(b.root, "rev-parse HEAD"));
    const std::string ours_blob = trim(git(b.root, "rev-parse HEAD:files/Home.wiki/notes.txt"));
    const std::string theirs_blob = trim(git(central, "rev-parse main:files/Home.wiki/notes.txt"));

    const int rc = wikidb_sync(b.h, "origin", c.flags);
    ASSERT_NE(rc, -1) << wikidb_last_error();
    const json r = json::parse(wikidb_sync_report(b.h));
    // Both conflicts are listed, whatever settles them.
    ASSERT_EQ(r["conflicts"].size(), 2u) << r.dump();
    const json &page = r["conflicts"][0]["file"].is_null() ? r["conflicts"][0] : r["conflicts"][1];
    const json &file = r["conflicts"][0]["file"].is_null() ? r["conflicts"][1] : r["conflicts"][0];
    EXPECT_EQ(page["page"], "Home");
    EXPECT_EQ(file["page"], "Home");
    EXPECT_EQ(file["file"], "notes.txt");
    EXPECT_EQ(file["path"], "files/Home.wiki/notes.txt");
    EXPECT_EQ(file["ours_blob"], ours_blob);
    EXPECT_EQ(file["theirs_blob"], theirs_blob);
    EXPECT_TRUE(file["merged_text"].is_null() && file["ours_text"].is_null()) << file.dump();
    EXPECT_EQ(page["settled"], c.settled ? json(c.settled) : json());
    EXPECT_EQ(file["settled"], c.settled ? json(c.settled) : json());
    const std::string head = trim(git(b.root, "rev-parse HEAD"));
    const std::string page_now = at(b.root, "HEAD", "pages/Home.wiki");
    const std::string file_now = at(b.root, "HEAD", "files/Home.wiki/notes.txt");
    EXPECT_EQ(testutil::read_file(b.root + "/pages/Home.wiki"), page_now);
    EXPECT_EQ(git(b.root, "status --porcelain"), "");

    if (!c.settled) {
      EXPECT_EQ(rc, WIKIDB_CONFLICT);
      EXPECT_EQ(r["state"], "conflict");
      EXPECT_EQ(head, ours);
      EXPECT_EQ(trim(git(central, "rev-parse main")), theirs);
    } else if (std::string(c.settled) == "reset") {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(r["state"], "reset");
      EXPECT_EQ(head, theirs);
      ASSERT_TRUE(r["backup_ref"].is_string()) << r.dump();
      const std::string backup = r["backup_ref"];
      EXPECT_EQ(backup.rfind("refs/wikidb/backup/origin/", 0), 0u) << backup;
      EXPECT_EQ(trim(git(b.root, "rev-parse " + shq(backup))), ours);
      EXPECT_EQ(trim(git(central, "rev-parse main")), theirs);
      EXPECT_EQ(page_now, "one\nALICE\n");
      EXPECT_EQ(file_now, theirs_file);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(r["state"], "merged");
      EXPECT_TRUE(r["backup_ref"].is_null());
      // A merge commit with both tips as parents, pushed.
      EXPECT_EQ(trim(git(b.root, "rev-parse HEAD^1 HEAD^2")), ours + "\n" + theirs);
      EXPECT_EQ(trim(git(central, "rev-parse main")), head);
      const std::string s = c.settled;
      EXPECT_EQ(page_now, s == "ours"     ? "one\nBOB\n"
                          : s == "theirs" ? "one\nALICE\n"
                                          : "one\n<<<<<<< ours\nBOB\n=======\nALICE\n>>>>>>> theirs\n");
      // Never merged as text: one side's bytes, ours for "both".
      EXPECT_EQ(file_now, s == "theirs" ? theirs_file : ours_file);
    }
    if (c.settled) {
      // The remote's own file traveled, NUL byte and all, and is named.
      EXPECT_EQ(at(b.root, "HEAD", "files/Home.wiki/solo.bin"), solo);
      const json want = {{"page", "Home"}, {"name", "solo.bin"}};
      bool named = false;
      for (const json &f : r["files_changed"]) named = named || f == want;
      EXPECT_TRUE(named) << r.dump();
      EXPECT_EQ(r["unrepresentable"], json::array());
    }
    for (Side *s : {&a, &b}) wikidb_close(s->h);
  }
}

TEST(SyncPolicy, ResetWithOursOrTheirsIsRefused) {
  testutil::TempDir tmp;
  wikidb_handle *h = wikidb_open((tmp / "w").c_str());
  ASSERT_NE(h, nullptr);
  for (int f : {WIKIDB_SYNC_RESET | WIKIDB_SYNC_KEEP_OURS, WIKIDB_SYNC_RESET | WIKIDB_SYNC_TAKE_THEIRS}) {
    EXPECT_EQ(wikidb_sync(h, "origin", f), -1);
    EXPECT_STREQ(wikidb_last_error(), "Invalid flags");
  }
  // A push option is one line of text.
  EXPECT_EQ(wikidb_sync_config(h, "push.pushOption", "ci.skip\nx"), -1);
  EXPECT_EQ(wikidb_sync_config(h, "Push.PushOption", "a\rb"), -1);
  EXPECT_EQ(wikidb_sync_config(h, "push.pushOption", "ci.skip"), 0);
  wikidb_close(h);
}

// A policy's merge stands here even when its push then fails: the report
// still names every page it settled with markers, so that the host can
// clean them, and the next sync pushes the merge.
TEST(SyncPolicy, AMergeWhosePushFailsIsStillReported) {
  testutil::TempDir tmp;
  const std::string central = tmp / "central.git";
  Side a{tmp / "a"}, b{tmp / "b"};
  ASSERT_NO_FATAL_FAILURE(two_sides(central, &a, &b));
  ASSERT_EQ(wikidb_save_page(a.h, "Home", "one\ntwo\n", "Alice", nullptr), 0);
  ASSERT_EQ(wikidb_sync(a.h, "origin", 0), 0) << wikidb_last_error();
  ASSERT_EQ(wikidb_sync(b.h, "origin", 0), 0) << wikidb_last_error();
  ASSERT_EQ(wikidb_save_page(a.h, "Home", "one\nALICE\n", "Alice", nullptr), 0);
  ASSERT_EQ(wikidb_sync(a.h, "origin", 0), 0) << wikidb_last_error();
  ASSERT_EQ(wikidb_save_page(b.h, "Home", "one\nBOB\n", "Bob", nullptr), 0);
  // The server dies while it receives the push.
  const std::string hook = central + "/hooks/pre-receive";
  testutil::write_file(hook, "#!/bin/sh\nkill -9 $PPID\nexit 1\n");
  ASSERT_EQ(chmod(hook.c_str(), 0755), 0);
  const std::string before = trim(git(central, "rev-parse main"));

  ASSERT_EQ(wikidb_sync(b.h, "origin", WIKIDB_SYNC_KEEP_BOTH), -1);
  const std::string error = wikidb_last_error();
  EXPECT_NE(wikidb_error_code(), WIKIDB_OK) << error;
  const char *report = wikidb_sync_report(b.h);
  ASSERT_NE(report, nullptr) << "no report after a published merge; error: " << error;
  const json r = json::parse(report);
  EXPECT_EQ(r["state"], "merged") << r.dump();
  ASSERT_EQ(r["conflicts"].size(), 1u) << r.dump();
  EXPECT_EQ(r["conflicts"][0]["page"], "Home");
  EXPECT_EQ(r["conflicts"][0]["settled"], "both");
  EXPECT_NE(testutil::read_file(b.root + "/pages/Home.wiki").find("<<<<<<< ours"), std::string::npos);
  EXPECT_EQ(trim(git(central, "rev-parse main")), before);

  // A failure that changed nothing here leaves no report.
  ASSERT_EQ(wikidb_remote_set(a.h, "gone", (tmp / "missing.git").c_str(), "main"), 0);
  EXPECT_EQ(wikidb_sync(a.h, "gone", 0), -1);
  EXPECT_EQ(wikidb_sync_report(a.h), nullptr);

  unlink(hook.c_str());
  ASSERT_EQ(wikidb_sync(b.h, "origin", 0), 0) << wikidb_last_error();
  EXPECT_EQ(trim(git(central, "rev-parse main")), trim(git(b.root, "rev-parse HEAD")));
  for (Side *s : {&a, &b}) wikidb_close(s->h);
}

}  // namespace
