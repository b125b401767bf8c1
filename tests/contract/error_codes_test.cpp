// Error codes through the public API: each kind of failure, provoked for
// real, carries its code beside its unchanged message, under a German
// locale too, so that no code depends on git's wording.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/error.h"
#include "frame/error_catalogue.h"
#include "../integration/wiki_fixture.h"

using testutil::FakeGit;
using testutil::NoGit;
using testutil::ScopedEnv;

namespace {

struct Provoked {
  const char *what;
  std::function<bool()> failed;  // true when the call reported failure
  int code;
  const char *message_start;     // the message's fixed beginning
};

class ErrorCodes : public WikiTest {
 protected:
  void SetUp() override {
    WikiTest::SetUp();
    save("P", "one\n");
    save("P", "two\n");
  }
  void expect_all(const std::vector<Provoked> &cases) {
    for (const Provoked &c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(c.failed()) << "did not fail";
      const std::string message = wikidb_last_error();
      EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
      EXPECT_EQ(wikidb_error_code(), c.code) << message;
      // Reading the code changes neither the code nor the message.
      EXPECT_EQ(wikidb_error_code(), c.code);
      EXPECT_EQ(message, wikidb_last_error());
    }
  }
};

const char kUnknownHash[] = "0123456789abcdef0123456789abcdef01234567";

}  // namespace

// What the caller named is missing: NOT_FOUND whether the library or git
// found it out, and git's words are those of the host's language.
TEST_F(ErrorCodes, MissingThingsAreNotFoundInAnyLanguage) {
  for (const char *lang : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(lang);
    ScopedEnv l1("LANG", lang), l2("LC_ALL", lang), l3("LANGUAGE", "de");
    expect_all({
        {"page", [&] { return !wikidb_get_page(h_, "Nope"); }, WIKIDB_ERR_NOT_FOUND, "Page not found: Nope"},
        {"revision of a page, unknown name", [&] { return !wikidb_get_revision(h_, "P", "nosuchrev"); },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"revision of a page, unknown hash", [&] { return !wikidb_get_revision(h_, "P", kUnknownHash); },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"revision of a page it lacks", [&] { return !wikidb_get_revision(h_, "Nope", "HEAD"); },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"revision before the page's first", [&] { return !wikidb_get_revision(h_, "P", "HEAD~2"); },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"rollback to an unknown revision", [&] { return wikidb_rollback(h_, "P", "nosuchrev", nullptr) == -1; },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"rollback to an unknown hash", [&] { return wikidb_rollback(h_, "P", kUnknownHash, nullptr) == -1; },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"rollback of a page the revision lacks", [&] { return wikidb_rollback(h_, "Nope", "HEAD", nullptr) == -1; },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"blame of an unknown revision", [&] { return !wikidb_blame_json(h_, "P", "nosuchrev"); },
         WIKIDB_ERR_NOT_FOUND, "Unknown revision: nosuchrev"},
        {"blame of a page the revision lacks", [&] { return !wikidb_blame_json(h_, "Nope", "HEAD"); },
         WIKIDB_ERR_NOT_FOUND, "git command failed (exit code 128): "},
        {"rename of a missing page", [&] { return wikidb_rename_page(h_, "Nope", "Q", nullptr, nullptr) == -1; },
         WIKIDB_ERR_NOT_FOUND, "Page not found: Nope"},
        {"sync with an unknown remote", [&] { return wikidb_sync(h_, "nowhere", 0) == -1; },
         WIKIDB_ERR_NOT_FOUND, "Unknown remote: nowhere"},
    });
  }
}

// A git failure that is not a missing thing stays a git failure: the
// check for a missing object must not claim every failure.
TEST_F(ErrorCodes, OtherGitFailuresStayGitFailures) {
  FakeGit fake("case \"$*\" in *show*) echo 'fatal: disk on fire' >&2; exit 128;; esac\n"
               "exec \"$REAL_GIT\" \"$@\"\n");
  expect_all({{"show fails, the object exists", [&] { return !wikidb_get_revision(h_, "P", "HEAD"); },
               WIKIDB_ERR_GIT, "git command failed (exit code 128): fatal: disk on fire"}});
}

TEST_F(ErrorCodes, EachKindOfRefusalHasItsCode) {
  std::string long_query;
  for (int i = 0; i < 33; i++) long_query += "w ";
  ASSERT_EQ(wikidb_save_page(h_, "Taken", "x", nullptr, nullptr), 0);
  testutil::sh("mkdir -p " + testutil::shq(page_file("Dir.wiki")));
  expect_all({
      {"no handle", [] { return wikidb_save_page(nullptr, "P", "x", nullptr, nullptr) == -1; },
       WIKIDB_ERR_INVALID, "Invalid handle"},
      // Functions added after 1.0 fail as NULL, never as a text that
      // looks like an answer.
      {"last commit, no handle", [] { return !wikidb_last_commit(nullptr); }, WIKIDB_ERR_INVALID,
       "Invalid handle"},
      {"conflict report, no handle", [] { return !wikidb_conflict_json(nullptr); },
       WIKIDB_ERR_INVALID, "Invalid handle"},
      {"1.0 title", [&] { return wikidb_delete_page(h_, "../x", nullptr, nullptr) == -1; },
       WIKIDB_ERR_INVALID, "Invalid parameters to wikidb_delete_page"},
      {"1.1 title", [&] { return !wikidb_page_revision(h_, "a/../b"); }, WIKIDB_ERR_INVALID, "Invalid title"},
      {"author", [&] { return wikidb_save_page(h_, "P", "x", "a\nb", nullptr) == -1; },
       WIKIDB_ERR_INVALID, "Invalid author"},
      {"write flags", [&] { return wikidb_save_page_if(h_, "P", "x", nullptr, nullptr, nullptr, WIKIDB_FOLLOW) == -1; },
       WIKIDB_ERR_INVALID, "Invalid flags"},
      {"history flags", [&] { return !wikidb_history_page_json(h_, "P", nullptr, 0, nullptr, nullptr, nullptr, WIKIDB_MERGE); },
       WIKIDB_ERR_INVALID, "Invalid flags"},
      {"search flags", [&] { return !wikidb_search_json(h_, "two", 0, WIKIDB_FOLLOW); },
       WIKIDB_ERR_INVALID, "Invalid flags"},
      {"sync flags", [&] { return wikidb_sync(h_, nullptr, WIKIDB_SEARCH_WORDS) == -1; },
       WIKIDB_ERR_INVALID, "Invalid flags"},
      {"batch order", [&] { return wikidb_stage_delete(h_, "P", nullptr) == -1; },
       WIKIDB_ERR_INVALID, "No batch begun on this handle"},
      {"search words", [&] { return !wikidb_search_json(h_, long_query.c_str(), 0, 0); },
       WIKIDB_ERR_LIMIT, "Too many search words (at most 32)"},
      {"rename onto a page", [&] { return wikidb_rename_page(h_, "P", "Taken", nullptr, nullptr) == -1; },
       WIKIDB_ERR_CONFLICT, "Page already exists: Taken"},
      {"page file is a directory", [&] { return wikidb_save_page(h_, "Dir", "x", nullptr, nullptr) == -1; },
       WIKIDB_ERR_IO, "Failed to open file for writing: "},
  });
  git("checkout -q --detach HEAD");
  expect_all({{"detached HEAD", [&] { return wikidb_save_page(h_, "P", "x", nullptr, nullptr) == -1; },
               WIKIDB_ERR_REPO_STATE, "Wiki repository has a detached HEAD"}});
}

TEST_F(ErrorCodes, GitThatCannotStartOrFails) {
  {
    NoGit none;
    expect_all({{"no git on PATH", [&] { return wikidb_save_page(h_, "P", "x", nullptr, nullptr) == -1; },
                 WIKIDB_ERR_GIT_MISSING, ""}});
  }
  FakeGit fake("echo 'fatal: no' >&2; exit 3\n");
  expect_all({{"git fails", [&] { return wikidb_save_page(h_, "P", "x", nullptr, nullptr) == -1; },
               WIKIDB_ERR_GIT, "git command failed (exit code 3): fatal: no"}});
}

// Success leaves no code; a message kept across a helper's git run keeps
// its code too; version number and text agree.
TEST_F(ErrorCodes, SlotRulesHoldForTheCode) {
  ASSERT_EQ(wikidb_rename_page(h_, "Nope", "Q", nullptr, nullptr), -1);
  ASSERT_NE(wikidb_error_code(), WIKIDB_OK);
  EXPECT_NE(wikidb_get_page(h_, "P"), nullptr);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_OK);
  EXPECT_STREQ(wikidb_last_error(), "");

  set_error_code(WIKIDB_ERR_NETWORK, "%s", "anything");
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  set_error("Invalid title");
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
  restore_error(saved);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NETWORK);
  EXPECT_STREQ(wikidb_last_error(), "anything");
  clear_error();
  retag_error(WIKIDB_ERR_NOT_FOUND);  // nothing to tag in an empty slot
  EXPECT_EQ(wikidb_error_code(), WIKIDB_OK);

  const int n = wikidb_version_number();
  EXPECT_EQ(n, WIKIDB_VERSION_NUMBER);
  EXPECT_EQ(std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." +
                std::to_string(n % 100),
            wikidb_version());
}

// Every catalogued format gives its own code, whatever the arguments; a
// format the catalogue lacks gives WIKIDB_ERR_OTHER, never 0.
TEST(ErrorCatalogue, LookupIsByFormat) {
  size_t n = 0;
  const error_entry *table = error_catalogue(&n);
  ASSERT_GT(n, 50u);
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(table[i].format);
    EXPECT_EQ(error_catalogue_code(table[i].format), table[i].code);
    EXPECT_GT(table[i].code, WIKIDB_OK);
    EXPECT_LT(table[i].code, WIKIDB_ERR_OTHER);
  }
  char fmt[] = "Not a message of the library";
  set_error(fmt);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_OTHER);
  clear_error();
}

// The remote: not reachable is NETWORK, a push its hook refuses is
// REMOTE_REFUSED (naming the refused ref); both work in any language.
TEST_F(ErrorCodes, SyncTellsTheNetworkFromTheRemotesRefusal) {
  ScopedEnv l1("LANG", "de_DE.UTF-8"), l2("LC_ALL", "de_DE.UTF-8");
  const std::string central = tmp_ / "central.git";
  ASSERT_EQ(wikidb_remote_set(h_, "gone", (tmp_ / "nothing-here").c_str(), nullptr), 0);
  testutil::sh("git init -q --bare " + testutil::shq(central));
  testutil::write_file(central + "/hooks/pre-receive", "#!/bin/sh\necho nein >&2\nexit 1\n");
  testutil::sh("chmod +x " + testutil::shq(central + "/hooks/pre-receive"));
  ASSERT_EQ(wikidb_remote_set(h_, "origin", central.c_str(), nullptr), 0);
  expect_all({
      {"remote missing", [&] { return wikidb_sync(h_, "gone", 0) == -1; }, WIKIDB_ERR_NETWORK,
       "git command failed (exit code 128): "},
      {"push refused", [&] { return wikidb_sync(h_, "origin", 0) == -1; },
       WIKIDB_ERR_REMOTE_REFUSED, "The remote refused the push of refs/heads/"},
  });
}
