// The index against a brute-force scan of a generated wiki.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/wikilinks.h"
#include "wiki_fixture.h"

using nlohmann::json;
using strset = std::set<std::string>;

namespace {

// What the pages say, read back from their texts and the redirect records.
struct Model {
  // compare_all gives every page an entry here, empty unless the page's text starts with the valid
  // block meta_of recognises.
  std::map<std::string, strset> tags, aliases;  // pages with valid front matter only
  // Each redirect's source title mapped to its target, as read from HEAD's files under
  // meta/redirects.
  std::map<std::string, std::string> redirects;
};

// The tags and aliases of the front matter the generator writes (a valid
// block starts "---\ntitle: "; the other one it writes is not YAML).
void meta_of(const std::string &text, strset *tags, strset *aliases) {
  // The unclosed block the generator writes starts "---\ntags: ", so it is skipped here.
  if (text.compare(0, 11, "---\ntitle: ") != 0) return;
  // The rest of the line after "\n" + key, or "" if the key is absent; e.g. key "tags: " on
  // "...\ntags: red , blue\n" gives "red , blue".
  auto line_after = [&](const std::string &key) {
    const size_t at = text.find("\n" + key);
    return at == std::string::npos ? std::string() : text.substr(at + 1 + key.size(), text.find('\n', at + 1) - at - 1 - key.size());
  };
  std::string t = line_after("tags: ");
  if (!t.empty()) {
    // The inline form "a , b"; when both picks were the same colour it reads "red , red" and the
    // set keeps one.
    const size_t comma = t.find(" , ");
    tags->insert(t.substr(0, comma));
    tags->insert(t.substr(comma + 3));
  } else {
    // The list form: each "\n  - " line is one tag; aliases use the bracket form, so no alias line
    // is taken for a tag.
    for (size_t at = text.find("\n  - "); at != std::string::npos; at = text.find("\n  - ", at + 1))
      tags->insert(text.substr(at + 5, text.find('\n', at + 1) - at - 5));
  }
  const std::string a = line_after("aliases: [");
  // Drops the closing bracket: "aliases: [Al3]" gives "Al3".
  if (!a.empty()) aliases->insert(a.substr(0, a.size() - 1));
}

// Callback for for_each_link: ctx holds the page text, the linking page's title and the output
// set. link_title turns each link into a title seen from that page, and links giving no title or
// an empty one are dropped. It returns true for every link.
bool collect_link(const wiki_link *link, void *ctx) {
  auto *c = static_cast<std::pair<const char *, std::pair<const char *, strset *>> *>(ctx);
  strbuf t = {};
  if (link_title(c->first, link, c->second.first, &t) && t.len) c->second.second->insert(t.data);
  strbuf_release(&t);
  return true;
}

// The distinct titles a page links to, read by the library's link scanner rather than through the
// index.
strset links_in(const std::string &text, const std::string &from) {
  strset out;
  std::pair<const char *, std::pair<const char *, strset *>> ctx{text.c_str(), {from.c_str(), &out}};
  for_each_link(text.data(), text.size(), collect_link, &ctx);
  return out;
}

class IndexTest : public WikiTest {
 protected:
  std::mt19937 rng_{20261213};
  Model m_;
  // Candidate page titles; not all of them are saved, so links to them can be wanted pages.
  std::vector<std::string> pool_;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string any_title() {
    // One in six is an alias name "AlN", one in six a redirect name "RN", and the rest are pool
    // titles, so links reach aliases, redirects and missing pages.
    switch (pick(6)) {
      case 0: return "Al" + std::to_string(pick(20));
      case 1: return "R" + std::to_string(pick(12));
      default: return pool_[pick((int)pool_.size())];
    }
  }
  // A link of some form to t, seen from page from.
  std::string link_to(const std::string &t, const std::string &from) {
    const size_t slash = from.rfind('/');
    // The linking page's folder with its slash, or "" at the top: from "A/P3" it is "A/".
    const std::string dir = slash == std::string::npos ? "" : from.substr(0, slash + 1);
    switch (pick(7)) {
      case 0: return "[[" + t + "|label]]";
      case 1: return "[[ " + t + "#part ]]";
      case 2: return "`[[" + t + "]]`";                 // code: no link
      case 3: return "\n```\n[[" + t + "]]\n```\n";     // fenced: no link
      case 4:
        // A relative markdown link is used only for a target under the same folder whose title has
        // no space: from "A/P3" to "A/B/P6" it is "[see](B/P6#x)".
        if (t.compare(0, dir.size(), dir) == 0 && t.find(' ') == std::string::npos)
          return "[see](" + t.substr(dir.size()) + "#x)";
        return "[up](../" + t + ")";
      default: return "[[" + t + "]]";
    }
  }
  std::string front_matter(const std::string &title) {
    // 0 gives no front matter, 1 a block that is not YAML, 2 inline tags, and 3 or 4 a tag list;
    // kinds 2 to 4 also get a title and one alias.
    const int kind = pick(5);
    if (kind == 0) return "";
    if (kind == 1) return "---\ntags: [red, \"unclosed\n---\n";  // not YAML: no metadata
    static const char *const colours[] = {"red", "green", "blue"};
    strset tags{colours[pick(3)], colours[pick(3)]};
    strset aliases{"Al" + std::to_string(pick(20))};
    std::string fm = "---\ntitle: Shown " + title + "\n";
    if (kind == 2) fm += "tags: " + *tags.begin() + " , " + *tags.rbegin() + "\n";
    else fm += "tags:\n  - " + *tags.begin() + "\n  - " + *tags.rbegin() + "\n";
    fm += "aliases: [" + *aliases.begin() + "]\n---\n";
    return fm;
  }
  // "zebra" with a number gives search something to find; zero to five links follow.
  std::string text_for(const std::string &title) {
    std::string t = front_matter(title) + "Words about " + title + " and zebra" +
                    std::to_string(pick(9)) + ".\n";
    for (int i = pick(6); i > 0; i--) t += link_to(any_title(), title) + " text ";
    return t;
  }
  void save_random(const std::string &title) {
    ASSERT_EQ(wikidb_save_page_if(h_, title.c_str(), text_for(title).c_str(), nullptr, nullptr,
                                  nullptr, 0), 0) << wikidb_last_error();
  }
  // A redirect is a file meta/redirects/OLD.wiki whose first line is the target. A null target
  // removes it from git's index only and leaves the file on disk. --allow-empty makes a commit
  // even when nothing changed.
  void set_redirect(const std::string &old, const std::string *to) {
    const std::string path = "meta/redirects/" + old + ".wiki";
    if (to) {
      testutil::sh("mkdir -p " + testutil::shq(root_ + "/meta/redirects"));
      testutil::write_file(root_ + "/" + path, *to + "\n");
      git("add -f " + testutil::shq(path));
      m_.redirects[old] = *to;
    } else {
      git("rm -q --cached --ignore-unmatch " + testutil::shq(path));
      m_.redirects.erase(old);
    }
    git("commit -q -m redirect --allow-empty");
  }

  // ---- The brute force: every page read through the library.
  std::map<std::string, std::string> texts() {
    // Every listed page with its text; a list entry may be a bare title or an object with "title",
    // and both forms are read.
    std::map<std::string, std::string> out;
    for (auto &p : json::parse(wikidb_list_pages_json(h_, nullptr))) {
      const std::string t = p.is_string() ? p.get<std::string>() : p["title"].get<std::string>();
      const char *text = wikidb_get_page(h_, t.c_str());
      out[t] = text ? text : "";
    }
    return out;
  }
  // Resolution as the model has it: an existing page wins, then a redirect, whose target is
  // resolved again, then an alias of an existing page (the first in title order). It returns ""
  // when nothing resolves. At most 16 redirects are followed, so a cycle such as R1 -> R2 -> R1
  // gives "".
  std::string resolve(const std::map<std::string, std::string> &pages, std::string t) {
    for (int hops = 0;; hops++) {
      if (pages.count(t)) return t;
      auto r = m_.redirects.find(t);
      if (r != m_.redirects.end()) {
        if (hops == 16) return "";
        t = r->second;
        continue;
      }
      for (auto &a : m_.aliases)
        if (pages.count(a.first) && a.second.count(t)) return a.first;
      return "";
    }
  }
  void compare_all(const char *when);
  void compare_lists(const std::map<std::string, std::string> &pages,
                     const std::map<std::string, strset> &links, const char *when);
  // Every entry of a paged list, 7 a page, each page's commit checked.
  std::vector<json> all_of(const std::function<const char *(const char *)> &call,
                           const char *key) {
    // Follows "next" until it is null, for at most 1000 calls; each answer must name HEAD's
    // commit.
    std::vector<json> out;
    std::string cursor;
    for (int guard = 0; guard < 1000; guard++) {
      const char *text = call(cursor.empty() ? nullptr : cursor.c_str());
      EXPECT_NE(text, nullptr) << wikidb_last_error();
      if (!text) break;
      json j = json::parse(text);
      EXPECT_EQ(j["commit"], head());
      for (auto &e : j[key]) out.push_back(e);
      if (j["next"].is_null()) break;
      cursor = j["next"];
    }
    return out;
  }
};

void IndexTest::compare_all(const char *when) {
  // The model is rebuilt from the library's texts and from HEAD each time, so changes made with
  // git directly are counted too.
  const auto pages = texts();
  m_.tags.clear();
  m_.aliases.clear();
  // operator[] makes an entry for every page, so each page has a tags set and an aliases set,
  // empty when meta_of finds none.
  for (auto &p : pages) meta_of(p.second, &m_.tags[p.first], &m_.aliases[p.first]);
  // Redirect records as HEAD holds them, whoever wrote them.
  m_.redirects.clear();
  // -z ends each name with a 0 byte, so names are split there and never quoted.
  std::string names = git("ls-tree -r -z --name-only HEAD -- meta/redirects/");
  for (size_t at = 0; at < names.size();) {
    const std::string path = names.substr(at, names.find('\0', at) - at);
    at += path.size() + 1;
    std::string to = git("show " + testutil::shq("HEAD:" + path));
    to = to.substr(0, to.find('\n'));
    // Cuts "meta/redirects/" (15 bytes) and ".wiki" (5 bytes): "meta/redirects/R3.wiki" gives
    // "R3". A record with an empty first line is not a redirect.
    if (!to.empty()) m_.redirects[path.substr(15, path.size() - 20)] = to;
  }
  std::map<std::string, strset> links;
  for (auto &p : pages) links[p.first] = links_in(p.second, p.first);
  for (auto &p : pages) {
    const char *text = wikidb_links_json(h_, p.first.c_str());
    ASSERT_NE(text, nullptr) << wikidb_last_error();
    json j = json::parse(text);
    EXPECT_EQ(j["commit"], head()) << when;
    strset got;
    for (auto &l : j["links"]) {
      // A link exists exactly when the model resolves it, and its page is the resolved title or
      // null.
      const std::string t = l["title"], to = resolve(pages, t);
      got.insert(t);
      EXPECT_EQ(l["exists"], !to.empty()) << when << ": " << p.first << " -> " << t;
      EXPECT_EQ(l["page"], to.empty() ? json(nullptr) : json(to)) << when << ": " << t;
    }
    // got is a set, so the answer is compared as distinct titles.
    EXPECT_EQ(got, links[p.first]) << when << ": links of " << p.first;
  }
  // Backlinks of every title anything names, and of every page.
  strset titles;
  // The titles to ask about are every link target, resolved or not, and every page.
  for (auto &l : links) titles.insert(l.second.begin(), l.second.end());
  for (auto &p : pages) titles.insert(p.first);
  for (auto &t : titles) {
    strset want;
    for (auto &l : links)
      for (auto &d : l.second)
        if (l.first != t && (d == t || resolve(pages, d) == t)) want.insert(l.first);
    const char *text = wikidb_backlinks_json(h_, t.c_str());
    ASSERT_NE(text, nullptr) << wikidb_last_error();
    json j = json::parse(text);
    strset got(j["backlinks"].begin(), j["backlinks"].end());
    EXPECT_EQ(got, want) << when << ": backlinks of " << t;
    // Equal sizes of the array and its set mean no title came twice.
    EXPECT_EQ(j["backlinks"].size(), got.size()) << "each once";
  }
  compare_lists(pages, links, when);
}

void IndexTest::compare_lists(const std::map<std::string, std::string> &pages,
                              const std::map<std::string, strset> &links, const char *when) {
  // wanted holds each unresolved title with the number of pages naming it, a page counting once
  // because links are sets; linked holds each page that some other page's link resolves to.
  std::map<std::string, int> wanted;
  std::map<std::string, bool> linked;
  for (auto &l : links)
    for (auto &d : l.second) {
      const std::string to = resolve(pages, d);
      if (to.empty()) wanted[d]++;
      else if (to != l.first) linked[to] = true;
    }
  std::vector<json> want_w, want_o;
  // Entries are expected in std::map order, which is the byte order of titles, and the paged
  // answers must match them entry for entry.
  for (auto &w : wanted) want_w.push_back({{"title", w.first}, {"count", w.second}});
  // Orphans are the pages that no other page's link resolves to; a link to itself does not count.
  for (auto &p : pages)
    if (!linked.count(p.first)) want_o.push_back(p.first);
  EXPECT_EQ(all_of([&](const char *c) { return wikidb_wanted_json(h_, 7, c); }, "wanted"), want_w) << when;
  EXPECT_EQ(all_of([&](const char *c) { return wikidb_orphans_json(h_, 7, c); }, "orphans"), want_o) << when;
  // "none" is a tag the generator never writes, so its expected list is empty.
  for (const char *tag : {"red", "green", "blue", "none"}) {
    std::vector<json> want;
    for (auto &t : m_.tags)
      if (pages.count(t.first) && t.second.count(tag)) want.push_back(t.first);
    std::vector<json> got;
    for (auto &e : all_of([&](const char *c) { return wikidb_pages_json(h_, nullptr, nullptr, tag, 7, c); }, "pages")) {
      const std::string title = e["title"];
      got.push_back(title);
      // Each entry's tags must match the model, its size must be its text's length in bytes, and
      // its hash must be 40 characters.
      EXPECT_EQ(strset(e["tags"].begin(), e["tags"].end()), m_.tags[title]) << when;
      EXPECT_EQ(e["size"].get<size_t>(), pages.at(title).size()) << when;
      EXPECT_EQ(e["hash"].get<std::string>().size(), 40u) << when << ": last change of " << title;
    }
    EXPECT_EQ(got, want) << when << ": tag " << tag;
  }
  // A folder's tree lists each page directly in it by its title, and each subfolder once under its
  // path, ordered by key. A subfolder's key ends in "/"; e.g. in "A" the page "A/B/P6" gives key
  // "A/B/" and title "A/B".
  for (const char *folder : {"", "A", "A/B", "C"}) {
    std::vector<json> want;
    std::set<std::pair<std::string, std::string>> keyed;  // key, title
    const std::string base = *folder ? std::string(folder) + "/" : "";
    for (auto &p : pages) {
      if (p.first.compare(0, base.size(), base) != 0) continue;
      const std::string rest = p.first.substr(base.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) keyed.insert({p.first, p.first});
      else keyed.insert({base + rest.substr(0, slash) + "/", base + rest.substr(0, slash)});
    }
    for (auto &k : keyed) want.push_back(k.second);
    std::vector<json> got;
    for (auto &e : all_of([&](const char *c) { return wikidb_pages_json(h_, folder, nullptr, nullptr, 7, c); }, "pages"))
      got.push_back(e["title"]);
    EXPECT_EQ(got, want) << when << ": tree of '" << folder << "'";
  }
}

TEST_F(IndexTest, AnswersAsABruteForceScanAfterBuildAndEachCatchUp) {
  static const char *const folders[] = {"", "A/", "A/B/", "C/"};
  // 240 titles spread over four folders: every fifth has a space, and the other multiples of seven
  // start with a non-ASCII letter.
  for (int i = 0; i < 240; i++)
    pool_.push_back(folders[i % 4] + std::string(i % 5 == 0 ? "Two Words " : i % 7 == 0 ? "Über" : "P") + std::to_string(i));
  ASSERT_EQ(wikidb_begin(h_), 0);
  // The first 180 titles are staged and written in one commit; the rest stay unsaved.
  for (int i = 0; i < 180; i++)
    ASSERT_EQ(wikidb_stage_save(h_, pool_[i].c_str(), text_for(pool_[i]).c_str(), nullptr), 0);
  ASSERT_EQ(wikidb_commit(h_, nullptr, "many", 0), 0) << wikidb_last_error();
  for (int k = 0; k < 12; k++) {
    std::string to = k % 4 == 3 ? "R" + std::to_string(pick(12)) : any_title();  // chains, cycles
    set_redirect("R" + std::to_string(k), &to);
  }
  compare_all("after the build");
  for (int round = 0; round < 10; round++) {
    const std::string t = pool_[pick((int)pool_.size())];
    const char *text = wikidb_get_page(h_, t.c_str());
    switch (round % 5) {
      case 0: save_random(t); break;  // a new page or a changed one
      case 1:
        if (text) {
          ASSERT_EQ(wikidb_delete_page(h_, t.c_str(), nullptr, nullptr), 0);
        }
        // A person's reset: the index's commit is then not behind HEAD.
        if (round == 6) git("reset -q --hard HEAD~2");
        break;
      case 2: {
        const std::string to = pool_[pick((int)pool_.size())];
        if (text && !wikidb_get_page(h_, to.c_str())) {
          EXPECT_EQ(wikidb_rename_page(h_, t.c_str(), to.c_str(), nullptr, nullptr), 0) << wikidb_last_error();
        }
        break;
      }
      case 3: {
        const std::string to = any_title();
        set_redirect("R" + std::to_string(pick(12)), pick(3) ? &to : nullptr);
        break;
      }
      default:
        ASSERT_EQ(wikidb_begin(h_), 0);
        for (int i = 0; i < 5; i++) {
          const std::string s = pool_[pick((int)pool_.size())];
          ASSERT_EQ(wikidb_stage_save(h_, s.c_str(), text_for(s).c_str(), nullptr), 0);
        }
        ASSERT_EQ(wikidb_commit(h_, nullptr, "five", 0), 0) << wikidb_last_error();
    }
    compare_all(("after round " + std::to_string(round)).c_str());
    // Stops at the first round with a failure, so later rounds don't bury it.
    if (HasFailure()) break;
  }
}

// Several commits between two reads: a page changed and changed back,
// deleted and made again, made and deleted, commits that touch no page,
// more commits than one log reads, and a merge that leaves the index's
// commit on its second parent. Each read answers as the brute force.
TEST_F(IndexTest, CatchesUpOverManyCommitsOtherFilesAndMerges) {
  // 40 titles, every third one under "A/".
  for (int i = 0; i < 40; i++) pool_.push_back((i % 3 ? "M" : "A/M") + std::to_string(i));
  // Only the first 30 titles exist; titles 30 to 35 each become one round's new page b.
  for (int i = 0; i < 30; i++) save_random(pool_[i]);
  compare_all("after the build");
  // Writes and commits a page with git alone, bypassing the library, so the index meets it only
  // when it catches up.
  auto page_commit = [&](const std::string &title, const std::string &text) {
    testutil::sh("mkdir -p " + testutil::shq(page_file(title).substr(0, page_file(title).rfind('/'))));
    testutil::write_file(page_file(title + ".wiki"), text);
    git("add " + testutil::shq("pages/" + title + ".wiki"));
    git("commit -q -m person");
  };
  for (int round = 0; round < 6 && !HasFailure(); round++) {
    const std::string a = pool_[pick(30)], b = pool_[30 + round];
    const std::string before = wikidb_get_page(h_, a.c_str()) ? wikidb_get_page(h_, a.c_str()) : "";
    save_random(a);
    if (round % 2) git("commit -q --allow-empty -m nothing");
    testutil::write_file(root_ + "/notes.txt", std::to_string(round));
    git("add notes.txt");
    git("commit -q -m notes");
    // a's text is put back as it was, so its changes cancel out.
    if (!before.empty()) page_commit(a, before);  // back as it was
    save_random(b);
    ASSERT_EQ(wikidb_delete_page(h_, b.c_str(), nullptr, nullptr), 0) << wikidb_last_error();
    const std::string c = pool_[pick(30)];
    if (wikidb_get_page(h_, c.c_str())) {
      ASSERT_EQ(wikidb_delete_page(h_, c.c_str(), nullptr, nullptr), 0);
      save_random(c);
    }
    if (round == 4)  // more commits than one catch-up log reads
      testutil::sh("cd " + testutil::shq(root_) + " && for i in $(seq 210); do git commit -q --allow-empty -m e; done");
    if (round == 5) {
      // The index's commit becomes the second parent of a merge that keeps
      // its first side's tree: its own changes are undone.
      ASSERT_NE(wikidb_orphans_json(h_, 1, nullptr), nullptr);  // the index at HEAD
      std::string branch = git("symbolic-ref --short HEAD");
      branch.pop_back();
      git("checkout -q -b side HEAD~1");
      page_commit("A/Side", text_for("A/Side"));
      git("merge -q --no-edit -s ours " + branch);
      git("checkout -q " + branch);
      git("reset -q --hard side");
      git("branch -q -D side");
    }
    compare_all(("after round " + std::to_string(round)).c_str());
  }
}

// The index database's path inside the repository's .git folder.
std::string index_file(const std::string &root) { return root + "/.git/wikidb-index.sqlite"; }

// A file deleted, cut short, overwritten or of another version is made again.
TEST_F(IndexTest, DamagedOrForeignFileIsRebuiltAndAnswersRight) {
  // A links to B and C; B links back to A; C has no page yet.
  save("A", "[[B]] [[C]]");
  save("B", "[[A]]");
  const std::string want = R"(["A","B"])";
  // A's backlinks followed by the title of A's first link, as one string to compare, or the error
  // text when the call fails.
  auto backlinks = [&]() {
    const char *t = wikidb_backlinks_json(h_, "A");
    return t ? json::parse(t)["backlinks"].dump() + json::parse(wikidb_links_json(h_, "A"))["links"][0]["title"].dump()
             : std::string("error: ") + wikidb_last_error();
  };
  ASSERT_EQ(backlinks(), R"(["B"]"B")");
  const std::string file = index_file(root_);
  // Pages enough that damage past the schema's page leaves the file
  // opening cleanly: only an answer meets it.
  for (int i = 0; i < 40; i++) save(("Filler" + std::to_string(i)).c_str(), (std::string(3000, 'f') + " [[A]]").c_str());
  const std::string good_many = backlinks();
  // Each damage is done with the handle closed, and a fresh open must answer as before.
  for (int damage = 0; damage < 6; damage++) {
    wikidb_close(h_);
    // Damage 0 deletes the file, 1 empties it, 2 cuts it to 5000 bytes, 3 writes 8192 bytes of
    // text, 4 sets another user_version and empties links, and 5 overwrites the links table's root
    // pages.
    if (damage == 0) {
      ASSERT_EQ(unlink(file.c_str()), 0);
    }
    if (damage == 1) {
      ASSERT_EQ(truncate(file.c_str(), 0), 0);
    }
    if (damage == 2) {
      ASSERT_EQ(truncate(file.c_str(), 5000), 0);
    }
    if (damage == 3) testutil::write_file(file, std::string(8192, 'x'));
    if (damage == 4) {
      sqlite3 *db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      // With links emptied, the old answer can come back only from a rebuild.
      ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99; DELETE FROM links;", 0, 0, 0), SQLITE_OK);
      sqlite3_close(db);
    }
    if (damage == 5) {
      // Only the links' pages: the file opens and says what it is for,
      // and only the answer reading links meets the damage.
      sqlite3 *db = nullptr;
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      std::vector<int> roots;
      // The root page numbers of the links table and of any index on it.
      sqlite3_exec(db, "SELECT rootpage FROM sqlite_master WHERE tbl_name = 'links'",
                   [](void *v, int, char **col, char **) {
                     static_cast<std::vector<int> *>(v)->push_back(atoi(col[0]));
                     return 0;
                   },
                   &roots, nullptr);
      sqlite3_close(db);
      ASSERT_FALSE(roots.empty());
      std::string bytes = testutil::read_file(file);
      // Page N (counted from 1) is taken as bytes (N-1)*4096 up to N*4096 and filled with a
      // repeating "xyz".
      for (int page : roots)
        for (size_t i = (size_t)(page - 1) * 4096; i < (size_t)page * 4096 && i < bytes.size(); i++)
          bytes[i] = (char)('x' + i % 3);
      testutil::write_file(file, bytes);
    }
    h_ = wikidb_open(root_.c_str());
    ASSERT_NE(h_, nullptr);
    EXPECT_EQ(backlinks(), good_many) << "damage " << damage;
  }
  // Damaged under an open handle: made again within the call.
  ASSERT_EQ(truncate(file.c_str(), 3000), 0);
  save("C", "[[A]]");
  const json after = json::parse(wikidb_backlinks_json(h_, "A"))["backlinks"];
  // 42 is B, the 40 fillers and C.
  EXPECT_EQ(after.size(), 42u) << after.dump();
}

// Processes save and read at once (a writer; two readers, each catching the
// index up in turn while the other reads): every answer's rows are those
// of the commit it names.
TEST_F(IndexTest, ConcurrentWritersAndReadersSeeRowsOfTheCommitNamed) {
  save("Counter", "none yet");
  // The writer child saves Counter 60 times, save i linking L1 to Li, and reads after each save so
  // it catches the index up too; it exits with 1 on any failure.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    wikidb_handle *h = wikidb_open(root_.c_str());
    int bad = h ? 0 : 1;
    for (int i = 1; i <= 60 && !bad; i++) {
      std::string text;
      for (int k = 1; k <= i; k++) text += "[[L" + std::to_string(k) + "]] ";
      bad |= wikidb_save_page_if(h, "Counter", text.c_str(), nullptr, nullptr, nullptr, 0) != 0;
      bad |= wikidb_backlinks_json(h, "L1") == nullptr;  // this process catches up too
    }
    wikidb_close(h);
    _exit(bad);
  }
  // Reads until the writer is done; false at the first answer whose rows
  // are not those of its commit.
  int written = -1;
  // Each answer names a commit; Counter's text at that commit, read once per commit, gives the
  // number of links the answer must hold.
  auto read_all = [&](wikidb_handle *h, int *checked, bool parent) {
    std::map<std::string, size_t> expected;
    for (bool done = false; !done;) {
      // (the writer is the parent's child: the other reader watches it end)
      done = parent ? waitpid(writer, &written, WNOHANG) == writer : kill(writer, 0) != 0;
      const char *text = wikidb_links_json(h, "Counter");
      if (!text) return false;
      json j = json::parse(text);
      const std::string commit = j["commit"];
      if (!expected.count(commit)) {  // read once: the reads stay quick and many
        const char *then = wikidb_get_revision(h, "Counter", commit.c_str());
        if (!then) return false;
        expected[commit] = links_in(then, "Counter").size();
      }
      if (j["links"].size() != expected[commit]) return false;
      ++*checked;
    }
    return true;
  };
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    wikidb_handle *h = wikidb_open(root_.c_str());
    int checked = 0;
    const bool ok = h && read_all(h, &checked, false) && checked > 1;
    wikidb_close(h);  // under valgrind a leak would change the exit status
    _exit(ok ? 0 : 1);
  }
  int checked = 0, status = 0;
  EXPECT_TRUE(read_all(h_, &checked, true)) << wikidb_last_error();
  // When the parent's reads failed before the writer ended, the writer's status is still to be
  // collected.
  if (written == -1) waitpid(writer, &written, 0);
  EXPECT_TRUE(WIFEXITED(written) && WEXITSTATUS(written) == 0) << "the writer";
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other reader";
  // After the 60th save, Counter links L1 to L60.
  EXPECT_EQ(json::parse(wikidb_links_json(h_, "Counter"))["links"].size(), 60u);
  EXPECT_GT(checked, 1);
}

// An empty wiki, refusals, resolution and the ranked search.
TEST_F(IndexTest, ResolvesSearchesAndRefuses) {
  json j = json::parse(wikidb_orphans_json(h_, 0, nullptr));
  EXPECT_EQ(j["commit"], "");
  EXPECT_TRUE(j["orphans"].empty());
  // Home's alias Start makes its link to Start a link to itself; Gone has no page.
  save("Home", "---\naliases: [Start]\ntags: main\n---\nThe café serves zebra stripes. [[Start]] [[Gone]]");
  save("Zebra", "Unrelated words about home.");
  const std::string older = "Older", home = "Home";
  set_redirect("Old", &older);
  set_redirect("Older", &home);
  j = json::parse(wikidb_resolve_title(h_, "Old"));
  EXPECT_EQ(j["page"], "Home");
  EXPECT_EQ(j["how"], "redirect");
  EXPECT_EQ(j["hops"], 2);
  EXPECT_EQ(json::parse(wikidb_resolve_title(h_, "Start"))["how"], "alias");
  EXPECT_EQ(json::parse(wikidb_resolve_title(h_, "Nowhere"))["page"], nullptr);
  j = json::parse(wikidb_ranked_search_json(h_, "zebra", 0, nullptr));
  ASSERT_EQ(j["results"].size(), 2u);
  EXPECT_EQ(j["results"][0]["title"], "Zebra");  // the title's match first
  // "CAFE" is expected to find "café": case and the accent are not told apart.
  EXPECT_EQ(json::parse(wikidb_ranked_search_json(h_, "CAFE", 0, nullptr))["results"][0]["title"], "Home");
  j = json::parse(wikidb_ranked_search_json(h_, "\"OR NOT home", 1, nullptr));
  EXPECT_TRUE(j["results"].empty()) << "words are words, not operators";
  // "home" is in Home's title and in Zebra's text: with a limit of 1, the first answer gives one
  // result and a cursor, and the second gives the other result and a null next.
  j = json::parse(wikidb_ranked_search_json(h_, "home", 1, nullptr));
  ASSERT_EQ(j["results"].size(), 1u);
  j = json::parse(wikidb_ranked_search_json(h_, "home", 1, j["next"].get<std::string>().c_str()));
  EXPECT_EQ(j["results"].size(), 1u);
  EXPECT_TRUE(j["next"].is_null());
  // A refused call returns null, and the message and code it set are read back.
  auto refused = [](const char *text, const char *message, int code) {
    EXPECT_EQ(text, nullptr) << message;
    EXPECT_STREQ(wikidb_last_error(), message);
    EXPECT_EQ(wikidb_error_code(), code) << message;
  };
  refused(wikidb_links_json(h_, "../x"), "Invalid title", WIKIDB_ERR_INVALID);
  refused(wikidb_links_json(h_, "Gone"), "Page not found: Gone", WIKIDB_ERR_NOT_FOUND);
  // Every malformed cursor of every paged list: refused, and (under
  // LeakSanitizer) nothing decoded before the refusal is left behind.
  for (const char *bad : {"t.zz", "t.61zz", "t.616", "t.6100", "t.", "x.61", "r.1", "t.61\n"}) {
    refused(wikidb_wanted_json(h_, 5, bad), "Invalid cursor", WIKIDB_ERR_INVALID);
    refused(wikidb_orphans_json(h_, 5, bad), "Invalid cursor", WIKIDB_ERR_INVALID);
    refused(wikidb_pages_json(h_, nullptr, nullptr, nullptr, 5, bad), "Invalid cursor", WIKIDB_ERR_INVALID);
    refused(wikidb_pages_json(h_, "", "H", "main", 5, bad), "Invalid cursor", WIKIDB_ERR_INVALID);
  }
  // "t.61" is a list cursor and is refused by ranked search, which the other cases show takes the
  // "r." form.
  for (const char *bad : {"t.61", "r.", "r.x", "r.-1", "r.1x"})
    refused(wikidb_ranked_search_json(h_, "home", 5, bad), "Invalid cursor", WIKIDB_ERR_INVALID);
  refused(wikidb_pages_json(h_, "../up", nullptr, nullptr, 5, nullptr), "Invalid title", WIKIDB_ERR_INVALID);
  refused(wikidb_ranked_search_json(h_, " \t", 5, nullptr), "Empty search query", WIKIDB_ERR_INVALID);
  refused(wikidb_orphans_json(nullptr, 5, nullptr), "Invalid handle", WIKIDB_ERR_INVALID);
  // Start resolves through Home's alias: only Gone is wanted.
  j = json::parse(wikidb_wanted_json(h_, 5, nullptr));
  EXPECT_EQ(j["wanted"], json::parse(R"([{"title":"Gone","count":1}])"));
}

}  // namespace
