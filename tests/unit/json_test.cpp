#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "reports/cquote.h"
#include "reports/json.h"

static std::string json_of(const std::string &bytes) {
  strbuf b = {};
  EXPECT_EQ(strbuf_append_json_bytes(&b, bytes.data(), bytes.size()), 0);
  std::string out(b.data, b.len);
  strbuf_release(&b);
  return out;
}

// What the escape table says each byte becomes.
static std::string expected_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0x08: return "\\b";
    case 0x0c: return "\\f";
    case 0x0a: return "\\n";
    case 0x0d: return "\\r";
    case 0x09: return "\\t";
  }
  if (c < 0x20) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04x", c);
    return buf;
  }
  // Alone, no byte from 0x80 up is UTF-8.
  if (c >= 0x80) return "\xef\xbf\xbd";
  return std::string(1, (char)c);
}

TEST(JsonWriter, EveryByteAsTheTableSays) {
  for (int c = 1; c < 256; c++) {
    std::string in(1, (char)c);
    EXPECT_EQ(json_of(in), "\"" + expected_escape((unsigned char)c) + "\"") << "byte " << c;
  }
  // The 0 byte cannot reach the writer through a C string; through the
  // byte form it is still escaped, never copied raw.
  EXPECT_EQ(json_of(std::string(1, '\0')), "\"\\u0000\"");
}

TEST(JsonWriter, MixedTextAndUtf8) {
  EXPECT_EQ(json_of("a\"b\\c\td"), "\"a\\\"b\\\\c\\td\"");
  EXPECT_EQ(json_of(""), "\"\"");
  EXPECT_EQ(json_of("\x01\x1f\x7f"), "\"\\u0001\\u001f\x7f\"");
  const std::string utf8 = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  EXPECT_EQ(json_of(utf8), "\"" + utf8 + "\"");
  // A real parser reads back exactly the bytes that went in.
  const std::string all = "q\"b\\ \b\f\n\r\t\x01\x1e " + utf8;
  EXPECT_EQ(nlohmann::json::parse(json_of(all)).get<std::string>(), all);
}

// Bytes that are not UTF-8 (stray continuation bytes, a lead byte cut
// short, overlong forms, surrogates, code points above U+10FFFF, bytes
// never used): each becomes U+FFFD, the well-formed text beside it stays,
// and the length promised is the length written.
TEST(JsonWriter, EveryMalformedSequenceBecomesTheReplacementCharacter) {
  const std::string R = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
      {"a\x80" "b", "a" + R + "b"},
      {"\xc3", R},
      {"\xc3(", R + "("},
      {"\xe2\x82", R + R},
      {"\xc0\xaf", R + R},
      {"\xe0\x80\xaf", R + R + R},
      {"\xed\xa0\x80", R + R + R},
      {"\xf4\x90\x80\x80", R + R + R + R},
      {"\xf5\xff\xfe", R + R + R},
      {"\xf0\x9f\x98", R + R + R},
      {"ok\xf0\x9f\x98\x80\xff\"", "ok\xf0\x9f\x98\x80" + R + "\\\""},
  };
  for (const auto &c : cases) {
    std::string got = json_of(c.first);
    EXPECT_EQ(got, "\"" + c.second + "\"") << c.first;
    EXPECT_EQ(json_bytes_length(c.first.data(), c.first.size()), got.size()) << c.first;
    EXPECT_NO_THROW(nlohmann::json::parse(got)) << c.first;
  }
}

TEST(JsonWriter, StrFormStopsAtTerminator) {
  strbuf b = {};
  ASSERT_EQ(strbuf_append_json_str(&b, "x\ty"), 0);
  EXPECT_STREQ(b.data, "\"x\\ty\"");
  strbuf_release(&b);
}

static bool decode(const std::string &quoted, std::string *out) {
  strbuf b = {};
  bool ok = cquote_decode(quoted.data(), quoted.size(), &b);
  if (ok) *out = std::string(b.data, b.len);
  strbuf_release(&b);
  return ok;
}

TEST(CQuote, DecodesGitsEscapes) {
  std::string out;
  ASSERT_TRUE(decode("\"pages/dq\\\"q.wiki\"", &out));
  EXPECT_EQ(out, "pages/dq\"q.wiki");
  ASSERT_TRUE(decode("\"a\\\\b\\tc\\nd\\a\\b\\v\\f\\r\"", &out));
  EXPECT_EQ(out, "a\\b\tc\nd\a\b\v\f\r");
  ASSERT_TRUE(decode("\"\\303\\251t\\303\\251\"", &out));
  EXPECT_EQ(out, "\xc3\xa9t\xc3\xa9");
  ASSERT_TRUE(decode("\"\"", &out));
  EXPECT_EQ(out, "");
}

TEST(CQuote, RefusesMalformedQuotingWhole) {
  std::string out;
  for (const char *bad : {"", "\"", "abc", "\"abc", "abc\"", "\"a\"b\"", "\"a\\\"", "\"\\x41\"",
                          "\"\\12\"", "\"\\400\"", "\"\\000\"", "\"\\8\"", "\"tail\\\"", "\"\\"}) {
    EXPECT_FALSE(decode(bad, &out)) << bad;
  }
}
