// What a remote's content and URL can do to a wiki: the settings every git
// of a sync keeps, the paths a remote tree plants, attributes and mailmaps,
// passwords in URLs, bytes that are not UTF-8, and report sizes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/journal.h"
#include "sync_support.h"
#include "testutil.h"
#include "wikidb.h"

using nlohmann::json;
using synctest::trim;
using testutil::git;
using testutil::sh;
using testutil::shq;

namespace {

class RemoteContent : public ::testing::Test {
 protected:
  void SetUp() override {
    central_ = tmp_ / "central.git";
    sh("git init -q --bare -b main " + shq(central_));
    // A person's clone that crafts the remote's commits with plain git.
    person_ = tmp_ / "person";
    sh("git init -q -b main " + shq(person_));
    git(person_, "config user.name Person && git -C " + shq(person_) +
                     " config user.email person@example.org");
    git(person_, "remote add origin " + shq(central_));
  }
  void TearDown() override {
    for (wikidb_handle *h : wikis_) wikidb_close(h);
  }
  wikidb_handle *wiki(const std::string &name) {
    std::string root = tmp_ / name;
    wikidb_handle *h = wikidb_open(root.c_str());
    EXPECT_NE(h, nullptr) << wikidb_last_error();
    if (!h) return nullptr;
    wikis_.push_back(h);
    roots_[h] = root;
    EXPECT_EQ(wikidb_remote_set(h, "origin", central_.c_str(), "main"), 0) << wikidb_last_error();
    return h;
  }
  std::string root(wikidb_handle *h) { return roots_[h]; }
  json sync(wikidb_handle *h, int want = 0) {
    EXPECT_EQ(wikidb_sync(h, "origin", 0), want) << wikidb_last_error();
    const char *r = wikidb_sync_report(h);
    return r ? json::parse(r) : json();
  }
  void save(wikidb_handle *h, const char *title, const std::string &text,
            const char *author = nullptr) {
    ASSERT_EQ(wikidb_save_page(h, title, text.c_str(), author, nullptr), 0) << wikidb_last_error();
  }
  // The person commits what the shell command made in their clone and
  // pushes it (after taking the remote's tip).
  void person_push(const std::string &command, const std::string &author = "",
                   const std::string &after_add = "") {
    git(person_, "pull -q origin main 2>/dev/null");
    sh("cd " + shq(person_) + " && " + command);
    git(person_, "add -A");
    if (!after_add.empty()) sh("cd " + shq(person_) + " && " + after_add);
    std::string who = author.empty() ? "" : " --author=" + shq(author);
    git(person_, "commit -q -m person" + who);
    git(person_, "push -q origin HEAD:main 2>&1");
  }
  std::string status(wikidb_handle *h) { return git(root(h), "status --porcelain"); }

  testutil::TempDir tmp_;
  std::string central_, person_;
  std::vector<wikidb_handle *> wikis_;
  std::map<wikidb_handle *, std::string> roots_;
};

// Every git a sync runs, the network ones (ls-remote, fetch, push) among
// them, keeps the library's pinned settings, and the network ones also get
// the sync's own.
TEST_F(RemoteContent, EveryGitOfASyncKeepsThePinnedSettings) {
  wikidb_handle *a = wiki("a");
  wikidb_handle *b = wiki("b");
  save(a, "Home", "one\n");
  sync(a);
  sync(b);
  save(a, "Home", "one\ntwo\n");
  sync(a);
  save(b, "Other", "b\n");
  const std::string log = tmp_ / "env.log";
  {
    testutil::FakeGit fake(
        "sub=\"\"; for a in \"$@\"; do case \"$a\" in -*|\"$1\") ;; *) [ -z \"$sub\" ] && [ \"$prev\" != -C ] && sub=$a;; esac; prev=$a; done\n"
        "printf '%s fsync=%s maint=%s mode=%s proto=%s\\n' \"$sub\" \"$(\"$REAL_GIT\" config --get core.fsync)\" "
        "\"$(\"$REAL_GIT\" config --get maintenance.auto)\" \"$(\"$REAL_GIT\" config --get core.fsyncMethod)\" "
        "\"$(\"$REAL_GIT\" config --get protocol.allow)\" >> " + shq(log) + "\n"
        "exec \"$REAL_GIT\" \"$@\"");
    ASSERT_EQ(wikidb_sync(b, "origin", 0), 0) << wikidb_last_error();
  }
  std::map<std::string, int> seen;
  for (const std::string &line : synctest::lines(testutil::read_file(log))) {
    std::string sub = line.substr(0, line.find(' '));
    seen[sub]++;
    EXPECT_NE(line.find("fsync=committed,index maint=false mode=fsync"), std::string::npos) << line;
    bool network = sub == "ls-remote" || sub == "fetch" || sub == "push";
    if (network) {
      EXPECT_NE(line.find("proto=never"), std::string::npos) << line;
    }
  }
  for (const char *kind : {"ls-remote", "fetch", "push", "merge-tree", "update-ref"})
    EXPECT_GT(seen[kind], 0) << kind << " not run: " << testutil::read_file(log);
}

// The tree of a remote commit holding every kind of path the wiki cannot
// hold as a page: the root gets exactly the pages, the rest stays in the
// index (skip-worktree: nothing shows deleted, no commit drops it), modes
// are kept, and a page that became a link or submodule is gone from disk.
TEST_F(RemoteContent, OnlyPagesReachTheDiskAndEveryOtherPathStaysInTheIndex) {
  wikidb_handle *a = wiki("a");
  save(a, "Link", "was a page\n");
  save(a, "Gitlink", "was a page too\n");
  save(a, "Dir/Sub", "in a directory\n");
  sync(a);
  const std::string blob = trim(git(person_, "hash-object -w /dev/null"));
  person_push(
      "mkdir -p meta pages/x.wiki && printf evil > evil.txt && printf x > meta/x && "
      "printf '* ident\n' > .gitattributes && printf 'M <m@e> A <a@x>\n' > .mailmap && "
      "printf '[submodule \"s\"]\n\tpath = s\n\turl = /nowhere\n' > .gitmodules && "
      "printf 'y\n' > pages/x.wiki/y.wiki && printf 'exec\n' > pages/Exec.wiki && "
      "chmod 755 pages/Exec.wiki && printf 'bad\n' > \"$(printf 'pages/\\377.wiki')\" && "
      "printf 'back\n' > 'pages/a\\b.wiki' && rm pages/Link.wiki pages/Gitlink.wiki && "
      "ln -s ../evil.txt pages/Link.wiki && rm -r pages/Dir && printf f > pages/Dir",
      "", "git update-index --add --cacheinfo 160000," + blob + ",pages/Gitlink.wiki");
  wikidb_handle *b = wiki("b");
  for (wikidb_handle *h : {a, b}) {
    SCOPED_TRACE(root(h));
    json r = sync(h);
    const std::string w = root(h);
    std::vector<std::string> hidden = r["unrepresentable"];
    for (const char *path : {"evil.txt", "meta/x", ".gitattributes", ".mailmap", ".gitmodules",
                             "pages/x.wiki/y.wiki", "pages/Link.wiki", "pages/Gitlink.wiki",
                             "pages/Dir", "pages/a\\b.wiki"}) {
      EXPECT_FALSE(testutil::exists(w + "/" + path)) << path;
      EXPECT_NE(std::find(hidden.begin(), hidden.end(), path), hidden.end()) << path;
    }
    EXPECT_FALSE(testutil::exists(w + "/pages/\xff.wiki"));
    EXPECT_FALSE(testutil::exists(w + "/pages/x.wiki"));
    EXPECT_NE(std::find(hidden.begin(), hidden.end(), "pages/\xef\xbf\xbd.wiki"), hidden.end());
    EXPECT_EQ(testutil::read_file(w + "/pages/Exec.wiki"), "exec\n");
    struct stat st;
    ASSERT_EQ(stat((w + "/pages/Exec.wiki").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a page file is never executable";
    EXPECT_EQ(wikidb_get_page(h, "Link"), nullptr);
    EXPECT_EQ(wikidb_get_page(h, "Gitlink"), nullptr);
    EXPECT_EQ(json::parse(wikidb_list_pages_json(h, nullptr)), json::array({"Exec"}));
    EXPECT_EQ(status(h), "");
  }
  for (wikidb_handle *h : {a, b}) {
    SCOPED_TRACE(root(h));
    const std::string w = root(h);
    // Saves of both APIs keep every other path and the page's mode.
    save(h, "Exec", "saved\n");
    ASSERT_EQ(wikidb_save_page_if(h, "Exec", "again\n", nullptr, nullptr, nullptr, 0), 0)
        << wikidb_last_error();
    save(h, "New", "new\n");
    EXPECT_EQ(git(w, "ls-tree HEAD pages/Exec.wiki").substr(0, 6), "100755");
    for (const char *path : {"evil.txt", "meta/x", ".gitattributes", "pages/Link.wiki",
                             "pages/Gitlink.wiki", "pages/Dir", "pages/x.wiki/y.wiki"})
      EXPECT_NE(git(w, std::string("ls-tree -r HEAD -- ") + path), "") << path;
    EXPECT_EQ(status(h), "");
    EXPECT_EQ(git(w, "ls-files -t evil.txt"), "S evil.txt\n");
    int fsck = -1;
    git(w, "fsck --strict 2>&1", &fsck);
    EXPECT_EQ(fsck, 0);
    sync(h);
  }
}

// A person's file or directory where a page of the remote goes stops the
// sync before anything changes, names the path, and blocks no other write.
TEST_F(RemoteContent, APersonsFileInAPagesWayStopsTheSyncAndBlocksNothingElse) {
  wikidb_handle *a = wiki("a");
  save(a, "Home", "h\n");
  sync(a);
  wikidb_handle *b = wiki("b");
  sync(b);
  save(a, "Zed", "z\n");
  save(a, "Deep/Page", "d\n");
  sync(a);
  const std::string w = root(b);
  sh("mkdir -p " + shq(w + "/pages/Zed.wiki") + " && echo keep > " + shq(w + "/pages/Zed.wiki/keep") +
     " && echo f > " + shq(w + "/pages/Deep"));
  // In the order of the remote's tree.
  for (const char *blocker : {"pages/Deep/Page.wiki", "pages/Zed.wiki"}) {
    const std::string before = trim(git(w, "rev-parse HEAD"));
    EXPECT_EQ(wikidb_sync(b, "origin", 0), -1);
    const std::string msg = wikidb_last_error();
    EXPECT_EQ(msg.find("Sync cannot write " + w + "/" + blocker + ":"), 0u) << msg;
    EXPECT_EQ(trim(git(w, "rev-parse HEAD")), before);
    EXPECT_FALSE(testutil::exists(w + "/.git/wikidb-journal"));
    save(b, "Unrelated", "still writable\n");
    // The person moves the first thing out of the way; the second stops
    // the sync in turn.
    sh("rm -rf " + shq(w + "/pages/" + (std::string(blocker) == "pages/Zed.wiki" ? "Zed.wiki" : "Deep")));
  }
  sync(b);
  EXPECT_EQ(testutil::read_file(w + "/pages/Zed.wiki"), "z\n");
  EXPECT_EQ(testutil::read_file(w + "/pages/Deep/Page.wiki"), "d\n");
  // Removing a page removes the directories it empties.
  ASSERT_EQ(wikidb_delete_page(a, "Deep/Page", nullptr, nullptr), 0);
  sync(a);
  sync(b);
  EXPECT_FALSE(testutil::exists(w + "/pages/Deep"));
  EXPECT_EQ(status(b), "");
}

// Attributes from every source git reads (in-tree at the top and below,
// the person's own lines of .git/info/attributes, core.attributesFile) with
// every kind of content attribute: the bytes saved are the bytes stored,
// diffs and blame show text, search finds it, and a union merge driver
// does not glue both sides of a conflict together.
TEST_F(RemoteContent, NoAttributeFromAnySourceChangesAPage) {
  const std::string all = "text eol=crlf ident working-tree-encoding=UTF-16 diff=cpp merge=union "
                          "conflict-marker-size=3 filter=shout whitespace=-trailing";
  person_push("mkdir -p pages/sub && printf 'x\n' > pages/Seed.wiki && printf '*.wiki " + all +
              "\n[attr]mine binary\n' > .gitattributes && printf '* binary mine\n' > "
              "pages/sub/.gitattributes");
  wikidb_handle *a = wiki("a");
  wikidb_handle *b = wiki("b");
  for (wikidb_handle *h : {a, b}) {
    const std::string w = root(h);
    sync(h);
    // A person's own lines, above the library's block, and a global file.
    const std::string info = testutil::read_file(w + "/.git/info/attributes");
    testutil::write_file(w + "/.git/info/attributes", "pages/** " + all + "\n" + info);
    testutil::write_file(tmp_ / "global-attributes", "* " + all + "\n");
    git(w, "config core.attributesFile " + shq(tmp_ / "global-attributes"));
    git(w, "config filter.shout.clean 'tr a-z A-Z' && git -C " + shq(w) +
               " config filter.shout.smudge cat");
  }
  // The next open puts the block last again, the person's line kept.
  wikidb_close(a);
  wikis_.erase(wikis_.begin());
  a = wiki("a");
  const std::string info = testutil::read_file(root(a) + "/.git/info/attributes");
  EXPECT_EQ(info.find("pages/** " + all + "\n"), 0u) << info;
  EXPECT_NE(info.find("# wikidb end\n"), std::string::npos);
  EXPECT_EQ(info.substr(info.size() - 13), "# wikidb end\n");

  const std::string text = "a\r\nb\r\n$Id: keep me $\nlower case\n";
  for (const char *title : {"Home", "sub/Deep"}) {
    SCOPED_TRACE(title);
    save(a, title, text);
    const std::string repo = std::string("pages/") + title + ".wiki";
    EXPECT_EQ(git(root(a), "cat-file blob HEAD:" + repo), text);
    EXPECT_EQ(testutil::read_file(root(a) + "/" + repo), text);
    save(a, title, text + "more\n");
    EXPECT_EQ(status(a), "");
    const char *diff = wikidb_get_diff(a, title, "HEAD~1", "HEAD");
    ASSERT_NE(diff, nullptr) << wikidb_last_error();
    EXPECT_NE(std::string(diff).find("+more"), std::string::npos) << diff;
    const char *blame = wikidb_blame_json(a, title, nullptr);
    ASSERT_NE(blame, nullptr) << wikidb_last_error();
    ASSERT_EQ(json::parse(blame).size(), 5u);
    const char *hits = wikidb_search_json(a, "keep", 10, 0);
    ASSERT_NE(hits, nullptr) << wikidb_last_error();
    EXPECT_NE(std::string(hits).find(title), std::string::npos) << hits;
  }
  ASSERT_EQ(wikidb_save_page_if(a, "Cond", text.c_str(), nullptr, nullptr, "", 0), 0);
  EXPECT_EQ(git(root(a), "cat-file blob HEAD:pages/Cond.wiki"), text);
  // Overlapping edits on both sides: a conflict, never a union of both.
  sync(a);
  sync(b);
  save(a, "Home", "a\r\nALICE\r\n");
  save(b, "Home", "a\r\nBOB\r\n");
  sync(a);
  json r = sync(b, WIKIDB_CONFLICT);
  EXPECT_EQ(r["state"], "conflict");
  EXPECT_EQ(testutil::read_file(root(b) + "/pages/Home.wiki"), "a\r\nBOB\r\n");
}

// Reports give the identity each commit records, whatever mailmap exists:
// in the tree (from a remote), mailmap.file, mailmap.blob, and a .mailmap a
// person put in the wiki's root.
TEST_F(RemoteContent, NoMailmapRewritesAnAuthor) {
  person_push("mkdir -p pages && printf 'one\\n' > pages/Home.wiki && printf 'x\\n' > pages/Gone.wiki",
              "Alice <a@x>");
  person_push("printf 'one\\ntwo\\n' > pages/Home.wiki && rm pages/Gone.wiki && "
              "printf 'Mallory <m@evil> Alice <a@x>\\n' > .mailmap", "Alice <a@x>");
  wikidb_handle *a = wiki("a");
  const std::string w = root(a);
  sync(a);
  testutil::write_file(w + "/.mailmap", "Mallory <m@evil> Alice <a@x>\n");
  testutil::write_file(w + "/mm", "Mallory <m@evil> Alice <a@x>\n");
  git(w, "config mailmap.file " + shq(w + "/mm") + " && git -C " + shq(w) +
             " config mailmap.blob HEAD:.mailmap");
  json blame = json::parse(wikidb_blame_json(a, "Home", nullptr));
  ASSERT_EQ(blame.size(), 2u);
  for (const json &line : blame) {
    EXPECT_EQ(line["author"], "Alice");
    EXPECT_EQ(line["email"], "a@x");
  }
  for (const json &e : json::parse(wikidb_get_history_json(a, "Home"))) EXPECT_EQ(e["author"], "Alice");
  for (const json &e : json::parse(wikidb_get_recent_changes_json(a, 10))) EXPECT_EQ(e["author"], "Alice");
  json page = json::parse(wikidb_history_page_json(a, nullptr, nullptr, 0, "mallory", nullptr, nullptr, 0));
  EXPECT_EQ(page["entries"].size(), 0u);
  page = json::parse(wikidb_history_page_json(a, "Home", nullptr, 0, "alice", nullptr, nullptr, 0));
  ASSERT_EQ(page["entries"].size(), 2u);
  EXPECT_EQ(page["entries"][0]["author"], "Alice");
  json deleted = json::parse(wikidb_deleted_pages_json(a));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0]["author"], "Alice");
}

// A URL with a password is refused wherever it comes from, and no message
// or file of the library holds the password; other user parts are dropped
// from messages.
TEST_F(RemoteContent, APasswordInAUrlIsRefusedAndNeverRepeated) {
  wikidb_handle *a = wiki("a");
  const std::string w = root(a);
  for (const char *url : {"https://alice:S3CRET@example.org/w.git", "http://:S3CRET@example.org/",
                          "ssh://alice:S3CRET@example.org:22/w", "https://alice:S3CRET@example.org"}) {
    EXPECT_EQ(wikidb_remote_set(a, "pw", url, nullptr), -1) << url;
    const std::string msg = wikidb_last_error();
    EXPECT_EQ(msg.find("S3CRET"), std::string::npos) << msg;
    EXPECT_NE(msg.find("wikidb_sync_config"), std::string::npos) << msg;
  }
  EXPECT_EQ(wikidb_remote_set(a, "pw", "https://alice:S3CRET@example.org/\x01", nullptr), -1);
  EXPECT_EQ(std::string(wikidb_last_error()), "Invalid remote URL: https://example.org/\x01");
  // A remote of the repository's own configuration with a password.
  git(w, "config remote.mine.url https://alice:S3CRET@127.0.0.1:1/w.git");
  EXPECT_EQ(wikidb_sync(a, "mine", 0), -1);
  EXPECT_EQ(std::string(wikidb_last_error()).find("S3CRET"), std::string::npos);
  EXPECT_NE(std::string(wikidb_last_error()).find("holds a password"), std::string::npos);
  EXPECT_EQ(testutil::read_file(w + "/.git/config").find("wikidb-remote.pw"), std::string::npos);
  // A user name alone is no secret to refuse, but messages drop it too.
  ASSERT_EQ(wikidb_remote_set(a, "cmd", "ext::alice@x", nullptr), 0);
  ASSERT_EQ(wikidb_remote_set(a, "u", "https://alice@example.org/w.git", nullptr), 0);
  EXPECT_EQ(wikidb_sync(a, "cmd", 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Remote URL names a transport that may run commands: ext::alice@x");
}

// A branch given as its full ref names that branch; names git's
// check-ref-format --branch refuses are refused.
TEST_F(RemoteContent, BranchNamesAreTheOnesGitTakes) {
  wikidb_handle *a = wiki("a");
  ASSERT_EQ(wikidb_remote_set(a, "full", central_.c_str(), "refs/heads/main"), 0);
  save(a, "Home", "h\n");
  ASSERT_EQ(wikidb_sync(a, "full", 0), 0) << wikidb_last_error();
  EXPECT_EQ(trim(git(central_, "for-each-ref --format='%(refname)'")), "refs/heads/main");
  for (const char *bad : {"HEAD", "@", "a/.b", ".a", "a.lock/b", "a.lock", "a//b", "a/", "/a", "a..b",
                          "a@{1}", "a b", "-a", "a.", "a:b", "a~1", "a^", "a?", "a*", "a[", "a\\b",
                          "refs/heads/", "refs/heads/HEAD"}) {
    EXPECT_EQ(wikidb_remote_set(a, "x", central_.c_str(), bad), -1) << bad;
    int st = 0;
    // Outside any repository, where "@" names no branch of its own.
    sh("cd " + shq(tmp_.path()) + " && git check-ref-format --branch " + shq(bad) +
           " >/dev/null 2>&1",
       &st);
    // git's --branch reads "@" as the current branch; as a remote's
    // branch it names none, and "refs/heads/@" is easily mistaken.
    if (std::string(bad).rfind("refs/heads/", 0) != 0 && std::string(bad) != "@") {
      EXPECT_NE(st, 0) << "git takes this name: " << bad;
    }
  }
  for (const char *good : {"main", "a/b", "feature/x-1", "v1.0", "a@b", "ünï"})
    EXPECT_EQ(wikidb_remote_set(a, "x", central_.c_str(), good), 0) << good;
}

// A conflict of two large pages of control bytes: the report stays small,
// names the texts by blob, and the host reads each one back whole.
TEST_F(RemoteContent, LargeConflictTextsAreNamedByBlobNotEmbedded) {
  wikidb_handle *a = wiki("a");
  wikidb_handle *b = wiki("b");
  const size_t big = WIKIDB_REPORT_TEXT_MAX + 1;
  const std::string base(big, '\x01'), ours = base + "B\n", theirs = base + "A\n";
  save(a, "Big", base);
  sync(a);
  sync(b);
  save(a, "Big", theirs);
  save(b, "Big", ours);
  sync(a);
  json r = sync(b, WIKIDB_CONFLICT);
  const std::string report = wikidb_sync_report(b);
  EXPECT_LT(report.size(), 4096u);
  ASSERT_EQ(r["conflicts"].size(), 1u);
  const json &c = r["conflicts"][0];
  const std::pair<const char *, const std::string *> texts[] = {
      {"base_text", &base}, {"ours_text", &ours}, {"theirs_text", &theirs}};
  for (const auto &t : texts) {
    ASSERT_TRUE(c[t.first].is_object()) << t.first;
    EXPECT_EQ(c[t.first]["size"], t.second->size());
    size_t len = 0;
    const char *bytes = wikidb_read_blob(b, c[t.first]["blob"].get<std::string>().c_str(), &len);
    ASSERT_NE(bytes, nullptr) << wikidb_last_error();
    EXPECT_TRUE(std::string(bytes, len) == *t.second) << t.first;
  }
  ASSERT_TRUE(c["merged_text"].is_object());
  size_t len = 0;
  const char *merged = wikidb_read_blob(b, c["merged_text"]["blob"].get<std::string>().c_str(), &len);
  ASSERT_NE(merged, nullptr) << wikidb_last_error();
  EXPECT_NE(std::string(merged, len).find("<<<<<<< ours"), std::string::npos);
  // The write API's report likewise.
  const std::string rev = wikidb_page_revision(b, "Big");
  save(b, "Big", theirs);
  ASSERT_EQ(wikidb_save_page_if(b, "Big", ours.c_str(), nullptr, nullptr, rev.c_str(), 0),
            WIKIDB_CONFLICT);
  const std::string conflict = wikidb_conflict_json(b);
  EXPECT_LT(conflict.size(), 4096u);
  json cj = json::parse(conflict)["conflicts"][0];
  ASSERT_TRUE(cj["ours"].is_object());
  const char *saved = wikidb_read_blob(b, cj["ours"]["blob"].get<std::string>().c_str(), &len);
  ASSERT_NE(saved, nullptr) << wikidb_last_error();
  EXPECT_TRUE(std::string(saved, len) == ours) << "the text being saved, read back whole";
  // Small texts stay embedded; bad ids are refused.
  EXPECT_EQ(wikidb_read_blob(b, "abc", &len), nullptr);
  EXPECT_STREQ(wikidb_last_error(), "Invalid parameters to wikidb_read_blob");
  EXPECT_EQ(wikidb_read_blob(b, std::string(40, 'e').c_str(), &len), nullptr);
  EXPECT_EQ(std::string(wikidb_last_error()), "Blob not found: " + std::string(40, 'e'));
  const std::string tree = trim(git(root(b), "rev-parse HEAD^{tree}"));
  EXPECT_EQ(wikidb_read_blob(b, tree.c_str(), &len), nullptr) << "a tree is no blob";
}

// Names and authors of a remote that are not UTF-8: every report is valid
// UTF-8 (U+FFFD in their place), and the page is reported, not listed.
TEST_F(RemoteContent, BytesThatAreNotUtf8NeverReachAReportRaw) {
  person_push("mkdir -p pages && printf 'ok\\n' > pages/Fine.wiki && printf 'x\\n' > "
              "\"$(printf 'pages/caf\\351.wiki')\"");
  // git commit would take the name for Latin-1 and convert it: the commit
  // is written by hand, as a crafted remote would.
  sh("cd " + shq(person_) + " && printf 'ok too\\n' >> pages/Fine.wiki && git add -A");
  const std::string tree = trim(git(person_, "write-tree"));
  const std::string parent = trim(git(person_, "rev-parse HEAD"));
  const std::string commit = trim(sh(
      "printf 'tree " + tree + "\\nparent " + parent + "\\nauthor Ren\\351 <r@x> 2000000000 +0000\\n"
      "committer Ren\\351 <r@x> 2000000000 +0000\\n\\nbytes\\n' | git -C " + shq(person_) +
      " hash-object -t commit -w --stdin"));
  git(person_, "push -q origin " + commit + ":refs/heads/main 2>&1");
  wikidb_handle *a = wiki("a");
  json r = sync(a);
  EXPECT_EQ(r["unrepresentable"], json::array({"pages/caf\xef\xbf\xbd.wiki"}));
  EXPECT_EQ(json::parse(wikidb_list_pages_json(a, nullptr)), json::array({"Fine"}));
  json recent = json::parse(wikidb_get_recent_changes_json(a, 10));
  EXPECT_EQ(recent[0]["author"], "Ren\xef\xbf\xbd");
  json hist = json::parse(wikidb_get_history_json(a, "Fine"));
  EXPECT_EQ(hist[0]["author"], "Ren\xef\xbf\xbd");
  json page = json::parse(wikidb_history_page_json(a, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(page["entries"][0]["author"], "Ren\xef\xbf\xbd");
  json blame = json::parse(wikidb_blame_json(a, "Fine", nullptr));
  ASSERT_EQ(blame.size(), 2u);
  EXPECT_EQ(blame[1]["author"], "Ren\xef\xbf\xbd");
}

// A writer that died after publishing (its journal of mode 'T' left) and a
// person's directory where one of its pages goes: the next writer repairs
// what it can, and neither it nor any other write is blocked.
TEST_F(RemoteContent, ARepairThatCannotWriteOnePageBlocksNoOtherWrite) {
  wikidb_handle *a = wiki("a");
  const std::string w = root(a);
  save(a, "Zed", "z\n");
  save(a, "Other", "o\n");
  const char *paths[] = {"pages/Zed.wiki", "pages/Other.wiki"};
  ASSERT_EQ(journal_begin(a, 'T', paths, 2), 0);
  sh("rm " + shq(w + "/pages/Zed.wiki") + " " + shq(w + "/pages/Other.wiki") + " && mkdir -p " +
     shq(w + "/pages/Zed.wiki/keep"));
  save(a, "Third", "t\n");
  EXPECT_FALSE(testutil::exists(w + "/.git/wikidb-journal"));
  EXPECT_EQ(testutil::read_file(w + "/pages/Other.wiki"), "o\n");
  EXPECT_TRUE(testutil::is_dir(w + "/pages/Zed.wiki/keep"));
  EXPECT_EQ(git(w, "diff --cached --name-only"), "");
  save(a, "Fourth", "f\n");
  EXPECT_EQ(wikidb_save_page(a, "Zed", "again\n", nullptr, nullptr), -1);
  EXPECT_NE(std::string(wikidb_last_error()).find(w + "/pages/Zed.wiki"), std::string::npos)
      << wikidb_last_error();
}

// A fetch killed while unpacking leaves the remote's commit without its
// trees: the next sync fetches again instead of taking it as fetched.
TEST_F(RemoteContent, ACommitLeftWithoutItsTreesIsFetchedAgain) {
  wikidb_handle *a = wiki("a");
  wikidb_handle *b = wiki("b");
  save(a, "Home", "one\n");
  sync(a);
  sync(b);
  save(a, "Home", "two\n");
  save(a, "More", "more\n");
  sync(a);
  const std::string tip = trim(git(central_, "rev-parse main"));
  sh("git -C " + shq(central_) + " cat-file commit " + tip + " | git -C " + shq(root(b)) +
     " hash-object -t commit -w --stdin --literally >/dev/null");
  ASSERT_EQ(trim(git(root(b), "cat-file -t " + tip)), "commit");
  json r = sync(b);
  EXPECT_EQ(r["state"], "fast_forward");
  EXPECT_EQ(testutil::read_file(root(b) + "/pages/More.wiki"), "more\n");
  int fsck = -1;
  git(root(b), "fsck --full 2>&1", &fsck);
  EXPECT_EQ(fsck, 0);
}

}  // namespace
