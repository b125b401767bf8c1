// A push the server refuses comes back as data: its own code, the refused
// ref and git's reason, and the server's lines cut to a bound; nothing here
// is lost, and the next sync pushes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

TEST(SyncRefusal, HookRefusalsGiveTheRefReasonAndBoundedServerLines) {
  testutil::TempDir tmp;
  const std::string central = tmp / "central.git", root = tmp / "wiki";
  sh("git init -q --bare " + shq(central));
  wikidb_handle *h = wikidb_open(root.c_str());
  ASSERT_NE(h, nullptr) << wikidb_last_error();
  ASSERT_EQ(wikidb_remote_set(h, "origin", central.c_str(), "main"), 0);
  ASSERT_EQ(wikidb_save_page(h, "Home", "one\n", "Alice", nullptr), 0);
  ASSERT_EQ(wikidb_sync(h, "origin", 0), 0) << wikidb_last_error();
  const std::string pushed = trim(git(central, "rev-parse main"));

  // A pre-receive hook that talks a lot (escape codes, tabs, a long line of
  // two-byte characters) and refuses; then an update hook that refuses only
  // the branch, as a protected branch does.
  // The push option set with the sync's settings reaches the server's hook.
  git(central, "config receive.advertisePushOptions true");
  ASSERT_EQ(wikidb_sync_config(h, "push.pushOption", "ci.skip"), 0);
  const std::string hook = central + "/hooks/pre-receive";
  testutil::write_file(hook,
                       "#!/bin/sh\necho \"no pushes today ($GIT_PUSH_OPTION_0)\" >&2\n"
                       "printf '\\033[31mred\\033[0m\\tand tab\\r\\n' >&2\n"
                       "printf x >&2; i=0; while [ $i -lt 200 ]; do printf '\\303\\251'; i=$((i+1)); done >&2\n"
                       "echo >&2\n"
                       "i=0; while [ $i -lt 500 ]; do echo line $i; i=$((i+1)); done >&2\nexit 1\n");
  sh("chmod +x " + shq(hook));
  ASSERT_EQ(wikidb_save_page(h, "Home", "two\n", "Alice", nullptr), 0);
  const std::string mine = trim(git(root, "rev-parse HEAD"));
  EXPECT_EQ(wikidb_sync(h, "origin", 0), -1);
  const std::string msg = wikidb_last_error();
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_REMOTE_REFUSED) << msg;
  EXPECT_EQ(msg.rfind("The remote refused the push of refs/heads/main (pre-receive hook declined)"
                      "\nremote: no pushes today (ci.skip)\nremote: [31mred[0m and tab\nremote: ",
                      0),
            0u)
      << msg;
  size_t lines = 0;
  for (size_t at = msg.find("\nremote: "); at != std::string::npos;
       at = msg.find("\nremote: ", at + 1)) {
    lines++;
    size_t end = msg.find('\n', at + 1);
    EXPECT_LE((end == std::string::npos ? msg.size() : end) - at - 9, 160u) << msg;
  }
  EXPECT_EQ(lines, 16u) << msg;
  EXPECT_EQ(msg.find('\033'), std::string::npos);
  EXPECT_EQ(msg.find('\t'), std::string::npos);
  EXPECT_NE(msg.find("\nremote: line 12"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("line 13"), std::string::npos) << msg;
  // Whole characters only: the message is valid UTF-8 (dump refuses others).
  EXPECT_NO_THROW(json(msg).dump());
  // The same as data in the report: the refused ref, git's reason, the
  // server's lines as the message gives them.
  const char *report = wikidb_sync_report(h);
  ASSERT_NE(report, nullptr);
  const json r = json::parse(report);
  EXPECT_EQ(r["state"], "refused");
  EXPECT_EQ(r["refused"], json::parse(R"([{"ref":"refs/heads/main","reason":"pre-receive hook declined"}])"));
  ASSERT_EQ(r["remote_lines"].size(), 16u);
  std::string joined;
  for (const json &l : r["remote_lines"]) joined += "\nremote: " + l.get<std::string>();
  EXPECT_EQ(msg.substr(msg.find("\nremote: ")), joined);
  EXPECT_EQ(r["remote_lines"][0], "no pushes today (ci.skip)");
  // wikidb_sync_json gives it too, the code beside it.
  const char *again = wikidb_sync_json(h, "origin", 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_REMOTE_REFUSED);
  EXPECT_EQ(json::parse(again)["refused"], r["refused"]);
  // Nothing lost here, nothing taken there; the state shows the refusal.
  EXPECT_EQ(trim(git(root, "rev-parse HEAD")), mine);
  EXPECT_EQ(trim(git(central, "rev-parse main")), pushed);
  const json state = json::parse(wikidb_sync_state_json(h));
  EXPECT_EQ(state["remotes"][0]["last_failure"]["code"], WIKIDB_ERR_REMOTE_REFUSED);
  EXPECT_EQ(state["remotes"][0]["last_failure"]["message"], msg);

  sh("rm " + shq(hook));
  const std::string update = central + "/hooks/update";
  testutil::write_file(update, "#!/bin/sh\n[ \"$1\" = refs/heads/main ] && "
                               "echo \"$1 is protected\" >&2 && exit 1\nexit 0\n");
  sh("chmod +x " + shq(update));
  EXPECT_EQ(wikidb_sync(h, "origin", 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_REMOTE_REFUSED);
  EXPECT_STREQ(wikidb_last_error(),
               "The remote refused the push of refs/heads/main (hook declined)\n"
               "remote: refs/heads/main is protected\n"
               "remote: error: hook declined to update refs/heads/main");

  // Once the server takes it, the next sync pushes what was refused.
  sh("rm " + shq(update));
  ASSERT_EQ(wikidb_sync(h, "origin", 0), 0) << wikidb_last_error();
  const json done = json::parse(wikidb_sync_report(h));
  EXPECT_EQ(done["state"], "pushed");
  EXPECT_EQ(done["refused"], json::array());
  EXPECT_EQ(done["remote_lines"], json::array());
  EXPECT_EQ(trim(git(central, "rev-parse main")), mine);
  wikidb_close(h);
}

}  // namespace
