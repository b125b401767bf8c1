// Paged histories over generated histories with merges of every kind: the
// pages of a walk at any limit join into exactly the one-shot list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"
#include "wikidb.h"

using nlohmann::json;

namespace {

// One generated history, written by one git fast-import.
class HistoryGen {
 public:
  explicit HistoryGen(unsigned seed) : rng_(seed) {}

  std::string build() {
    add_commit({}, text(), "q0", "root");
    heads_ = {last_};
    const int steps = 14 + (int)pick(14);
    for (int i = 0; i < steps; i++) step();
    // Everything ends in HEAD: an octopus of the heads still open.
    if (heads_.size() > 1) merge(heads_, "final merge");
    return stream_ + "reset refs/heads/master\nfrom :" + std::to_string(last_) + "\n\n";
  }

 private:
  struct state {
    std::string p, q;  // "" for no file
  };

  unsigned pick(unsigned n) { return (unsigned)(rng_() % n); }
  // A small pool: both sides of a merge often make the same change, and a
  // later edit often returns to an earlier text (a revert).
  std::string text() { return pick(9) == 0 ? "" : "text " + std::to_string(pick(4)) + "\n"; }

  void step() {
    size_t b = pick((unsigned)heads_.size());
    int head = heads_[b];
    switch (pick(11)) {
      case 0:
      case 1:
        if (heads_.size() < 4) heads_.push_back(head);  // a new side
        break;
      case 2:
      case 3:
      case 4: {
        state s = states_[head];
        if (pick(3)) s.p = text();
        else s.q = "q" + std::to_string(++qn_);
        heads_[b] = add_commit({head}, s.p, s.q, "edit");
        break;
      }
      case 5:
      case 6:
      case 7:
        if (heads_.size() >= 2) merge_some(b);
        break;
      case 8:
        twins(b);
        break;
      default:
        if (heads_.size() >= 2) criss_cross(b);
    }
  }

  // Two sides that make the same edit of the page (one also changes the
  // other page), merged: a merge with nothing of its own to say for P.
  void twins(size_t b) {
    const int head = heads_[b];
    state s = states_[head];
    s.p = "twin " + std::to_string(++qn_) + "\n";
    const int x = add_commit({head}, s.p, s.q, "twin");
    if (pick(2)) s.q = "q" + std::to_string(++qn_);
    const int y = add_commit({head}, s.p, s.q, "twin");
    heads_[b] = merge({x, y}, "merge twins");
    if (pick(2)) heads_[b] = add_commit({heads_[b]}, text(), s.q, "after twins");
  }

  void merge_some(size_t b) {
    std::vector<int> parents = {heads_[b]};
    std::vector<size_t> gone;
    const size_t want = pick(4) == 0 ? 3 : 2;  // octopus now and then
    for (size_t k = 0; k < heads_.size() && parents.size() < want; k++) {
      if (k == b || pick(2)) continue;
      parents.push_back(heads_[k]);
      if (pick(2)) gone.push_back(k);
    }
    if (parents.size() < 2) return;
    int m = merge(parents, "merge");
    heads_[b] = m;
    for (size_t i = gone.size(); i-- > 0;) heads_.erase(heads_.begin() + (long)gone[i]);
  }

  // Two merges of the same two commits, each way round.
  void criss_cross(size_t b) {
    size_t o = (b + 1 + pick((unsigned)heads_.size() - 1)) % heads_.size();
    int x = heads_[b], y = heads_[o];
    heads_[b] = merge({x, y}, "criss");
    heads_[o] = merge({y, x}, "cross");
  }

  // The merge's page: one side's text, another's, a new one, or none.
  int merge(const std::vector<int> &parents, const std::string &what) {
    state s = states_[parents[0]];
    unsigned how = pick(4);
    if (how == 1) s.p = states_[parents[1 + pick((unsigned)parents.size() - 1)]].p;
    else if (how == 2) s.p = text();
    if (pick(3) == 0) s.q = states_[parents.back()].q;
    return add_commit(parents, s.p, s.q, what);
  }

  int add_commit(const std::vector<int> &parents, const std::string &p, const std::string &q,
                 const std::string &what) {
    const int mark = ++marks_;
    // Dates mostly rise, with ties and clocks that run behind.
    when_ += (long)pick(3) * 60 - (pick(5) == 0 ? 400 : 0);
    const std::string date = std::to_string(when_) + " +0000";
    const std::string msg = what + " " + std::to_string(mark);
    std::string c = "commit refs/heads/gen\nmark :" + std::to_string(mark) + "\n";
    c += "author A" + std::to_string(pick(3)) + " <a@x> " + date + "\n";
    c += "committer C <c@x> " + date + "\n";
    c += "data " + std::to_string(msg.size()) + "\n" + msg + "\n";
    if (!parents.empty()) c += "from :" + std::to_string(parents[0]) + "\n";
    for (size_t i = 1; i < parents.size(); i++) c += "merge :" + std::to_string(parents[i]) + "\n";
    c += file("pages/P.wiki", p) + file("pages/Q.wiki", q) + "\n";
    stream_ += c;
    states_[mark] = {p, q};
    last_ = mark;
    return mark;
  }

  static std::string file(const std::string &path, const std::string &bytes) {
    if (bytes.empty()) return "D " + path + "\n";
    return "M 100644 inline " + path + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
  }

  std::mt19937 rng_;
  std::string stream_;
  std::map<int, state> states_;
  std::vector<int> heads_;
  int marks_ = 0, last_ = 0, qn_ = 0;
  long when_ = 1700000000;
};

class PagingProperty : public ::testing::Test {
 protected:
  enum kind { PAGE, PAGE_FOLLOW, WIKI, RECENT };

  const char *read(wikidb_handle *h, kind k, const std::string &cursor, int limit) {
    const char *c = cursor.empty() ? nullptr : cursor.c_str();
    if (k == RECENT) return wikidb_recent_page_json(h, c, limit, nullptr, nullptr);
    return wikidb_history_page_json(h, k == WIKI ? nullptr : "P", c, limit, nullptr, nullptr,
                                    nullptr, k == PAGE_FOLLOW ? WIKIDB_FOLLOW : 0);
  }

  // Every entry of a walk at this limit, page after page.
  json walk(wikidb_handle *h, kind k, int limit) {
    json all = json::array();
    std::string cursor;
    for (int guard = 0; guard < 10000; guard++) {
      const char *text = read(h, k, cursor, limit);
      if (!text) {
        ADD_FAILURE() << wikidb_last_error();
        break;
      }
      json page = json::parse(text);
      EXPECT_LE(page["entries"].size(), (size_t)limit);
      for (auto &e : page["entries"]) all.push_back(e);
      if (page["next"].is_null()) break;
      cursor = page["next"].get<std::string>();
    }
    return all;
  }

  static std::vector<std::string> hashes(const json &entries) {
    std::vector<std::string> out;
    for (auto &e : entries) out.push_back(e["hash"]);
    return out;
  }
};

TEST_F(PagingProperty, EveryLimitJoinsIntoTheOneShotList) {
  int merges_seen = 0;
  // WIKIDB_PAGING_SEEDS widens the search by hand; CTest keeps it short.
  const char *seeds = getenv("WIKIDB_PAGING_SEEDS");
  const unsigned n_seeds = seeds && atoi(seeds) > 0 ? (unsigned)atoi(seeds) : 12;
  for (unsigned seed = 1; seed <= n_seeds; seed++) {
    testutil::TempDir tmp;
    const std::string root = tmp / "wiki";
    const std::string stream = tmp / "stream";
    testutil::write_file(stream, HistoryGen(seed).build());
    int status = 0;
    testutil::sh("git init -q " + testutil::shq(root) + " && git -C " + testutil::shq(root) +
                     " fast-import --quiet < " + testutil::shq(stream) + " && git -C " +
                     testutil::shq(root) + " checkout -q -f master",
                 &status);
    ASSERT_EQ(status, 0) << seed;
    merges_seen += std::stoi(testutil::git(root, "rev-list --count --min-parents=2 HEAD"));
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr) << wikidb_last_error();
    for (kind k : {PAGE, PAGE_FOLLOW, WIKI, RECENT}) {
      const json one_shot = walk(h, k, 10000);
      if (k == PAGE) {
        // The one-shot list itself is git's walk that keeps the merges where
        // both sides changed the page.
        std::vector<std::string> git_list;
        std::string line;
        for (char c : testutil::git(root, "log --format=%H --parents --full-history "
                                          "--simplify-merges HEAD -- pages/P.wiki")) {
          if (c != '\n') line += c;
          else git_list.push_back(line), line.clear();
        }
        EXPECT_EQ(hashes(one_shot), git_list) << "seed " << seed;
      }
      for (int limit = 1; limit < (int)one_shot.size(); limit++) {
        json paged = walk(h, k, limit);
        EXPECT_EQ(hashes(paged), hashes(one_shot))
            << "seed " << seed << " kind " << k << " limit " << limit;
        if (paged != one_shot) break;  // one report per history and kind
      }
    }
    wikidb_close(h);
  }
  // The generator does make merges (of every kind, by its rules).
  EXPECT_GT(merges_seen, 30);
}

}  // namespace
