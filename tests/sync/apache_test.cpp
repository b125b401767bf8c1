// Sync through Debian's apache2 serving git http-backend with basic
// authentication, over HTTP and HTTPS: the credentials reach git through the
// handle only, and a wrong password changes nothing and shows nowhere.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "apache_support.h"
#include "sync_support.h"
#include "testutil.h"
#include "wikidb.h"

using nlohmann::json;
using synctest::trim;
using testutil::git;
using testutil::sh;
using testutil::shq;

namespace {

// Sets a variable of the process for one scope, as a host's environment
// would hold it, and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char *name_;
  bool had_;
  std::string old_;
};

const char kUser[] = "wikiuser";
const char kPassword[] = "pa55-W0rd;x";

std::string basic(const std::string &user, const std::string &password) {
  return "Authorization: Basic " + trim(sh("printf %s " + shq(user + ":" + password) + " | base64 -w0"));
}

class ApacheSyncTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (wikidb_handle *h : wikis_) wikidb_close(h);
  }
  wikidb_handle *wiki(const std::string &name, const std::string &url, const std::string &header) {
    const std::string root = tmp_ / name;
    wikidb_handle *h = wikidb_open(root.c_str());
    EXPECT_NE(h, nullptr) << wikidb_last_error();
    if (!h) return nullptr;
    wikis_.push_back(h);
    roots_.push_back(root);
    EXPECT_EQ(wikidb_remote_set(h, "origin", url.c_str(), "main"), 0) << wikidb_last_error();
    if (!header.empty()) {
      EXPECT_EQ(wikidb_sync_config(h, "http.extraHeader", header.c_str()), 0) << wikidb_last_error();
    }
    return h;
  }
  std::string root_of(wikidb_handle *h) {
    for (size_t i = 0; i < wikis_.size(); i++)
      if (wikis_[i] == h) return roots_[i];
    return "";
  }
  json sync(wikidb_handle *h, int want = 0) {
    EXPECT_EQ(wikidb_sync(h, "origin", 0), want) << wikidb_last_error();
    const char *r = wikidb_sync_report(h);
    return r ? json::parse(r) : json();
  }
  void save(wikidb_handle *h, const char *title, const char *text) {
    ASSERT_EQ(wikidb_save_page(h, title, text, "Alice <alice@example.org>", nullptr), 0)
        << wikidb_last_error();
  }
  std::string head(wikidb_handle *h) { return trim(git(root_of(h), "rev-parse HEAD")); }
  std::string tip(const std::string &repo) {
    return trim(git(repo, "rev-parse -q --verify refs/heads/main"));
  }
  // The password, in clear or as its header, is nowhere in text.
  static void expect_no_secret(const std::string &text, const std::string &where) {
    for (const std::string &s : {std::string(kPassword), basic(kUser, kPassword).substr(21),
                                 basic(kUser, "wrong-pass").substr(21), std::string("wrong-pass")})
      EXPECT_EQ(text.find(s), std::string::npos) << where << ": " << text;
  }
  void expect_untouched_config(wikidb_handle *h) {
    const std::string root = root_of(h);
    expect_no_secret(testutil::read_file(root + "/.git/config"), ".git/config");
    EXPECT_EQ(git(root, "config --local --get-regexp 'extraheader|sslcainfo|credential'"), "");
    EXPECT_EQ(git(root, "status --porcelain"), "");
  }

  testutil::TempDir tmp_;
  std::vector<wikidb_handle *> wikis_;
  std::vector<std::string> roots_;
};

// Push, fast-forward, merge and conflict through apache with basic
// authentication given as the handle's http.extraHeader; a wrong password
// and none at all fail with the network code, change nothing here or there,
// and the password appears in no message, report or configuration.
TEST_F(ApacheSyncTest, BasicAuthOverHttpAndHttps) {
  // The server's CGIs may run as another user (www-data, under root): they
  // pass through the test's directory.
  sh("chmod 0711 " + shq(tmp_.path()));
  synctest::ApacheServer server(tmp_ / "apache");
  const std::string why = server.unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (!server.start(kUser, kPassword))
    GTEST_SKIP() << "apache2 did not listen on 127.0.0.1: " << server.error_log();
  const std::string central = server.make_repo("central.git");
  const std::string url = server.url("central.git"), good = basic(kUser, kPassword);
  wikidb_handle *a = wiki("a", url, good), *b = wiki("b", url, good);
  save(a, "Home", "one\ntwo\n");
  EXPECT_EQ(sync(a)["state"], "pushed");
  EXPECT_EQ(tip(central), head(a));
  EXPECT_EQ(sync(b)["state"], "fast_forward");
  save(a, "Home", "one\ntwo\nA\n");
  save(b, "Other", "b\n");
  EXPECT_EQ(sync(a)["state"], "pushed");
  EXPECT_EQ(sync(b)["state"], "merged");
  EXPECT_EQ(tip(central), head(b));
  EXPECT_EQ(sync(a)["state"], "fast_forward");
  EXPECT_EQ(testutil::read_file(root_of(a) + "/pages/Other.wiki"), "b\n");
  save(a, "Other", "A\n");
  save(b, "Other", "B\n");
  EXPECT_EQ(sync(b)["state"], "pushed");
  json r = sync(a, WIKIDB_CONFLICT);
  ASSERT_EQ(r["conflicts"].size(), 1u);
  EXPECT_EQ(r["conflicts"][0]["page"], "Other");

  // A wrong password, and no credentials at all: nothing waits for a
  // prompt, nothing moves, and the secret shows nowhere.
  const std::string central_before = tip(central);
  wikidb_handle *wrong = wiki("wrong", url, basic(kUser, "wrong-pass"));
  wikidb_handle *none = wiki("none", url, "");
  for (wikidb_handle *h : {wrong, none}) {
    save(h, "Mine", "mine\n");
    const std::string before = head(h);
    EXPECT_EQ(wikidb_sync(h, "origin", 0), -1);
    const std::string msg = wikidb_last_error();
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NETWORK) << msg;
    EXPECT_FALSE(msg.empty());
    expect_no_secret(msg, "message");
    EXPECT_EQ(wikidb_sync_report(h), nullptr);
    EXPECT_EQ(head(h), before);
    EXPECT_EQ(tip(central), central_before);
    expect_untouched_config(h);
    // The state a host shows records the failure, and no secret either.
    const char *st = wikidb_sync_state_json(h);
    ASSERT_NE(st, nullptr) << wikidb_last_error();
    const json state = json::parse(st);
    EXPECT_EQ(state["remotes"][0]["last_failure"]["code"], WIKIDB_ERR_NETWORK) << st;
    EXPECT_EQ(state["remotes"][0]["last_failure"]["message"], msg) << st;
    expect_no_secret(st, "state");
    expect_no_secret(testutil::read_file(root_of(h) + "/.git/wikidb-sync-state"), "state file");
  }
  for (wikidb_handle *h : {a, b}) expect_untouched_config(h);
  // The server saw the wrong password refused (and so never a push).
  EXPECT_NE(server.error_log().find("authentication failure"), std::string::npos)
      << server.error_log();

  // HTTPS: the test's certificate is trusted through the handle only.
  const std::string https = server.https_url("central.git");
  if (https.empty()) GTEST_SKIP() << "no mod_ssl or openssl: HTTPS not tried";
  // The host's own CA variable (git reads it after its configuration) must
  // not outrank the handle's setting.
  ScopedEnv host_ca("GIT_SSL_CAINFO", "/etc/ssl/certs/ca-certificates.crt");
  wikidb_handle *s = wiki("s", https, good);
  EXPECT_EQ(wikidb_sync(s, "origin", 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NETWORK) << wikidb_last_error();
  ASSERT_EQ(wikidb_sync_config(s, "http.sslCAInfo", server.ca_file().c_str()), 0);
  EXPECT_EQ(sync(s)["state"], "fast_forward");
  EXPECT_EQ(head(s), central_before);
  save(s, "Secure", "s\n");
  EXPECT_EQ(sync(s)["state"], "pushed");
  EXPECT_EQ(tip(central), head(s));
  expect_untouched_config(s);
}

}  // namespace

// The host's environment variables for git's low-speed limit (read after
// its configuration) do not lift the handle's no-progress bound: a server
// that accepts and never answers still fails the sync by that bound, well
// before the whole deadline.
TEST_F(ApacheSyncTest, HostEnvironmentDoesNotLiftTheNoProgressBound) {
  synctest::StallServer stall;
  if (stall.port() <= 0) GTEST_SKIP() << "no listening socket on 127.0.0.1";
  ScopedEnv limit("GIT_HTTP_LOW_SPEED_LIMIT", "0"), time("GIT_HTTP_LOW_SPEED_TIME", "3600");
  wikidb_handle *h =
      wiki("w", "http://127.0.0.1:" + std::to_string(stall.port()) + "/central.git", "");
  save(h, "Home", "one\n");
  ASSERT_EQ(wikidb_sync_config(h, "wikidb.timeout", "30"), 0);
  ASSERT_EQ(wikidb_sync_config(h, "wikidb.lowSpeedTime", "2"), 0);
  EXPECT_EQ(wikidb_sync(h, "origin", 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NETWORK) << wikidb_last_error();
  // "gave up after 30 s" would be the deadline's message.
  EXPECT_EQ(std::string(wikidb_last_error()).find("gave up"), std::string::npos)
      << wikidb_last_error();
}
