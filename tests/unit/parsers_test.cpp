/*
 * Tests the report parsers: page listings turned into JSON name arrays, git log text split into
 * history entries and written as JSON, the batch size questions and their answers, recent-change
 * reports, the tagged listing filter and the raw-diff history reader. Small helpers call each C
 * function, copy its strbuf or malloc'd arrays into std::string or std::vector, and release them,
 * so each test compares plain values. Many outputs are read back with nlohmann::json to show they
 * parse, and several cases walk every UTF-8 width across a cut.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/parse.h"

using nlohmann::json;

// Copies b.len bytes rather than stopping at a 0 byte, then releases the buffer; a null prefix
// means no name filter.
static std::string list_of(const char *text, const char *prefix = nullptr) {
  strbuf b = {};
  list_json(text, prefix, &b);
  std::string out(b.data, b.len);
  strbuf_release(&b);
  return out;
}

TEST(ListParser, NamesFiltersAndLineEnds) {
  EXPECT_EQ(list_of(nullptr), "[]");
  EXPECT_EQ(list_of(""), "[]");
  // Each "pages/X.wiki" line gives the name X with folder and extension removed; nested folders
  // stay joined with '/'.
  EXPECT_EQ(list_of("pages/a.wiki\npages/b/c.wiki\n"), "[\"a\",\"b/c\"]");
  // CR at either end, no final line feed, backslashes, empty and bare-CR lines.
  EXPECT_EQ(list_of("\rpages/a.wiki\r\n\r\n\n\npages\\x\\y.wiki"), "[\"a\",\"x/y\"]");
  // Not pages: other extensions, a bare ".wiki", files outside pages/.
  EXPECT_EQ(list_of("pages/.wiki\npages/n.txt\nmeta/m.wiki\npages/a.wiki.bak\npagesx/a.wiki\n"
                    "pages/z.wiki\n"),
            "[\"z\"]");
  // The prefix is matched on the start of the name, so "b" keeps "b/c" and "bb" but not "a".
  EXPECT_EQ(list_of("pages/a.wiki\npages/b/c.wiki\npages/bb.wiki\n", "b"), "[\"b/c\",\"bb\"]");
  EXPECT_EQ(list_of("pages/a.wiki\n", "abc"), "[]");
  EXPECT_EQ(list_of("pages/a.wiki\n", ""), "[\"a\"]");
  // Nothing after a 0 byte is looked at.
  const char with_nul[] = "pages/a.wiki\n\0pages/b.wiki\n";
  // The embedded 0 ends the C string list_json is given, so "pages/b.wiki" is never reached.
  EXPECT_EQ(list_of(with_nul), "[\"a\"]");
}

TEST(ListParser, QuotedPathsKeepTheirRealNames) {
  // "broken\q" uses an escape cquote does not know and "open.wiki" lacks its closing quote, so
  // both lines are dropped whole, leaving three names.
  std::string out = list_of("\"pages/dq\\\"q.wiki\"\n\"pages/tab\\tt.wiki\"\n"
                            "\"pages/\\303\\251.wiki\"\n\"pages/broken\\q.wiki\"\n\"pages/open.wiki\n");
  json names = json::parse(out);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "dq\"q");
  EXPECT_EQ(names[1], "tab\tt");
  EXPECT_EQ(names[2], "\xc3\xa9");
}

// parse_history_log allocates the entry array and returns its count; the entries are copied out
// and the array released with free.
static std::vector<log_entry> entries_of(const char *text) {
  log_entry *e = nullptr;
  size_t n = parse_history_log(text, &e);
  std::vector<log_entry> v(e, e + n);
  free(e);
  return v;
}

static std::string s(const span &sp) { return std::string(sp.p, sp.n); }

TEST(HistoryParser, FieldsAndSkippedLines) {
  const char *log =
      "h1\x1f" "Ann\x1f" "2026-01-02 03:04:05 +0000\x1f" "First \"q\"\n"
      "\n"
      "\r\n"
      "short\x1f" "only\x1f" "two\n"
      "h2\x1f" "Bob\x1f" "d2\x1f" "sum\x1f" "with\x1f" "seps\r\n"
      "\rh3\x1f\x1f\x1f";
  // Lines with fewer than four 0x1f-separated fields, and empty or CR-only lines, are skipped; a
  // leading CR does not stop "\rh3" being read as hash h3, giving three entries.
  auto e = entries_of(log);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(s(e[0].hash), "h1");
  EXPECT_EQ(s(e[0].author), "Ann");
  EXPECT_EQ(s(e[0].date), "2026-01-02 03:04:05 +0000");
  EXPECT_EQ(s(e[0].summary), "First \"q\"");
  // Only the line feed ends a line: the summary takes everything after the third separator, later
  // separators and the CR included.
  EXPECT_EQ(s(e[1].summary), "sum\x1fwith\x1fseps\r");  // the rest of the line, CR included
  EXPECT_EQ(s(e[2].hash), "h3");
  EXPECT_EQ(s(e[2].summary), "");

  // Sizes run parallel to the entries; 3000000000 checks that a value past 32 bits is written as
  // it is.
  int64_t sizes[3] = {12, 0, 3000000000LL};
  strbuf b = {};
  history_json(e.data(), e.size(), sizes, &b);
  json j = json::parse(std::string(b.data, b.len));
  strbuf_release(&b);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["summary"], "First \"q\"");
  EXPECT_EQ(j[0]["size"], 12);
  EXPECT_EQ(j[1]["summary"], "sum\x1fwith\x1fseps\r");
  EXPECT_EQ(j[2]["size"], 3000000000LL);  // past 2 GiB, the true value
  // Keys in their fixed order, no whitespace.
  b = {};
  // With no sizes array every element carries "size":0.
  history_json(e.data(), 1, nullptr, &b);
  EXPECT_EQ(std::string(b.data, b.len),
            "[{\"hash\":\"h1\",\"author\":\"Ann\",\"date\":\"2026-01-02 03:04:05 +0000\","
            "\"summary\":\"First \\\"q\\\"\",\"size\":0}]");
  strbuf_release(&b);
}

TEST(HistoryParser, StraightFromTheLogIsTheSameTextInAnExactBlock) {
  const char *log =
      "h1\x1f" "Ann\x1f" "2026-01-02 03:04:05 +0000\x1f" "First \"q\" caf\xc3\xa9\n"
      "\n"
      "\r\n"
      "short\x1f" "only\x1f" "two\n"
      "h2\x1f" "B\\b\x01\x1f" "d2\x1f" "sum\x1f" "with\ttab\x1f" "seps\r\n"
      "\rh3\x1f\x1f\x1f\n"
      "h4\x1f" "Eve\x1f" "d4\x1f" "last, no line feed";
  auto e = entries_of(log);
  ASSERT_EQ(e.size(), 4u);
  const int64_t sizes[4] = {12, 0, -7, 3000000000LL};
  // For each count given, the expected text is built by history_json with sizes padded by zeros
  // (given 2 gives 12, 0, 0, 0), and given 0 passes no array at all; history_json_from_log must
  // produce the same bytes straight from the log.
  for (size_t given : {4, 2, 0}) {
    strbuf expect = {}, got = {};
    history_json(e.data(), e.size(), nullptr, &expect);
    if (given) {
      // Elements past the sizes given carry 0.
      std::vector<int64_t> padded(sizes, sizes + given);
      padded.resize(e.size(), 0);
      strbuf_release(&expect);
      history_json(e.data(), e.size(), padded.data(), &expect);
    }
    history_json_from_log(log, given ? sizes : nullptr, given, &got);
    EXPECT_EQ(std::string(got.data, got.len), std::string(expect.data, expect.len)) << given;
    // cap equal to len + 1 shows the output was sized once for the text and its terminator.
    EXPECT_EQ(got.cap, got.len + 1) << "one block of the exact size";
    strbuf_release(&expect);
    strbuf_release(&got);
  }
  // A null log, an empty one, or one with no complete record all give an empty array.
  for (const char *empty : {(const char *)nullptr, "", "\n\r\nno separators\n"}) {
    strbuf got = {};
    history_json_from_log(empty, nullptr, 0, &got);
    EXPECT_EQ(std::string(got.data, got.len), "[]");
    strbuf_release(&got);
  }
}

TEST(HistoryParser, SizeText) {
  // Reads an optional sign and decimal digits after leading spaces, stops at the first other byte,
  // gives 0 when no number starts the text and holds at INT64_MAX past the range.
  EXPECT_EQ(parse_size("123\n"), 123);
  EXPECT_EQ(parse_size("  +7x"), 7);
  EXPECT_EQ(parse_size("-5"), -5);
  EXPECT_EQ(parse_size("fatal: no"), 0);
  EXPECT_EQ(parse_size(""), 0);
  EXPECT_EQ(parse_size("4294967296"), 4294967296LL);
  EXPECT_EQ(parse_size("99999999999999999999999"), INT64_MAX);
}

TEST(HistoryParser, BatchAnswersMatchedToQuestions) {
  auto e = entries_of("aaa\x1fx\x1fy\x1fz\nbbb\x1fx\x1fy\x1fz\nccc\x1fx\x1fy\x1fz\n");
  const char *path = "pages/odd\nname.wiki";
  strbuf in = {};
  // Each question is "hash:path" ended by a 0 byte, so a path holding a line feed stays one
  // question.
  ASSERT_TRUE(batch_size_input(e.data(), e.size(), path, &in));
  const std::string expect_in = std::string("aaa:pages/odd\nname.wiki") + '\0' + "bbb:pages/odd\nname.wiki" +
                                '\0' + "ccc:pages/odd\nname.wiki" + '\0';
  EXPECT_EQ(std::string(in.data, in.len), expect_in);
  strbuf_release(&in);

  int64_t sizes[3] = {-1, -1, -1};
  // Answers come one per question in order: a number gives the size and "<question> missing" gives
  // 0; here the echoed question itself spans two lines, so the echo must be matched against the
  // question asked.
  ASSERT_TRUE(parse_batch_sizes("10\nbbb:pages/odd\nname.wiki missing\n0\n", e.data(), 3, path, sizes));
  EXPECT_EQ(sizes[0], 10);
  EXPECT_EQ(sizes[1], 0);
  EXPECT_EQ(sizes[2], 0);
  // Anything that does not answer exactly the questions asked is refused.
  EXPECT_FALSE(parse_batch_sizes("10\n", e.data(), 3, path, sizes));
  EXPECT_FALSE(parse_batch_sizes("10\n1\n2\n3\n", e.data(), 3, path, sizes));
  EXPECT_FALSE(parse_batch_sizes("10\nccc:pages/odd\nname.wiki missing\n0\n", e.data(), 3, path, sizes));
  EXPECT_FALSE(parse_batch_sizes("fatal: bad\n", e.data(), 3, path, sizes));
  EXPECT_FALSE(parse_batch_sizes(nullptr, e.data(), 3, path, sizes));
  // Zero questions need no answer text, so a null reply succeeds.
  EXPECT_TRUE(parse_batch_sizes(nullptr, e.data(), 0, path, sizes));
}

static json recent_of(const std::string &text) {
  strbuf b = {};
  // c_str() hands recent_json the text only up to its first 0 byte.
  recent_json(text.c_str(), &b);
  json j = json::parse(std::string(b.data, b.len));
  strbuf_release(&b);
  return j;
}

TEST(RecentParser, CommitsAndTheirFiles) {
  // A "commit:" line sets hash, author, date and summary; each following "tag<TAB>path" line names
  // a page and yields one element with that commit's fields. Spaces after the tab and a final CR
  // are dropped; lines outside pages/, not .wiki, without a tab or badly quoted give nothing,
  // leaving five elements.
  json j = recent_of(
      "commit:h2\x1f" "Bob\x1f" "d2\x1f" "two pages\n"
      "\n"
      "M\tpages/a.wiki\n"
      "A\t  pages/b/c.wiki\r\n"
      "D\tpages/gone.wiki\n"
      "M\tmeta/x.wiki\n"
      "M\tpages/notes.txt\n"
      "no tab here pages/z.wiki\n"
      "commit:h1\x1f" "Ann\x1f" "d1\x1f" "first\x1fwith sep\n"
      "A\t\"pages/dq\\\"q.wiki\"\n"
      "A\t\"pages/bad\\qq.wiki\"\n"
      "A\tpages\\win\\path.wiki");
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[0]["hash"], "h2");
  EXPECT_EQ(j[0]["page"], "a");
  EXPECT_EQ(j[1]["page"], "b/c");
  EXPECT_EQ(j[2]["page"], "gone");
  EXPECT_EQ(j[2]["summary"], "two pages");
  EXPECT_EQ(j[3]["hash"], "h1");
  // As in the history log, the summary is the rest of the line, separators included.
  EXPECT_EQ(j[3]["summary"], "first\x1fwith sep");
  EXPECT_EQ(j[3]["page"], "dq\"q");
  EXPECT_EQ(j[4]["page"], "win/path");
  EXPECT_EQ(j[4]["author"], "Ann");
}

TEST(RecentParser, MissingSeparatorsKeepThePreviousCommitsFields) {
  json j = recent_of(
      "commit:h1\x1f" "Ann\x1f" "d1\x1f" "s1\n"
      "M\tpages/a.wiki\n"
      "commit:h2\n"
      "M\tpages/b.wiki\n"
      "commit:h3\x1fZed\n"
      "M\tpages/c.wiki\n"
      "commit:h4\x1f" "Yan\x1f" "d4\n"
      "M\tpages/d.wiki\n");
  // Fields carry over from the commit before: "commit:h2" with no separator replaces nothing, so
  // b.wiki keeps h1; "h3\x1fZed" replaces only the hash; "h4\x1fYan\x1fd4" replaces hash and
  // author while date and summary stay d1 and s1.
  ASSERT_EQ(j.size(), 4u);
  // Without any separator nothing is replaced; with one, the hash; with
  // two, hash and author.
  EXPECT_EQ(j[1]["hash"], "h1");
  EXPECT_EQ(j[2]["hash"], "h3");
  EXPECT_EQ(j[2]["author"], "Ann");
  EXPECT_EQ(j[2]["date"], "d1");
  EXPECT_EQ(j[3]["hash"], "h4");
  EXPECT_EQ(j[3]["author"], "Yan");
  EXPECT_EQ(j[3]["date"], "d1");
  EXPECT_EQ(j[3]["summary"], "s1");
}

TEST(RecentParser, LongFieldsAreCutAtCharacterBoundaries) {
  // Characters of every width, placed so that each byte of one falls on the
  // cut in turn: the report must stay UTF-8 and keep every whole character.
  const std::vector<std::string> chars = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  for (const std::string &c : chars) {
    for (size_t shift = 0; shift < 4; shift++) {
      // Author is cut at 255 bytes and summary at 511; 255 - shift filler puts shift bytes of the
      // first character before the cut. Width 2, shift 1: 254 + (1/2)*2 = 254, so é goes; shift 2:
      // 253 + 2 = 255, so é fits whole.
      std::string author(255 - shift, 'a'), summary(511 - shift, 's');
      for (int i = 0; i < 4; i++) author += c, summary += c;
      strbuf b = {};
      recent_json(("commit:h\x1f" + author + "\x1f" "d\x1f" + summary + "\nM\tpages/p.wiki\n").c_str(),
                  &b);
      std::string raw(b.data, b.len);
      strbuf_release(&b);
      SCOPED_TRACE("width " + std::to_string(c.size()) + " shift " + std::to_string(shift));
      ASSERT_TRUE(json::accept(raw)) << raw;
      json j = json::parse(raw);
      const std::string got_author = j[0]["author"], got_summary = j[0]["summary"];
      // The longest prefix of whole characters that fits.
      const size_t author_keep = 255 - shift + (shift / c.size()) * c.size();
      const size_t summary_keep = 511 - shift + (shift / c.size()) * c.size();
      EXPECT_EQ(got_author, author.substr(0, author_keep));
      EXPECT_EQ(got_summary, summary.substr(0, summary_keep));
    }
  }
  // Bytes that are not UTF-8 are cut by bytes as before (nothing is
  // guessed), then each is given as U+FFFD.
  const std::string junk(600, '\x80');
  std::string fffd;
  for (int i = 0; i < 511; i++) fffd += "\xef\xbf\xbd";
  strbuf b = {};
  // Lone 0x80 bytes are cut at 255 and 511 bytes, and each kept byte is then written as the
  // three-byte U+FFFD.
  recent_json(("commit:h\x1f" + junk + "\x1f" "d\x1f" + junk + "\nM\tpages/p.wiki\n").c_str(), &b);
  std::string raw(b.data, b.len);
  strbuf_release(&b);
  EXPECT_NE(raw.find("\"author\":\"" + fffd.substr(0, 3 * 255) + "\""), std::string::npos);
  EXPECT_NE(raw.find("\"summary\":\"" + fffd + "\""), std::string::npos);
}

// ls-files -t: the tag goes, skip-worktree entries (paths the root does not
// hold as files) go whole, quoted paths and untracked pages stay.
TEST(ListParser, TaggedListingDropsSkipWorktreeEntries) {
  std::string text = "H pages/A.wiki\nS pages/Link.wiki\n? pages/New.wiki\nH \"pages/t\\tab.wiki\"\n"
                     "S pages/x.wiki/y.wiki\nC pages/Changed.wiki\nS last";
  // Rewrites the text in place: "S" lines go whole, and the tag and its space are dropped from the
  // rest; the result is shorter and ends at a new terminator, hence the resize to strlen.
  drop_tagged_hidden(&text[0]);
  text.resize(strlen(text.c_str()));
  EXPECT_EQ(text, "pages/A.wiki\npages/New.wiki\n\"pages/t\\tab.wiki\"\npages/Changed.wiki\n");
  strbuf b = {};
  list_json(text.c_str(), nullptr, &b);
  // The quoted "t\tab" is decoded to a real tab, written back in JSON as \t.
  EXPECT_STREQ(b.data, "[\"A\",\"New\",\"t\\tab\",\"Changed\"]");
  strbuf_release(&b);
  // A bare tag, or a tag with no space after it, leaves nothing, so all four lines go.
  std::string odd = "\nS\nH\nSx\n";
  drop_tagged_hidden(&odd[0]);
  EXPECT_STREQ(odd.c_str(), "");
}

// ---- the history read with each commit's diff ("log -z --raw")

namespace {

struct raw_read {
  std::vector<std::string> hashes, blobs;
};

// The explicit length is needed because the log holds 0 bytes; entries and blob ids come back in
// two arrays, both freed after copying.
raw_read read_raw(const std::string &log, const char *path) {
  log_entry *e = nullptr;
  span *b = nullptr;
  const size_t n = parse_history_raw(log.data(), log.size(), path, &e, &b);
  raw_read r;
  for (size_t i = 0; i < n; i++) {
    r.hashes.emplace_back(e[i].hash.p, e[i].hash.n);
    r.blobs.emplace_back(b[i].p, b[i].n);
  }
  free(e);
  free(b);
  return r;
}

// Z is the id null_object_id accepts at the end of the last test.
const std::string A(40, 'a'), B(40, 'b'), Z(40, '0');

// Builds one commit's four 0x1f-separated fields around the given hash.
std::string fields(const std::string &hash) { return hash + "\x1f" "Ann\x1f" "2026-01-01\x1fmsg"; }

}  // namespace

TEST(HistoryRawParser, EachCommitGetsItsPagesObject) {
  using std::string;
  const string nul(1, '\0');
  // An edit, a merge without diff, a deletion, a rename's destination, a
  // combined entry, a path under a directory of the page's name.
  const string log = fields("c1") + "\n:100644 100644 " + A + " " + B + " M" + nul + "pages/p.wiki" + nul +
                     nul + fields("c2") + nul +  //
                     fields("c3") + "\n:100644 000000 " + B + " " + Z + " D" + nul + "pages/p.wiki" + nul +
                     nul + fields("c4") + "\n:100644 100644 " + A + " " + B + " R100" + nul + "pages/q.wiki" +
                     nul + "pages/p.wiki" + nul + nul + fields("c5") + "\n::100644 100644 100644 " + A +
                     " " + B + " " + A + " MM" + nul + "pages/p.wiki" + nul + nul + fields("c6") +
                     "\n:000000 100644 " + Z + " " + A + " A" + nul + "pages/p.wiki/x.wiki" + nul;
  // Each commit gets its object for the exact path after the commit: c1 edit B, c2 no diff empty,
  // c3 deletion Z, c4 rename destination B, c5 combined "::" entry its last id A, c6 only a path
  // below pages/p.wiki/ so empty.
  const raw_read r = read_raw(log, "pages/p.wiki");
  EXPECT_EQ(r.hashes, (std::vector<string>{"c1", "c2", "c3", "c4", "c5", "c6"}));
  EXPECT_EQ(r.blobs, (std::vector<string>{B, "", Z, B, A, ""}));
  // The same log read for another path: only the rename's source is there,
  // and a source is not the object after the commit.
  EXPECT_EQ(read_raw(log, "pages/q.wiki").blobs, (std::vector<string>(6, "")));
}

TEST(HistoryRawParser, OddOutputNeverYieldsAWrongId) {
  const std::string nul(1, '\0');
  // Abbreviated or upper-case ids, two entries for the path, a cut entry,
  // text that is no commit (a warning), a record with fewer fields.
  const std::string log = "warning: something\n" + fields("c1") + "\n:100644 100644 abc def M" + nul +
                          "pages/p.wiki" + nul + nul + fields("c2") + "\n:100644 100644 " + A + " " +
                          std::string(40, 'B') + " M" + nul + "pages/p.wiki" + nul + nul + fields("c3") +
                          "\n:100644 100644 " + A + " " + B + " M" + nul + "pages/p.wiki" + nul +
                          ":100644 100644 " + A + " " + A + " M" + nul + "pages/p.wiki" + nul + nul +
                          "c4\x1fonly two\x1f" + nul + fields("c5") + "\n:100644 100644 " + A + " " + B;
  const raw_read r = read_raw(log, "pages/p.wiki");
  // The warning and the three-field c4 record yield no commit; abbreviated ids, an upper-case id,
  // two entries for the path and a cut entry each leave the id empty.
  EXPECT_EQ(r.hashes, (std::vector<std::string>{"c1", "c2", "c3", "c5"}));
  EXPECT_EQ(r.blobs, (std::vector<std::string>(4, "")));
  EXPECT_EQ(read_raw("", "pages/p.wiki").hashes.size(), 0u);
  log_entry *e = nullptr;
  span *b = nullptr;
  // Null input of length 0 returns no entries and allocates no arrays.
  EXPECT_EQ(parse_history_raw(nullptr, 0, "pages/p.wiki", &e, &b), 0u);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(b, nullptr);
}

TEST(HistoryRawParser, QuestionsAndAnswers) {
  const std::string nul(1, '\0');
  const std::string log = fields("c1") + "\n:100644 100644 " + A + " " + B + " M" + nul + "pages/p.wiki" +
                          nul + nul + fields("c2") + "\n:100644 000000 " + B + " " + Z + " D" + nul +
                          "pages/p.wiki" + nul + nul + fields("c3") + nul;
  log_entry *e = nullptr;
  span *b = nullptr;
  const size_t n = parse_history_raw(log.data(), log.size(), "pages/p.wiki", &e, &b);
  ASSERT_EQ(n, 3u);
  strbuf q = {};
  ASSERT_TRUE(batch_blob_input(e, b, n, "pages/p.wiki", &q));
  // The null id of the deletion asks nothing; the merge-like c3 asks by path.
  EXPECT_EQ(std::string(q.data, q.len), B + nul + "c3:pages/p.wiki" + nul);
  int64_t sizes[2] = {-1, -1};
  EXPECT_TRUE(parse_batch_answers("17\nc3:pages/p.wiki missing\n", q.data, 2, sizes));
  EXPECT_EQ(sizes[0], 17);
  EXPECT_EQ(sizes[1], 0);
  EXPECT_FALSE(parse_batch_answers("17\n", q.data, 2, sizes)) << "an answer short";
  EXPECT_FALSE(parse_batch_answers("17\n5\n6\n", q.data, 2, sizes)) << "an answer too many";
  // Passes if either call is refused: a missing answer naming a question other than its own must
  // fail.
  EXPECT_FALSE(parse_batch_answers((B + " missing\n5\n").c_str(), q.data, 2, sizes) &&
               parse_batch_answers("17\nc3:pages/q.wiki missing\n", q.data, 2, sizes))
      << "a missing answer must echo its own question";
  EXPECT_FALSE(parse_batch_answers("17\nc3:pages/q.wiki missing\n", q.data, 2, sizes));
  // Only the 40-zero id counts; an empty span is not taken as the null id.
  EXPECT_TRUE(null_object_id({Z.data(), Z.size()}));
  EXPECT_FALSE(null_object_id({"", 0}));
  EXPECT_FALSE(null_object_id({A.data(), A.size()}));
  strbuf_release(&q);
  free(e);
  free(b);
}
