// The parsers behind the paged reads, on hand-made git output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "reports/cursor.h"
#include "reports/fold.h"
#include "reports/parse_log.h"

using nlohmann::json;

namespace {

// Copies exactly n bytes from p, so spans that are not NUL-terminated, or that hold NULs, compare
// as whole strings.
std::string S(const span &s) { return std::string(s.p, s.n); }

// Builds one record in the layout parse_log_z reads: a \x01 byte and the hash, then NUL-ended
// parents, name, email, ISO date, Unix time, subject and body, then the change text as given. The
// time 1767319445 matches the ISO date: 03:04:05 +0100 is 02:04:05 UTC, and that day's midnight,
// 1767312000, plus 7445 seconds gives it.
std::string record(const std::string &hash, const std::string &body,
                   const std::string &changes = "") {
  std::string r = "\x01" + hash;
  r += '\0';
  r += std::string("p1 p2") + '\0' + "Ann" + '\0' + "ann@x" + '\0' + "2026-01-02 03:04:05 +0100" +
       '\0' + "1767319445" + '\0' + "Subject" + '\0' + body + '\0';
  return r + changes;
}

// Ends each field with a NUL, as git's -z output does; an empty list gives an empty string.
std::string z(std::initializer_list<const char *> fields) {
  std::string s;
  for (const char *f : fields) {
    s += f;
    s += '\0';
  }
  return s;
}

TEST(LogZ, RecordsAndTheirChanges) {
  // The bytes before the first \x01 are skipped, since exactly three records come back. The first
  // record's changes open with a newline, its R087 status takes two paths (old, then new), and its
  // last change lies outside pages/.
  std::string text = "noise" + std::string(1, '\0') +
                     record("aa", "Body\n\nline", "\n" + z({"M", "pages/A.wiki", "R087", "pages/B.wiki",
                                                          "pages/C.wiki", "D", "meta/x"})) +
                     record("bb", "") + record("cc", "x", z({"A", "pages/N.wiki"}));
  log_records r;
  ASSERT_TRUE(parse_log_z(text.data(), text.size(), &r));
  ASSERT_EQ(r.n, 3u);
  EXPECT_EQ(S(r.recs[0].hash), "aa");
  EXPECT_EQ(S(r.recs[0].parents), "p1 p2");
  EXPECT_EQ(S(r.recs[0].email), "ann@x");
  EXPECT_EQ(S(r.recs[0].time), "1767319445");
  EXPECT_EQ(S(r.recs[0].body), "Body\n\nline");
  // All three changes are counted, the meta/x deletion included, though the JSON below lists only
  // the two pages.
  ASSERT_EQ(r.recs[0].n_changes, 3u);
  // Changes of every record sit in one shared array, and a record's own run starts at
  // first_change.
  const log_change &ren = r.changes[r.recs[0].first_change + 1];
  EXPECT_EQ(ren.status, 'R');
  EXPECT_EQ(S(ren.old_path), "pages/B.wiki");
  EXPECT_EQ(S(ren.path), "pages/C.wiki");
  EXPECT_EQ(r.recs[1].n_changes, 0u);
  EXPECT_EQ(r.recs[2].n_changes, 1u);
  strbuf out = {};
  // Writes records [0, n) as objects with no enclosing brackets, so the text is wrapped here to
  // parse as one array. Page names lose the pages/ prefix and the .wiki suffix.
  wiki_entries_json(r, 0, r.n, &out);
  json j = json::parse("[" + std::string(out.data, out.len) + "]");
  EXPECT_EQ(j[0]["pages"], json::parse(R"([{"page":"A","kind":"modified"},{"page":"C","kind":"renamed","from":"B"}])"));
  // The timestamp comes from the Unix-time field as a number, not from the ISO date text.
  EXPECT_EQ(j[0]["timestamp"], 1767319445);
  EXPECT_EQ(j[2]["pages"], json::parse(R"([{"page":"N","kind":"added"}])"));
  strbuf_release(&out);
  log_records_release(&r);
  // A record cut short is dropped.
  std::string cut = record("aa", "b").substr(0, 20);
  // The first 20 bytes end just after the email field (1 + 2 + 1 + 5 + 1 + 3 + 1 + 5 + 1), so the
  // record lacks its later fields; the parse still succeeds, with no record.
  ASSERT_TRUE(parse_log_z(cut.data(), cut.size(), &r));
  EXPECT_EQ(r.n, 0u);
  log_records_release(&r);
}

TEST(LogZ, AttachedFileChangesAreNamedApartFromPages) {
  // An attached file lives at files/<page>.wiki/<name>. A rename between two such paths stays one
  // file rename, while a rename from a page to a file, or back, splits into a deletion on one side
  // and an addition on the other. Paths with no .wiki folder, a misspelt suffix or an empty page
  // name (files/x, files/N.wik/y, files/.wiki/z) appear in neither list.
  std::string text = record("aa", "", z({"A", "files/Home.wiki/pic.png", "R100", "files/A.wiki/x",
                                         "files/B/C.wiki/x", "R090", "pages/P.wiki",
                                         "files/P.wiki/p.txt", "R080", "files/Q.wiki/q", "pages/Q.wiki",
                                         "M", "pages/S.wiki", "A", "files/x", "A", "files/N.wik/y",
                                         "D", "files/.wiki/z"}));
  log_records r;
  ASSERT_TRUE(parse_log_z(text.data(), text.size(), &r));
  strbuf out = {};
  wiki_entries_json(r, 0, r.n, &out);
  // One record gives one bare object, so no brackets are needed here.
  json j = json::parse(std::string(out.data, out.len));
  EXPECT_EQ(j["pages"], json::parse(R"([{"page":"P","kind":"deleted"},{"page":"Q","kind":"added"},
                                        {"page":"S","kind":"modified"}])"));
  EXPECT_EQ(j["files"], json::parse(R"([{"page":"Home","name":"pic.png","kind":"added"},
      {"page":"B/C","name":"x","kind":"renamed","from_page":"A","from_name":"x"},
      {"page":"P","name":"p.txt","kind":"added"},{"page":"Q","name":"q","kind":"deleted"}])"));
  strbuf_release(&out);
  log_records_release(&r);
}

TEST(LogZ, RawChangesNameTheObject) {
  const std::string blob(40, 'b'), zero(40, '0');
  // Raw change lines carry ':' and two modes, two object names and a status, then the NUL-ended
  // path; blob holds the second object name, shown for a modification and a deletion.
  std::string text = record("aa", "", "\n:100644 100644 " + std::string(40, 'a') + " " + blob + " M" +
                                          std::string(1, '\0') + "pages/A.wiki" + std::string(1, '\0')) +
                     record("bb", "", "\n:100644 000000 " + blob + " " + zero + " D" + std::string(1, '\0') +
                                          "pages/A.wiki" + std::string(1, '\0')) +
                     record("cc", "", ":100644 short M" + std::string(1, '\0') + "pages/A.wiki" + std::string(1, '\0'));
  log_records r;
  ASSERT_TRUE(parse_log_z(text.data(), text.size(), &r));
  ASSERT_EQ(r.n, 3u);
  ASSERT_EQ(r.recs[0].n_changes, 1u);
  EXPECT_EQ(r.changes[0].status, 'M');
  EXPECT_EQ(S(r.changes[0].blob), blob);
  EXPECT_EQ(S(r.changes[0].path), "pages/A.wiki");
  EXPECT_EQ(r.changes[1].status, 'D');
  EXPECT_EQ(S(r.changes[1].blob), zero);
  EXPECT_EQ(r.recs[2].n_changes, 0u);  // too few words: not a change
  log_records_release(&r);
}

TEST(LogZ, RecordedRenamesPairADeletionWithAnAddition) {
  std::string body = "Rename\n\nWikidb-Rename: \"Old \\\"q\\\" \\u00e9\" -> \"New\"\nWikidb-Rename: bad";
  std::string text = record("aa", body, z({"A", "pages/New.wiki", "D", "pages/Old \"q\" \xc3\xa9.wiki",
                                           "D", "pages/Other.wiki"}));
  log_records r;
  ASSERT_TRUE(parse_log_z(text.data(), text.size(), &r));
  strbuf out = {};
  wiki_entries_json(r, 0, r.n, &out);
  json j = json::parse(std::string(out.data, out.len));
  // The recorded rename pairs the addition of New with the deletion of the old title into one
  // renamed entry; Other, which no rename line names, stays a deletion.
  EXPECT_EQ(j["pages"], json::parse(R"([{"page":"New","kind":"renamed","from":"Old \"q\" é"},{"page":"Other","kind":"deleted"}])"));
  strbuf old = {};
  // The target must match in full: 'Ne' with length 2 is not taken as a prefix of 'New'.
  EXPECT_TRUE(find_rename_to(r.recs[0].body, "New", 3, &old));
  EXPECT_EQ(std::string(old.data, old.len), "Old \"q\" \xc3\xa9");
  EXPECT_FALSE(find_rename_to(r.recs[0].body, "Ne", 2, &old));
  // Lines that only look like rename lines.
  for (const char *bad : {"Wikidb-Rename: \"a\" -> \"b\" x", "Wikidb-Rename: \"a\"->\"b\"",
                          "wikidb-rename: \"a\" -> \"b\"", " Wikidb-Rename: \"a\" -> \"b\"",
                          "Wikidb-Rename: \"a\\u0000\" -> \"b\"", "Wikidb-Rename: \"a\\ud800\" -> \"b\""}) {
    std::string b = bad;
    // Refused in turn: text after the closing quote, no spaces around '->', a lowercase key, a
    // leading space, an escaped NUL and a lone surrogate escape.
    EXPECT_FALSE(find_rename_to({b.data(), b.size()}, "b", 1, &old)) << bad;
  }
  std::string crlf = "Wikidb-Rename: \"a\\\\b\" -> \"c\"\r\n";
  // A trailing CR is accepted as part of the line end, and the escaped backslash in a\\b comes
  // back as '/'.
  EXPECT_TRUE(find_rename_to({crlf.data(), crlf.size()}, "c", 1, &old));
  EXPECT_EQ(std::string(old.data, old.len), "a/b");
  strbuf_release(&old);
  strbuf_release(&out);
  log_records_release(&r);
}

TEST(Cursor, RoundTripAndRefusals) {
  page_cursor c = {};
  c.page = true;
  // Copies 41 bytes so the terminating NUL lands in hash too.
  memcpy(c.hash, std::string(40, 'a').c_str(), 41);
  c.parents = true;
  c.skip = 12345;
  c.check = 0xdeadbeef;
  strbuf_append_str(&c.title, "Dir/T\xc3\xa9 .x");
  strbuf text = {};
  // cursor_format encodes every field, the non-ASCII title with its space included, into letters,
  // digits, '.' and '-' only, as the loop below checks.
  ASSERT_TRUE(cursor_format(&c, &text));
  std::string t(text.data, text.len);
  for (char ch : t) EXPECT_TRUE(isalnum((unsigned char)ch) || ch == '.' || ch == '-') << t;
  page_cursor d = {};
  ASSERT_TRUE(cursor_parse(t.c_str(), &d));
  EXPECT_TRUE(d.page && d.parents);
  EXPECT_EQ(d.skip, 12345);
  EXPECT_EQ(d.check, 0xdeadbeefu);
  EXPECT_EQ(std::string(d.hash), std::string(40, 'a'));
  EXPECT_EQ(std::string(d.title.data, d.title.len), "Dir/T\xc3\xa9 .x");
  // Formatted with no next hash, the cursor parses back with next empty; the lines below set one
  // and it round-trips.
  EXPECT_STREQ(d.next, "");
  memcpy(c.next, std::string(40, 'b').c_str(), 41);
  ASSERT_TRUE(cursor_format(&c, &text));
  ASSERT_TRUE(cursor_parse(text.data, &d));
  EXPECT_EQ(std::string(d.next), std::string(40, 'b'));
  // A 'w1.' cursor accepts a 64-digit hash and parses with page false.
  std::string w = "w1." + std::string(64, 'f') + ".0.7.0000000a.-";
  EXPECT_TRUE(cursor_parse(w.c_str(), &d));
  EXPECT_FALSE(d.page);
  // Each refusal breaks one rule: an extra or a missing last character, uppercase hex, a missing
  // or malformed final field, a 39-digit hash, an extra field, a flag of 2, a skip with a leading
  // zero or a sign, and the empty string.
  for (std::string bad : {t + "0", t.substr(0, t.size() - 1), "w1." + std::string(40, 'A') + ".0.1.00000000.-",
                          "w1." + std::string(40, 'a') + ".0.1.00000000", "w1." + std::string(40, 'a') + ".0.1.00000000.x",
                          "w1." + std::string(40, 'a') + ".0.1.00000000." + std::string(39, 'a'),
                          "w1." + std::string(39, 'a') + ".0.1.00000000", w + ".61",
                          "w1." + std::string(40, 'a') + ".2.1.00000000", "w1." + std::string(40, 'a') + ".0.01.00000000",
                          "w1." + std::string(40, 'a') + ".0.-1.00000000", "p1." + std::string(40, 'a') + ".0.1.00000000.",
                          "p1." + std::string(40, 'a') + ".0.1.00000000.00", std::string("")})
    EXPECT_FALSE(cursor_parse(bad.c_str(), &d)) << bad;
  // The check keeps field boundaries: 'ab' with '' and 'a' with 'b' differ, and so does the last
  // argument 0 against 1.
  EXPECT_NE(query_check("h", "ab", "", nullptr, nullptr, 0), query_check("h", "a", "b", nullptr, nullptr, 0));
  EXPECT_NE(query_check("h", "a", "", nullptr, nullptr, 0), query_check("h", "a", "", nullptr, nullptr, 1));
  strbuf_release(&c.title);
  strbuf_release(&d.title);
  strbuf_release(&text);
}

// Date-only input means midnight UTC, 1767312000 for 2026-01-02; a zone offset is subtracted from
// the local time, so +01:00 takes off 3600 seconds and -0230 adds 9000.
TEST(DateFilter, FormsGitReadsExactly) {
  int64_t t;
  ASSERT_TRUE(parse_date_filter("2026-01-02", &t));
  EXPECT_EQ(t, 1767312000);
  ASSERT_TRUE(parse_date_filter("2026-01-02T03:04:05+01:00", &t));
  EXPECT_EQ(t, 1767312000 + 3 * 3600 + 4 * 60 + 5 - 3600);
  ASSERT_TRUE(parse_date_filter("2026-01-02 03:04 -0230", &t));
  EXPECT_EQ(t, 1767312000 + 3 * 3600 + 4 * 60 + 2 * 3600 + 1800);
  ASSERT_TRUE(parse_date_filter("2024-02-29 00:00:00Z", &t));
  // '@' takes raw seconds since 1970, and a bare '0' is accepted too.
  ASSERT_TRUE(parse_date_filter("@86400", &t));
  EXPECT_EQ(t, 86400);
  ASSERT_TRUE(parse_date_filter("0", &t));
  char out[40];
  // git_date_of prints UTC with +0000; 365 days reach 1971-01-01 because 1970 has no leap day.
  git_date_of(86400 * 365, out);
  EXPECT_STREQ(out, "1971-01-01 00:00:00 +0000");
  git_date_of(1767312000 + 59, out);
  EXPECT_STREQ(out, "2026-01-02 00:00:59 +0000");
  // Refused: empty and word input, 29 February outside a leap year, month 00, unpadded fields,
  // times before 1970, the year 2100, an out-of-range offset, '@' without a non-negative number,
  // an over-long number, a dangling T and trailing text.
  for (const char *bad : {"", "now", "2023-02-29", "2026-00-10", "2026-1-2", "2026-01-02 3:04",
                          "1969-12-31 23:59:59", "2026-01-02+25", "@", "@-5", "2100-01-01",
                          "1234567890123", "2026-01-02T", "2026-01-02 12:00 +01:00x"})
    EXPECT_FALSE(parse_date_filter(bad, &t)) << bad;
}

TEST(IsoDate, ZonesAndDaysBefore1970) {
  char out[40];
  // The zone text is applied to the instant: +0530 moves 0 to 05:30 the same day, -0100 moves it
  // back into 1969, and an unreadable zone falls back to +0000.
  format_iso_date(0, {"+0530", 5}, out);
  EXPECT_STREQ(out, "1970-01-01 05:30:00 +0530");
  format_iso_date(0, {"-0100", 5}, out);
  EXPECT_STREQ(out, "1969-12-31 23:00:00 -0100");
  format_iso_date(951782400, {"junk!", 5}, out);  // 2000-02-29
  EXPECT_STREQ(out, "2000-02-29 00:00:00 +0000");
}

TEST(Fold, EveryCasedScriptAndPatterns) {
  // Compares folded forms with each other rather than with fixed bytes, so only agreement between
  // case variants is tested.
  auto fold = [](const std::string &s) {
    strbuf b = {};
    fold_text(s.data(), s.size(), &b);
    std::string r(b.data, b.len);
    strbuf_release(&b);
    return r;
  };
  EXPECT_EQ(fold("\xc3\x9c" "BER"), fold("\xc3\xbc" "ber"));           // ÜBER über
  EXPECT_EQ(fold("\xce\xa3"), fold("\xcf\x83"));                        // Σ σ
  EXPECT_EQ(fold("\xcf\x82"), fold("\xcf\x83"));                        // ς σ
  EXPECT_EQ(fold("\xd0\x81\xd0\x96"), fold("\xd1\x91\xd0\xb6"));        // ЁЖ ёж
  EXPECT_EQ(fold("\xc4\x80\xc5\xb9\xc5\xb8"), fold("\xc4\x81\xc5\xba\xc3\xbf"));  // ĀŹŸ āźÿ
  EXPECT_EQ(fold("\xd4\xb1"), fold("\xd5\xa1"));                        // Ա ա
  EXPECT_NE(fold("\xc3\x97"), fold("\xc3\xb7"));                        // × ÷ are no letters
  EXPECT_EQ(fold("\xff\xc3"), "\xff\xc3");                              // bytes that are no UTF-8
  strbuf p = {};
  // term_pattern escapes '.' and '(' with a backslash and turns ü into an alternation of its two
  // case forms, leaving the ASCII 'a' alone.
  ASSERT_TRUE(term_pattern("a.\xc3\xbc(", &p));
  EXPECT_EQ(std::string(p.data, p.len), "a\\.(\xc3\x9c|\xc3\xbc)\\(");
  // needs_pattern is true for the Cyrillic letter and false for ASCII letters followed by an
  // uncased character.
  EXPECT_TRUE(needs_pattern("\xd0\xbf"));
  EXPECT_FALSE(needs_pattern("abc\xe6\x97\xa5"));  // 日 has no case
  strbuf_release(&p);
}

TEST(GrepHits, FieldsCutsAndMalformedLines) {
  // Each hit is a NUL-ended path, line and column, then text up to a newline; the garbage lines,
  // the non-numeric line in the B hit and the meta/c path test what gets skipped.
  std::string out = z({"pages/A.wiki", "3", "7"}) + "text with \xc3\xa9\r\n" + "garbage line\n" +
                    z({"pages/B.wiki", "x", "1"}) + "bad number\n" + z({"meta/c", "1", "1"}) + "not a page\n" +
                    z({"pages/D.wiki", "10", "2"}) + "last";
  const char *p = out.data(), *end = out.data() + out.size();
  grep_hit hit;
  strbuf json_out = {}, scratch = {};
  int pages = 0, hits = 0;
  // next_grep_hit yields A, meta/c and D, passing over the garbage and the B line; append_hit_json
  // returns false for meta/c, so only two objects are written.
  while (next_grep_hit(&p, end, &hit)) {
    hits++;
    if (append_hit_json(&json_out, &scratch, hit, 11)) pages++;
  }
  EXPECT_EQ(hits, 3);
  EXPECT_EQ(pages, 2);
  // Objects are written back to back with no separator. The 11-byte text limit drops the two-byte
  // é whole instead of splitting it (10 + 2 > 11), nothing of the CRLF remains, and the last line
  // is read though no newline ends it.
  EXPECT_EQ(std::string(json_out.data, json_out.len),
            "{\"page\":\"A\",\"line\":3,\"column\":7,\"text\":\"text with \"}"
            "{\"page\":\"D\",\"line\":10,\"column\":2,\"text\":\"last\"}");
  strbuf_release(&json_out);
  strbuf_release(&scratch);
}

TEST(Blame, PorcelainLinesAndCommits) {
  const std::string a(40, 'a'), b(40, 'b');
  // Each header is hash, original line, final line and, on a group's first line, a count; a
  // commit's first header is followed by its author lines, summary, boundary or previous, and
  // filename, and every header ends with a tab-led text line. The second a-header repeats the hash
  // with no details.
  std::string text = a + " 1 1 2\nauthor Ann\nauthor-mail <ann@x>\nauthor-time 100\nauthor-tz +0100\n"
                         "summary First\nboundary\nfilename pages/Old.wiki\n\tone\n" +
                     a + " 2 2\n\ttwo\n" + b + " 1 3 1\nauthor Bob\nauthor-mail <bob@x>\nauthor-time 200\n"
                     "author-tz -0000\nsummary S\nprevious " + a + " pages/Old.wiki\nfilename pages/New.wiki\n\tthree\n";
  blame_result r;
  ASSERT_TRUE(parse_blame(text.data(), text.size(), &r));
  ASSERT_EQ(r.n_lines, 3u);
  ASSERT_EQ(r.n_commits, 2u);
  EXPECT_TRUE(r.commits[0].boundary);
  EXPECT_TRUE(r.commits[1].has_previous);
  // Lines refer to commits by index, so both a-lines share commit 0.
  EXPECT_EQ(r.lines[1].commit, 0u);
  EXPECT_EQ(r.lines[2].orig_line, 1);
  strbuf out = {}, scratch = {};
  // append_blame_line strips the email's angle brackets, formats author-time 100 in zone +0100 as
  // 01:01:40, and names the page from the filename, pages/Old.wiki giving Old.
  append_blame_line(&out, r, r.lines[0], 1, &scratch);
  json j = json::parse(std::string(out.data, out.len));
  EXPECT_EQ(j["email"], "ann@x");
  EXPECT_EQ(j["date"], "1970-01-01 01:01:40 +0100");
  EXPECT_EQ(j["page"], "Old");
  EXPECT_EQ(j["text"], "one");
  strbuf_release(&out);
  strbuf_release(&scratch);
  blame_result_release(&r);
  // Not porcelain: a text line before any header, a cut header.
  for (std::string bad : {std::string("\tx\n"), a + " 1\n", a + " 1 1\nauthor A\n", std::string("zz 1 1\n\tx\n")})
  {
    // Refused: a text line with no header, a header with one number, a header whose text line
    // never comes, and a hash that is not hex.
    EXPECT_FALSE(parse_blame(bad.data(), bad.size(), &r)) << bad;
    blame_result_release(&r);  // what a failed parse kept is the caller's to release
  }
}

TEST(LineMap, HunkHeadersOfAZeroContextDiff) {
  // Old: a b c d e; new: a X c d Y Z e  (b changed to X, Y Z inserted after d)
  std::string diff = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -2 +2 @@\n-b\n+X\n@@ -4,0 +5,2 @@\n+Y\n+Z\n";
  // Indexed by new line number, with expect[0] unused. X at 2 and Y, Z at 5 and 6 are new, so they
  // map to 0; c and d keep 3 and 4, and e at new 7 goes back to old 5.
  long expect[] = {0, 1, 0, 3, 4, 0, 0, 5};
  for (long n = 1; n <= 7; n++) EXPECT_EQ(map_line_back(diff.data(), diff.size(), n), expect[n]) << n;
  // Deletion: old a b c, new a c.
  std::string del = "@@ -2 +1,0 @@\n-b\n";
  EXPECT_EQ(map_line_back(del.data(), del.size(), 1), 1);
  EXPECT_EQ(map_line_back(del.data(), del.size(), 2), 3);
  EXPECT_EQ(map_line_back("", 0, 4), 4);
}

}  // namespace
