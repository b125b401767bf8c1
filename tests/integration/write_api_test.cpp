// The write API against real git: conditions, rebuilds on a moved branch,
// the work tree that follows, renames, batches and the reports they leave.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include <unistd.h>

#include "store/journal.h"
#include "wiki_fixture.h"

using nlohmann::json;

namespace {

// Fixture helpers over WikiTest's handle `h_` and repository `root_`. They read a page's revision,
// the handle's last commit, the conflict report and a page's text at HEAD straight from git. Two
// more let a test commit by hand and check that git itself sees a consistent repository.
class WriteApiTest : public WikiTest {
 protected:
  // A null result is recorded as a test failure and mapped to "", so a test comparing with ""
  // passes only when the library itself returned an empty revision.
  std::string rev(const char *title) {
    const char *r = wikidb_page_revision(h_, title);
    EXPECT_NE(r, nullptr) << wikidb_last_error();
    return r ? r : "";
  }
  std::string last() { return wikidb_last_commit(h_); }
  // Parses the conflict report that the handle kept from its latest conditional save or batch
  // commit.
  json report() { return json::parse(wikidb_conflict_json(h_)); }
  std::string at_head(const std::string &title) {
    // The title is shell-quoted because tests use titles with quotes, tabs and control bytes.
    // Git's stderr is discarded, so a path missing at HEAD reads as "".
    return git("show HEAD:" + testutil::shq("pages/" + title + ".wiki") + " 2>/dev/null");
  }
  // A person commits a page by hand with plain git, in the same work tree.
  void person_commits(const std::string &title, const std::string &text) {
    // Written, staged and committed with plain git, so the library only sees the result as a moved
    // HEAD. The `-c` identity keeps the commit independent of any user config.
    testutil::write_file(page_file(title + ".wiki"), text);
    git("add " + testutil::shq("pages/" + title + ".wiki"));
    git("-c user.name=P -c user.email=p@x commit -q -m person");
  }
  void expect_clean_status() {
    // Empty porcelain output means the work tree and index both match HEAD. The fsck exit status
    // goes to `st`, and 0 means the object store is sound.
    EXPECT_EQ(git("status --porcelain"), "");
    int st = 0;
    testutil::git(root_, "fsck --full --no-progress 2>&1", &st);
    EXPECT_EQ(st, 0);
  }
};

TEST_F(WriteApiTest, VersionMacrosAgreeWithLibrary) {
  // Joins the three version macros with dots, e.g. 1, 2 and 3 give "1.2.3", which must equal both
  // the text macro and the runtime string.
  const std::string text = std::to_string(WIKIDB_VERSION_MAJOR) + "." +
                           std::to_string(WIKIDB_VERSION_MINOR) + "." +
                           std::to_string(WIKIDB_VERSION_PATCH);
  EXPECT_EQ(text, WIKIDB_VERSION_TEXT);
  EXPECT_STREQ(wikidb_version(), WIKIDB_VERSION_TEXT);
}

TEST_F(WriteApiTest, RevisionFollowsTheLastChangeOfThePage) {
  // With no commit at all, the revision is an empty string, not null.
  EXPECT_EQ(rev("Home"), "");  // no commit at all yet
  save("Home", "one\n");
  const std::string first = head();
  EXPECT_EQ(rev("Home"), first);
  save("Other", "x\n");
  EXPECT_EQ(rev("Home"), first) << "another page's commit is not this page's revision";
  ASSERT_EQ(wikidb_delete_page(h_, "Home", nullptr, nullptr), 0);
  EXPECT_EQ(rev("Home"), "") << "a deleted page has no revision";
  // An invalid title gives null and an error message, unlike a missing page, which gives "".
  EXPECT_EQ(wikidb_page_revision(h_, "../x"), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid title");
}

TEST_F(WriteApiTest, ConditionalSaveCommitsAndFollowsWorkTree) {
  // An expected revision of "" means the page must not exist yet, which holds on a fresh
  // repository. The author string is split into name and email, as the log check below shows.
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "v1\n", "Ann <ann@x.org>", "first", "", 0), 0)
      << wikidb_last_error();
  const std::string c1 = last();
  EXPECT_EQ(c1, head());
  EXPECT_EQ(rev("Home"), c1);
  EXPECT_EQ(testutil::read_file(page_file("Home.wiki")), "v1\n");
  // `%B` gives "first\n", and `git log` adds a separator newline after it.
  EXPECT_EQ(git("log -1 --format=%an%n%ae%n%B HEAD"), "Ann\nann@x.org\nfirst\n\n");
  expect_clean_status();

  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "v2\n", nullptr, nullptr, c1.c_str(), 0), 0);
  EXPECT_EQ(git("rev-parse HEAD^"), c1 + "\n");
  EXPECT_EQ(git("log -1 --format=%s"), "Update Home\n");
  // An abbreviated revision is accepted; the same text commits nothing.
  const std::string c2 = last();
  // Seven leading characters of `c2` are enough. Since the text is unchanged, no commit is made
  // and `last()` is empty.
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "v2\n", nullptr, nullptr, c2.substr(0, 7).c_str(), 0), 0);
  EXPECT_EQ(last(), "");
  EXPECT_EQ(head(), c2);
  expect_clean_status();
}

TEST_F(WriteApiTest, StaleRevisionConflictsAndWritesNothing) {
  save("Home", "a\nb\nm\nc\n");
  const std::string base = rev("Home");
  save("Home", "a\nB\nm\nc\n");  // someone else's edit
  const std::string current = head();
  const int before = commit_count();
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "a\nb\nm\nC\n", nullptr, nullptr, base.c_str(), 0),
            WIKIDB_CONFLICT);
  EXPECT_EQ(commit_count(), before);
  EXPECT_EQ(last(), "");
  EXPECT_EQ(testutil::read_file(page_file("Home.wiki")), "a\nB\nm\nc\n");
  json r = report();
  EXPECT_FALSE(r["merged"].get<bool>());
  ASSERT_EQ(r["conflicts"].size(), 1u);
  json c = r["conflicts"][0];
  EXPECT_EQ(c["page"], "Home");
  EXPECT_EQ(c["expected"], base);
  EXPECT_EQ(c["current"], current);
  EXPECT_EQ(c["base_text"], "a\nb\nm\nc\n");
  EXPECT_EQ(c["ours"], "a\nb\nm\nC\n");
  EXPECT_EQ(c["theirs"], "a\nB\nm\nc\n");
  EXPECT_EQ(c["merged_text"], "a\nB\nm\nC\n");
  EXPECT_TRUE(c["clean"].get<bool>());
  // "" means the page must not exist.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "x", nullptr, nullptr, "", 0), WIKIDB_CONFLICT);
  // No base text exists for a page that was required to be absent, so `base_text` is JSON null.
  EXPECT_EQ(report()["conflicts"][0]["base_text"], nullptr);
  // A change undone since the expected revision loses nothing: no conflict.
  save("Home", "a\nb\nm\nc\n");
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "after undo\n", nullptr, nullptr, base.c_str(), 0), 0);
  EXPECT_EQ(at_head("Home"), "after undo\n");
  // An expected revision git does not know is stale too.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "x", nullptr, nullptr, "0123456789abcdef", 0),
            WIKIDB_CONFLICT);
}

TEST_F(WriteApiTest, MergeFlagCommitsNonOverlappingEditsOnly) {
  save("Home", "a\nb\nm\nc\n");
  const std::string base = rev("Home");
  save("Home", "a\nB\nm\nc\n");
  const std::string theirs = head();
  // With `WIKIDB_MERGE`, the clean three-way merge is committed on top of the other side's commit,
  // and the work tree follows.
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "a\nb\nm\nC\n", nullptr, nullptr, base.c_str(),
                                WIKIDB_MERGE), 0) << wikidb_last_error();
  EXPECT_TRUE(report()["merged"].get<bool>());
  EXPECT_EQ(at_head("Home"), "a\nB\nm\nC\n");
  EXPECT_EQ(git("rev-parse HEAD^"), theirs + "\n");
  EXPECT_EQ(testutil::read_file(page_file("Home.wiki")), "a\nB\nm\nC\n");
  // Overlapping edits: no commit, markers in the report.
  const std::string now = head();
  // Our X and their B replace the same line, so the merge is not clean. HEAD stays put, and
  // conflict markers appear only in the report.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "a\nX\nm\nC\n", nullptr, nullptr, base.c_str(),
                                WIKIDB_MERGE), WIKIDB_CONFLICT);
  EXPECT_EQ(head(), now);
  json c = report()["conflicts"][0];
  EXPECT_FALSE(c["clean"].get<bool>());
  EXPECT_NE(c["merged_text"].get<std::string>().find("<<<<<<< ours"), std::string::npos);
  expect_clean_status();
}

TEST_F(WriteApiTest, OtherPagesChangingIsNoConflictAndPersonCommitIsKept) {
  save("Home", "h\n");
  const std::string home_rev = rev("Home");
  person_commits("Other", "by hand\n");
  const std::string persons = head();
  // Only the page's own history matters, so a hand commit to another page is no conflict. The new
  // commit takes that hand commit as its parent, which keeps it in history.
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "h2\n", nullptr, nullptr, home_rev.c_str(), 0), 0)
      << wikidb_last_error();
  EXPECT_EQ(git("rev-parse HEAD^"), persons + "\n");
  EXPECT_EQ(at_head("Other"), "by hand\n");
  expect_clean_status();
}

TEST_F(WriteApiTest, HandStagedChangeStaysStagedAndUncommitted) {
  save("Home", "h\n");
  save("Draft", "d\n");
  testutil::write_file(page_file("Draft.wiki"), "staged by hand\n");
  git("add pages/Draft.wiki");
  testutil::write_file(page_file("Loose.wiki"), "untracked\n");
  // A null expected revision saves unconditionally. The index entry staged by hand for Draft stays
  // staged and out of the commit, and the untracked Loose file is left alone.
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "h2\n", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(at_head("Draft"), "d\n");
  EXPECT_EQ(git("diff --cached --name-only"), "pages/Draft.wiki\n");
  EXPECT_EQ(git("status --porcelain -- pages/Home.wiki"), "");
  EXPECT_TRUE(testutil::exists(page_file("Loose.wiki")));
}

TEST_F(WriteApiTest, LastCommitCoversTheThirteenFunctionsWrites) {
  save("Home", "one\n");
  EXPECT_EQ(last(), head());
  // Saving the same text again commits nothing, and `last()` resets to "".
  save("Home", "one\n");
  EXPECT_EQ(last(), "") << "nothing to commit makes no commit";
  ASSERT_EQ(wikidb_rollback(h_, "Home", "HEAD", nullptr), 0);
  EXPECT_EQ(last(), "");
  save("Home", "two\n");
  const std::string second = head();
  // Rolling back to `HEAD^` restores "one\n" in a new commit, so `last()` is a third commit,
  // distinct from `second`.
  ASSERT_EQ(wikidb_rollback(h_, "Home", "HEAD^", nullptr), 0);
  EXPECT_EQ(last(), head());
  EXPECT_NE(last(), second);
  ASSERT_EQ(wikidb_delete_page(h_, "Home", nullptr, nullptr), 0);
  EXPECT_EQ(last(), head());
  // A refused write also clears `last()`.
  EXPECT_EQ(wikidb_save_page(h_, "../bad", "x", nullptr, nullptr), -1);
  EXPECT_EQ(last(), "");
}

TEST_F(WriteApiTest, RenameKeepsTextHistoryAndRecordsTrailer) {
  // The title holds a double quote, a control byte and a tab. These exercise quoting in paths,
  // messages and the trailer.
  const char *odd = "Q\"uo\x01te\tx";
  save("Old", "text\n");
  save("Old", "text 2\n");
  save("Taken", "t\n");
  ASSERT_EQ(wikidb_rename_page(h_, "Old", odd, nullptr, nullptr), 0) << wikidb_last_error();
  EXPECT_EQ(last(), head());
  EXPECT_EQ(at_head(odd), "text 2\n");
  EXPECT_FALSE(testutil::exists(page_file("Old.wiki")));
  EXPECT_EQ(testutil::read_file(page_file(std::string(odd) + ".wiki")), "text 2\n");
  // The trailer names both titles as JSON strings, read back whole.
  std::string trailer = git("log -1 '--format=%(trailers:key=Wikidb-Rename,valueonly)'");
  size_t arrow = trailer.find(" -> ");
  ASSERT_NE(arrow, std::string::npos) << trailer;
  EXPECT_EQ(json::parse(trailer.substr(0, arrow)), "Old");
  EXPECT_EQ(json::parse(trailer.substr(arrow + 4)), odd);
  // `--follow` tracks the file across the rename, so its history lists the rename first, then both
  // saves made under the old title.
  EXPECT_EQ(git("log --follow --format=%s -- " + testutil::shq("pages/" + std::string(odd) + ".wiki")),
            "Rename Old to " + std::string(odd) + "\nUpdate Old\nUpdate Old\n");
  // Refusals: missing source, existing target.
  EXPECT_EQ(wikidb_rename_page(h_, "Old", "New", nullptr, nullptr), -1);
  EXPECT_STREQ(wikidb_last_error(), "Page not found: Old");
  EXPECT_EQ(wikidb_rename_page(h_, "Taken", odd, nullptr, nullptr), -1);
  EXPECT_EQ(std::string(wikidb_last_error()), std::string("Page already exists: ") + odd);
  // A target in a subdirectory is allowed, and the directory is created.
  EXPECT_EQ(wikidb_rename_page(h_, "Taken", "dir/Deep", nullptr, nullptr), 0);
  EXPECT_EQ(at_head("dir/Deep"), "t\n");
  expect_clean_status();
}

// A batch stages saves, deletes and renames, each with its own expected revision. The commit
// checks every stale page before anything is written, reports all of them in staging order, and
// ends the batch whether it committed or not.
TEST_F(WriteApiTest, BatchIsAllOrNothingAndListsEveryStalePage) {
  save("A", "a\n");
  save("B", "b\n");
  const std::string ra = rev("A"), rb = rev("B");
  save("A", "a changed\n");
  save("B", "b changed\n");
  const std::string before = head();
  ASSERT_EQ(wikidb_begin(h_), 0);
  // Only one batch may be open per handle.
  EXPECT_EQ(wikidb_begin(h_), -1);
  ASSERT_EQ(wikidb_stage_save(h_, "A", "mine\n", ra.c_str()), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "C", "new\n", ""), 0);
  ASSERT_EQ(wikidb_stage_delete(h_, "B", rb.c_str()), 0);
  // A bad title is refused when staged, while the batch stays open with its earlier stages.
  EXPECT_EQ(wikidb_stage_save(h_, "..", "x", nullptr), -1);
  EXPECT_EQ(wikidb_commit(h_, nullptr, nullptr, 0), WIKIDB_CONFLICT);
  EXPECT_EQ(head(), before);
  EXPECT_FALSE(testutil::exists(page_file("C.wiki")));
  json r = report();
  ASSERT_EQ(r["conflicts"].size(), 2u);
  EXPECT_EQ(r["conflicts"][0]["page"], "A");
  EXPECT_EQ(r["conflicts"][1]["page"], "B");
  // B was staged as a delete, so there is no "ours" text.
  EXPECT_EQ(r["conflicts"][1]["ours"], nullptr);
  EXPECT_EQ(wikidb_commit(h_, nullptr, nullptr, 0), -1) << "the batch ended";

  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "A", "mine\n", rev("A").c_str()), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "C", "new\n", ""), 0);
  // C is created and renamed within the same batch, so the commit shows only `sub/D` as added,
  // plus a rename trailer.
  ASSERT_EQ(wikidb_stage_rename(h_, "C", "sub/D", nullptr), 0);
  ASSERT_EQ(wikidb_stage_delete(h_, "B", nullptr), 0);
  ASSERT_EQ(wikidb_commit(h_, "Bo <bo@x>", "several", 0), 0) << wikidb_last_error();
  EXPECT_EQ(git("rev-parse HEAD^"), before + "\n");
  EXPECT_EQ(git("show --name-status --format= HEAD"), "M\tpages/A.wiki\nD\tpages/B.wiki\nA\tpages/sub/D.wiki\n");
  EXPECT_NE(git("log -1 --format=%B").find("Wikidb-Rename: \"C\" -> \"sub/D\""), std::string::npos);
  expect_clean_status();

  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "A", "dropped\n", nullptr), 0);
  // Abort drops the staged save. A second abort finds no open batch.
  ASSERT_EQ(wikidb_abort(h_), 0);
  EXPECT_EQ(at_head("A"), "mine\n");
  EXPECT_EQ(wikidb_abort(h_), -1);
  // A batch left open is dropped by close.
  ASSERT_EQ(wikidb_begin(h_), 0);
  // Left open on purpose: the fixture's close must drop it without committing.
  ASSERT_EQ(wikidb_stage_save(h_, "A", "x", nullptr), 0);
}

TEST_F(WriteApiTest, CommitAsKeepsImportedIdentitiesAndDates) {
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "Imported", "old text\n", ""), 0);
  // Author and committer differ, each with its own date. "2001-09-10 12:00:00 -0500" is 17:00 UTC.
  // That is 141200 s after 1000000000 (2001-09-09 01:46:40 UTC), hence raw 1000141200 -0500.
  ASSERT_EQ(wikidb_commit_as(h_, "Orig <orig@old.org>", "@1000000000 +0200", "Mover <m@old.org>",
                             "2001-09-10 12:00:00 -0500", "imported", 0), 0)
      << wikidb_last_error();
  EXPECT_EQ(git("log -1 '--format=%an|%ae|%ad|%cn|%ce|%cd' --date=raw"),
            "Orig|orig@old.org|1000000000 +0200|Mover|m@old.org|1000141200 -0500\n");
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "Imported", "newer\n", nullptr), 0);
  // An unparsable date fails the whole commit with "Invalid date".
  EXPECT_EQ(wikidb_commit_as(h_, "A <a@b>", "not a date at all", nullptr, nullptr, "x", 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid date");
}

// Every date the library takes makes a commit git fsck --strict accepts, as
// either identity's; every other is refused before anything is written.
TEST_F(WriteApiTest, DatesAreCommittedOnlyInFormsFsckAccepts) {
  // Pairs of input date and the raw form git stores. A zoneless ISO time is taken as +0000:
  // 22:13:13 gives 1112911993. Offsets shift the epoch value: -05:00 adds 18000 to give
  // 1112929993, and +05:30 subtracts 19800 to give 1112892193. "-0000" is stored as "+0000".
  const std::pair<const char *, const char *> good[] = {
      {"@1700000000 +0100", "1700000000 +0100"},   {"1700000000 -0000", "1700000000 +0000"},
      {"@0 +0000", "0 +0000"},                     {"@253402300799 +2359", "253402300799 +2359"},
      {"2005-04-07T22:13:13", "1112911993 +0000"}, {"2005-04-07T22:13:13-05:00", "1112929993 -0500"},
      {"2005-04-07 22:13:13 +05:30", "1112892193 +0530"},
      {"Thu, 07 Apr 2005 22:13:13 +0200", "1112904793 +0200"},
  };
  int n = 0;
  for (const auto &[date, raw] : good) {
    // The text differs per date and per role, so each commit has a change to carry.
    const std::string text = "dated " + std::to_string(n++) + "\n";
    for (int role = 0; role < 2; role++) {
      ASSERT_EQ(wikidb_begin(h_), 0);
      ASSERT_EQ(wikidb_stage_save(h_, "Dated", (text + std::to_string(role)).c_str(), nullptr), 0);
      // Role 0 sets only the author date. Role 1 sets a committer identity with the date, leaving
      // the author date unset.
      ASSERT_EQ(wikidb_commit_as(h_, "A <a@b>", role ? nullptr : date, role ? "C <c@d>" : nullptr,
                                 role ? date : nullptr, "x", 0), 0)
          << date << ": " << wikidb_last_error();
      EXPECT_EQ(git(role ? "log -1 --format=%cd --date=raw" : "log -1 --format=%ad --date=raw"),
                std::string(raw) + "\n") << date;
      // `--strict` is checked after every commit. The echo appends git's exit status, so the only
      // passing output is "rc=0".
      EXPECT_EQ(testutil::sh("cd " + testutil::shq(root_) + " && git fsck --strict --no-dangling 2>&1; echo rc=$?"),
                "rc=0\n") << date;
    }
  }
  const std::string head = git("rev-parse HEAD");
  // Refused inputs include offsets with hours of 24 or more, minutes of 60 or more, or the wrong
  // digit count. Also refused are timestamps past the largest accepted one or negative, stray
  // newline, CR, tab or DEL bytes, and words git's own parser might take.
  const char *const bad[] = {
      "@1700000000 +9999", "@1700000000 +0160", "@1700000000 +2400", "@1700000000 +99",
      "@1700000000 +123",  "@99999999999999 +0000", "@253402300800 +0000", "@-5 +0000",
      "@1700000000 +0100\n", "@1700000000\n+0100", "@1700000000 +0100\r", "2005-04-07 22:13:13 +05:60",
      "2005-04-07T22:13:13+25:00", "yesterday", "x\x7f", "@1700000000 \t+0100",
  };
  for (const char *date : bad) {
    for (int role = 0; role < 2; role++) {
      // `begin` succeeds on every pass, so a refused `commit_as` also ends its batch.
      ASSERT_EQ(wikidb_begin(h_), 0);
      ASSERT_EQ(wikidb_stage_save(h_, "Dated", "refused", nullptr), 0);
      EXPECT_EQ(wikidb_commit_as(h_, "A <a@b>", role ? nullptr : date, nullptr, role ? date : nullptr,
                                 "x", 0), -1)
          << date;
      EXPECT_STREQ(wikidb_last_error(), "Invalid date") << date;
    }
  }
  // HEAD is unchanged and the status is clean, so refused dates left neither commits nor files
  // behind.
  EXPECT_EQ(git("rev-parse HEAD"), head) << "nothing committed";
  EXPECT_EQ(git("status --porcelain"), "");
}

TEST_F(WriteApiTest, HostileMessagesAuthorsAndLinksAreHandled) {
  // The message is 100000 bytes ending in a line that starts with "#". It must come back verbatim,
  // with no comment stripping or truncation.
  std::string long_msg(100000, 'm');
  long_msg += "\n\n# not a comment\n";
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "x", "Ann <a@x>", long_msg.c_str(), nullptr, 0), 0);
  EXPECT_EQ(git("log -1 --format=%B"), long_msg + "\n");
  // An author git could not record as given is refused, as save refuses it.
  const std::string before = head();
  // A newline in the author name is refused with no commit, as `save` refuses it.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "y", "Evil\nName <e@x>", nullptr, nullptr, 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid author");
  EXPECT_EQ(head(), before);
  // A link where a page directory should be is never followed.
  testutil::TempDir outside;
  // `pages/linked` is a symlink to a directory outside the repository. Saving through it must
  // fail, write nothing outside, and commit nothing.
  ASSERT_EQ(testutil::sh("ln -s " + testutil::shq(outside.path()) + " " +
                         testutil::shq(root_ + "/pages/linked")), "");
  EXPECT_EQ(wikidb_save_page_if(h_, "linked/P", "x", nullptr, nullptr, nullptr, 0), -1);
  EXPECT_FALSE(testutil::exists(outside / "P.wiki"));
  EXPECT_EQ(head(), before) << "no commit for a page that cannot reach the work tree";
  // A symlinked file as the rename target is likewise refused, and the file it points to is never
  // created.
  ASSERT_EQ(testutil::sh("ln -s " + testutil::shq(outside / "T.wiki") + " " +
                         testutil::shq(root_ + "/pages/Target.wiki")), "");
  EXPECT_EQ(wikidb_rename_page(h_, "Home", "Target", nullptr, nullptr), -1);
  EXPECT_FALSE(testutil::exists(outside / "T.wiki"));
  // A page and a directory of pages cannot share a name.
  save("Box", "b");
  // `Box.wiki` is already a page file, so it cannot also be a directory of pages.
  EXPECT_EQ(wikidb_save_page_if(h_, "Box.wiki/In", "x", nullptr, nullptr, nullptr, 0), -1);
  // "zz" is not hexadecimal, so it is an invalid argument rather than a stale revision.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "x", nullptr, nullptr, "zz", 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid expected revision");
  // Flag value 8 is refused.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "x", nullptr, nullptr, nullptr, 8), -1);
}

TEST_F(WriteApiTest, NoHookRuns) {
  // Both hooks would fail any commit they ran for, so the successful save shows that neither ran.
  testutil::write_file(root_ + "/.git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  testutil::write_file(root_ + "/.git/hooks/commit-msg", "#!/bin/sh\nexit 1\n");
  testutil::sh("chmod +x " + testutil::shq(root_ + "/.git/hooks/pre-commit") + " " +
               testutil::shq(root_ + "/.git/hooks/commit-msg"));
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "x", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(at_head("Home"), "x");
}

TEST_F(WriteApiTest, KilledWriterJournalIsRepairedByTheNextWriter) {
  save("Home", "committed\n");
  // What a writer killed after publishing leaves: HEAD moved on, the file
  // and the index entry still old, and its record naming the page.
  const std::string blob = testutil::sh("printf 'newer\\n' | git -C " + testutil::shq(root_) +
                                        " hash-object -w --stdin");
  git("update-index --cacheinfo 100644," + blob.substr(0, blob.size() - 1) + ",pages/Home.wiki");
  const std::string tree = git("write-tree");
  git("update-index --cacheinfo 100644," + git("rev-parse HEAD:pages/Home.wiki").substr(0, 40) + ",pages/Home.wiki");
  const std::string commit = git("commit-tree -p HEAD -m killed " + tree.substr(0, tree.size() - 1));
  // HEAD moves directly, as a writer killed right after publishing would leave it.
  git("update-ref HEAD " + commit.substr(0, commit.size() - 1));
  const char *paths[] = {"pages/Home.wiki"};
  // A journal record of kind 'T' naming the page stands in for the killed writer's record. The
  // next write must finish its work before its own.
  ASSERT_EQ(journal_begin(h_, 'T', paths, 1), 0);
  ASSERT_EQ(wikidb_save_page_if(h_, "Other", "o\n", nullptr, nullptr, nullptr, 0), 0);
  // The unrelated save brought Home's file in line with HEAD and removed the journal.
  EXPECT_EQ(testutil::read_file(page_file("Home.wiki")), "newer\n");
  EXPECT_FALSE(testutil::exists(root_ + "/.git/wikidb-journal"));
  expect_clean_status();
}

}  // namespace

namespace {

TEST_F(WriteApiTest, LargeTextsAndManyPagesReachGitIntact) {
  // 30000 numbered lines exceed 200000 bytes. With 50 more pages in one batch, this checks that
  // large inputs reach git unchanged.
  std::string big;
  for (int i = 0; i < 30000; i++) big += "line " + std::to_string(i) + "\n";
  ASSERT_GT(big.size(), 200000u);
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "Big", big.c_str(), ""), 0);
  for (int i = 0; i < 50; i++)
    ASSERT_EQ(wikidb_stage_save(h_, ("many/P" + std::to_string(i)).c_str(), "p", nullptr), 0);
  ASSERT_EQ(wikidb_commit(h_, nullptr, nullptr, 0), 0) << wikidb_last_error();
  EXPECT_EQ(at_head("Big"), big);
  // `wc -l` counts one line per tree entry, so 50 means every staged page is in the commit.
  EXPECT_EQ(git("ls-tree --name-only HEAD pages/many/ | wc -l"), "50\n");
  expect_clean_status();
}

}  // namespace

namespace {

// A person's git commit lands after the library built its commit and before
// it publishes it: the compare-and-swap fails and the commit is built again.
class RaceTest : public WriteApiTest {
 protected:
  // Wraps git so that the first `commit-tree` runs normally and is then followed by a person's
  // commit to `page`. This happens after the library built its commit but before it publishes it.
  // The mark file makes this happen only once, so the rebuilt commit is not raced again.
  void person_commits_during_build(const std::string &page) {
    mark_ = tmp_ / "raced";
    script_ = std::make_unique<testutil::FakeGit>(
        "\"$REAL_GIT\" \"$@\"; rc=$?\n"
        "case \" $* \" in *\" commit-tree \"*)\n"
        "  if [ ! -e " + testutil::shq(mark_) + " ]; then\n"
        "    touch " + testutil::shq(mark_) + "\n"
        "    cd " + testutil::shq(root_) + " && printf 'by a person\\n' > " +
        testutil::shq("pages/" + page + ".wiki") + " &&\n"
        "    \"$REAL_GIT\" add " + testutil::shq("pages/" + page + ".wiki") + " >/dev/null 2>&1 &&\n"
        "    \"$REAL_GIT\" -c user.name=P -c user.email=p@x commit -q -m person >/dev/null 2>&1\n"
        "  fi;;\n"
        "esac\n"
        "exit $rc\n");
  }
  std::string mark_;
  std::unique_ptr<testutil::FakeGit> script_;
};

TEST_F(RaceTest, CommitRebuiltOnAPersonsCommitToAnotherPage) {
  save("Home", "h\n");
  const std::string base = head();
  person_commits_during_build("Other");
  ASSERT_EQ(wikidb_save_page_if(h_, "Home", "h2\n", nullptr, nullptr, base.c_str(), 0), 0)
      << wikidb_last_error();
  // Dropping the wrapper restores the real git for the checks below.
  script_.reset();
  ASSERT_TRUE(testutil::exists(mark_)) << "the person's commit never ran";
  // Newest first: the rebuilt "Update Home" sits on the person's commit, which sits on the first
  // save.
  EXPECT_EQ(git("log --format=%s -3"), "Update Home\nperson\nUpdate Home\n");
  EXPECT_EQ(at_head("Other"), "by a person\n");
  EXPECT_EQ(at_head("Home"), "h2\n");
  EXPECT_EQ(last(), head());
  expect_clean_status();
}

TEST_F(RaceTest, PersonsCommitToThePageItselfIsAConflict) {
  save("Home", "h\n");
  const std::string base = head();
  person_commits_during_build("Home");
  // The rebuild finds Home changed by the person since `base`, so the result is a conflict and the
  // person's text stays at HEAD.
  EXPECT_EQ(wikidb_save_page_if(h_, "Home", "mine\n", nullptr, nullptr, base.c_str(), 0),
            WIKIDB_CONFLICT);
  script_.reset();
  EXPECT_EQ(git("log -1 --format=%s"), "person\n");
  EXPECT_EQ(at_head("Home"), "by a person\n");
  json c = report()["conflicts"][0];
  EXPECT_EQ(c["current"], head());
  EXPECT_EQ(c["theirs"], "by a person\n");
  EXPECT_EQ(last(), "");
  expect_clean_status();
}

}  // namespace

namespace {

// The index cannot be written after the commit was published (another git
// holds it, here a git that refuses every update-index after the one that
// shows the commit before it is published): the commit stands, the call
// says so, and the journal's repair brings the page in line at once.
TEST_F(WriteApiTest, PublishedCommitStandsWhenTheIndexCannotFollow) {
  save("Home", "old\n");
  {
    const std::string count = testutil::shq(root_ + "/.git/update-index-count");
    // The wrapper lets the first `update-index` through and touches a counter file. Every later
    // `update-index` exits 128 with "busy", while other commands pass to the real git.
    testutil::FakeGit refuse(
        "for a in \"$@\"; do [ \"$a\" = update-index ] && { [ -e " + count + " ] && { echo busy >&2; exit 128; }; touch " + count + "; }; done\n"
        "exec \"$REAL_GIT\" \"$@\"\n");
    // The call still reports success because the commit was published.
    ASSERT_EQ(wikidb_save_page_if(h_, "Home", "new\n", nullptr, nullptr, nullptr, 0), 0)
        << wikidb_last_error();
  }
  EXPECT_EQ(last(), head());
  EXPECT_EQ(at_head("Home"), "new\n");
  // File and index follow HEAD with no journal left, so the repair ran within the same call.
  EXPECT_EQ(testutil::read_file(page_file("Home.wiki")), "new\n");
  EXPECT_FALSE(testutil::exists(root_ + "/.git/wikidb-journal"));
  expect_clean_status();
}

}  // namespace

// A root named relative to the host's working directory: every kind of
// write (1.0 save and delete, conditional save, batch) works through git's
// index hold, whose private index git must find from the root.
TEST(RelativeRoot, EveryKindOfWriteWorks) {
  testutil::TempDir dir;
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // Moves the process into a fresh directory so that "w" below is a root relative to the current
  // working directory.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  wikidb_handle *h = wikidb_open("w");
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  EXPECT_EQ(wikidb_save_page(h, "A", "one", nullptr, nullptr), 0) << wikidb_last_error();
  const char *rev = wikidb_page_revision(h, "A");
  ASSERT_NE(rev, nullptr) << wikidb_last_error();
  const std::string expected = rev;
  EXPECT_EQ(wikidb_save_page_if(h, "A", "two", nullptr, nullptr, expected.c_str(), 0), 0)
      << wikidb_last_error();
  EXPECT_EQ(wikidb_begin(h), 0);
  EXPECT_EQ(wikidb_stage_save(h, "B", "b", nullptr), 0);
  EXPECT_EQ(wikidb_commit(h, nullptr, nullptr, 0), 0) << wikidb_last_error();
  EXPECT_EQ(wikidb_delete_page(h, "B", nullptr, nullptr), 0) << wikidb_last_error();
  // Closed before the plain git checks, which resolve "w" against the same directory.
  wikidb_close(h);
  EXPECT_EQ(testutil::git("w", "show HEAD:pages/A.wiki"), "two");
  EXPECT_EQ(testutil::git("w", "status --porcelain"), "");
  // Restores the original working directory for later tests.
  ASSERT_EQ(chdir(here), 0);
}
