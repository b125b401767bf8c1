// The sync state a host shows: successes, failures counted and reset,
// across close and open, per remote, and a damaged file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <time.h>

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

json state(wikidb_handle *h) {
  const char *s = wikidb_sync_state_json(h);
  EXPECT_NE(s, nullptr) << wikidb_last_error();
  return s ? json::parse(s) : json();
}

json remote_state(wikidb_handle *h, const std::string &name) {
  const json all = state(h);
  for (const json &r : all["remotes"])
    if (r["name"] == name) return r;
  return json();
}

// A success records when and at which commit and zeroes the count; each
// failure (unreachable remote, conflict) records its code and message and
// counts; all of it survives close and open, is kept per remote, never
// shows in the work tree or a commit, and a damaged file starts afresh.
TEST(SyncState, SuccessFailuresAndResetAcrossCloseAndOpen) {
  testutil::TempDir tmp;
  const std::string central = tmp / "central.git", root = tmp / "wiki";
  sh("git init -q --bare " + shq(central));
  wikidb_handle *h = wikidb_open(root.c_str());
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  EXPECT_EQ(state(h), json::parse(R"({"remotes":[]})"));
  ASSERT_EQ(wikidb_remote_set(h, "origin", central.c_str(), "main"), 0);
  ASSERT_EQ(wikidb_remote_set(h, "backup", (tmp / "nowhere.git").c_str(), "main"), 0);
  ASSERT_EQ(wikidb_save_page(h, "Home", "one\n", "Alice", nullptr), 0);
  const long long t0 = (long long)time(nullptr);
  ASSERT_EQ(wikidb_sync(h, "origin", 0), 0) << wikidb_last_error();
  const std::string first = trim(git(root, "rev-parse HEAD"));
  json o = remote_state(h, "origin");
  EXPECT_EQ(o["last_success"]["commit"], first);
  EXPECT_GE(o["last_success"]["timestamp"].get<long long>(), t0);
  EXPECT_LE(o["last_success"]["timestamp"].get<long long>(), (long long)time(nullptr));
  EXPECT_EQ(o["last_failure"], nullptr);
  EXPECT_EQ(o["failures_since_success"], 0);

  // Two failures of origin (its repository gone), one of backup.
  sh("mv " + shq(central) + " " + shq(tmp / "away.git"));
  std::string message;
  int code = 0;
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(wikidb_sync(h, "origin", 0), -1);
    message = wikidb_last_error();
    code = wikidb_error_code();
  }
  EXPECT_EQ(wikidb_sync(h, "backup", 0), -1);
  // The call's own failures are not the remote's.
  EXPECT_EQ(wikidb_sync(h, "origin", -1), -1);
  EXPECT_EQ(wikidb_sync(h, "absent", 0), -1);
  wikidb_close(h);

  h = wikidb_open(root.c_str());
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  json all = state(h);
  ASSERT_EQ(all["remotes"].size(), 2u) << all;
  EXPECT_EQ(all["remotes"][0]["name"], "backup");
  EXPECT_EQ(all["remotes"][0]["failures_since_success"], 1);
  EXPECT_EQ(all["remotes"][0]["last_success"], nullptr);
  o = all["remotes"][1];
  EXPECT_EQ(o["failures_since_success"], 2);
  EXPECT_EQ(o["last_success"]["commit"], first);
  EXPECT_EQ(o["last_failure"]["code"], code);
  EXPECT_EQ(o["last_failure"]["message"], message);
  EXPECT_GE(o["last_failure"]["timestamp"], o["last_success"]["timestamp"]);
  const std::string date = o["last_failure"]["date"];
  EXPECT_EQ(date.size(), 20u) << date;
  EXPECT_EQ(trim(sh("date -u -d @" + std::to_string(o["last_failure"]["timestamp"].get<long long>()) +
                    " +%Y-%m-%dT%H:%M:%SZ")),
            date);

  // A conflict is a failure too; then a success zeroes the count and keeps
  // the last failure to show.
  sh("mv " + shq(tmp / "away.git") + " " + shq(central));
  sh("git clone -q -b main " + shq(central) + " " + shq(tmp / "other") + " && cd " + shq(tmp / "other") +
     " && printf 'theirs\\n' > pages/Home.wiki && git -c user.name=B -c user.email=b@x commit -qam "
     "b && git push -q origin HEAD:main");
  ASSERT_EQ(wikidb_save_page(h, "Home", "mine\n", "Alice", nullptr), 0);
  EXPECT_EQ(wikidb_sync(h, "origin", 0), WIKIDB_CONFLICT);
  o = remote_state(h, "origin");
  EXPECT_EQ(o["failures_since_success"], 3);
  EXPECT_EQ(o["last_failure"]["code"], WIKIDB_ERR_CONFLICT);
  ASSERT_EQ(wikidb_sync_resolve(h, "origin", "Home", "both\n", "Alice", nullptr), 0);
  ASSERT_EQ(wikidb_sync(h, "origin", 0), 0) << wikidb_last_error();
  o = remote_state(h, "origin");
  EXPECT_EQ(o["failures_since_success"], 0);
  EXPECT_EQ(o["last_success"]["commit"], trim(git(root, "rev-parse HEAD")));
  EXPECT_NE(o["last_success"]["commit"], first);
  EXPECT_EQ(o["last_failure"]["code"], WIKIDB_ERR_CONFLICT);
  EXPECT_EQ(remote_state(h, "backup")["failures_since_success"], 1);
  EXPECT_EQ(git(root, "status --porcelain --ignored"), "");
  EXPECT_EQ(git(root, "log --all --format=%H -- .git ':(glob)**/*state*'"), "");

  // A damaged file reads as no state, and the next sync writes it afresh.
  for (const std::string &junk : {std::string("garbage"), std::string("origin\0x\0\0\0\0\0\0", 14),
                                  std::string("zz\0\0\0\0\0\0\0aa\0\0\0\0\0\0\0", 18)}) {
    testutil::write_file(root + "/.git/wikidb-sync-state", junk);
    EXPECT_EQ(state(h), json::parse(R"({"remotes":[]})")) << junk;
  }
  ASSERT_EQ(wikidb_sync(h, "origin", 0), 0) << wikidb_last_error();
  EXPECT_EQ(state(h)["remotes"].size(), 1u);
  EXPECT_EQ(remote_state(h, "origin")["failures_since_success"], 0);
  EXPECT_EQ(wikidb_sync_state_json(nullptr), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid handle");
  wikidb_close(h);
}

}  // namespace
