// Attached files where a host looks: the whole wiki's history and recent
// changes name file changes apart from page changes, search never looks
// inside a file, and names that are case or normalisation twins are kept
// as distinct files.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "wiki_fixture.h"

using nlohmann::json;

namespace {

// Adds to WikiTest two helpers: one attaches a file to a page and fails the test on error, the
// other fetches the newest entry of the whole wiki's history or recent changes.
class FileChangesTest : public WikiTest {
 protected:
  void attach(const char *title, const char *name, const std::string &bytes) {
    ASSERT_EQ(wikidb_attach_if(h_, title, name, bytes.data(), bytes.size(), nullptr, nullptr,
                               nullptr, 0),
              0)
        << wikidb_last_error();
  }
  // With a limit of 1, entry 0 is the newest change; recent chooses recent changes over full
  // history.
  json newest(bool recent) {
    const char *text = recent ? wikidb_recent_page_json(h_, nullptr, 1, nullptr, nullptr)
                              : wikidb_history_page_json(h_, nullptr, nullptr, 1, nullptr, nullptr,
                                                         nullptr, 0);
    EXPECT_NE(text, nullptr) << wikidb_last_error();
    // When the call fails, the test is marked failed and a one-empty-entry fallback is parsed, so
    // callers get an empty object instead of parsing a null pointer.
    json j = json::parse(text ? text : "{\"entries\":[{}]}");
    return j["entries"][0];
  }
};

TEST_F(FileChangesTest, HistoryAndRecentChangesNameFileChanges) {
  save("Home", "h\n");
  // The explicit length of 6 keeps the embedded NUL byte and the byte after it.
  attach("Home", "pic.png", std::string("\x89PNG\0x", 6));
  // The attach commit must read the same in both reports: no page changed, one file added.
  for (bool recent : {false, true}) {
    json e = newest(recent);
    EXPECT_EQ(e["pages"], json::array()) << e;
    EXPECT_EQ(e["files"], json::parse(R"([{"page":"Home","name":"pic.png","kind":"added"}])")) << e;
  }
  // Attaching under an existing name replaces the file's bytes, which is reported as modified, not
  // added.
  attach("Home", "pic.png", "other bytes");
  EXPECT_EQ(newest(false)["files"][0]["kind"], "modified");
  // Renaming the page moves its file as well, so the rename commit lists a page rename and a file
  // rename carrying both old names.
  ASSERT_EQ(wikidb_rename_page(h_, "Home", "Dir/Start", nullptr, nullptr), 0);
  json e = newest(true);
  EXPECT_EQ(e["pages"], json::parse(R"([{"page":"Dir/Start","kind":"renamed","from":"Home"}])")) << e;
  EXPECT_EQ(e["files"], json::parse(R"([{"page":"Dir/Start","name":"pic.png","kind":"renamed",
                                         "from_page":"Home","from_name":"pic.png"}])")) << e;
  ASSERT_EQ(wikidb_delete_page(h_, "Dir/Start", nullptr, nullptr), 0);
  save("Other", "o\n");
  // Entry 0 here is the save of Other.
  json entries = json::parse(wikidb_history_page_json(h_, nullptr, nullptr, 10, nullptr, nullptr,
                                                      nullptr, 0))["entries"];
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0]["files"], json::array()) << "a page save changes no file";
}

TEST_F(FileChangesTest, APagesHistoryWithItsFiles) {
  save("Home", "h\n");
  attach("Home", "pic.png", "p");
  save("Home", "h2\n");
  ASSERT_EQ(wikidb_rename_page(h_, "Home", "Start", nullptr, nullptr), 0);
  attach("Start", "doc.txt", "d");
  // Walks Start's history page by page until next is null, starting with an empty cursor; the
  // guard of 20 calls stops a cursor that never runs out.
  auto entries = [&](int flags, int limit) {
    json all = json::array();
    std::string cursor;
    for (int guard = 0; guard < 20; guard++) {
      const char *t = wikidb_history_page_json(h_, "Start", cursor.c_str(), limit, nullptr, nullptr,
                                               nullptr, flags);
      EXPECT_NE(t, nullptr) << wikidb_last_error();
      if (!t) break;
      json page = json::parse(t);
      for (auto &e : page["entries"]) all.push_back(e);
      if (page["next"].is_null()) break;
      cursor = page["next"];
    }
    return all;
  };
  // Following the rename gives Start's rename plus Home's two saves, which is 3 entries.
  json plain = entries(WIKIDB_FOLLOW, 50);
  ASSERT_EQ(plain.size(), 3u) << plain;
  EXPECT_FALSE(plain[0].contains("files"));
  const int both = WIKIDB_FOLLOW | WIKIDB_HISTORY_FILES;
  // Adding file changes gives 5 entries, newest first: the doc.txt attach, the rename, the h2
  // save, the pic.png attach and the h save. Each entry's size is the page text at that point, so
  // 3 for "h2\n" and 2 for "h\n".
  json with = entries(both, 50);
  ASSERT_EQ(with.size(), 5u) << with;
  EXPECT_EQ(with[0]["files"], json::parse(R"([{"page":"Start","name":"doc.txt","kind":"added"}])"));
  EXPECT_EQ(with[0]["size"], 3) << "the page's size, not the file's";
  EXPECT_EQ(with[2]["size"], 3);
  EXPECT_EQ(with[2]["files"], json::array());
  EXPECT_EQ(with[3]["files"], json::parse(R"([{"page":"Home","name":"pic.png","kind":"added"}])"));
  EXPECT_EQ(with[3]["size"], 2);
  // A limit of 1 needs five calls, and joined together they must equal the single call.
  EXPECT_EQ(entries(both, 1), with) << "paging joins into the one-shot list";
  // Without following, only the rename and the doc.txt attach belong to Start.
  EXPECT_EQ(entries(WIKIDB_HISTORY_FILES, 50).size(), 2u) << "without following, Start's own";
}

TEST_F(FileChangesTest, SearchNeverFindsTextInsideAFile) {
  save("Home", "a page about zebras\n");
  attach("Home", "notes.txt", "zebras and quokkas live here\n");
  attach("Home", "quokkas.txt", "x");
  // In every search mode, "quokkas" appears only in a file's bytes and a file's name, so it finds
  // nothing.
  for (int flags : {0, WIKIDB_SEARCH_TITLES, WIKIDB_SEARCH_REGEX}) {
    json none = json::parse(wikidb_search_json(h_, "quokkas", 100, flags));
    EXPECT_EQ(none["hits"].size(), 0u) << none;
    json hits = json::parse(wikidb_search_json(h_, "zebras", 100, flags));
    ASSERT_EQ(hits["hits"].size(), 1u) << hits;
    EXPECT_EQ(hits["hits"][0]["page"], "Home");
  }
}

TEST_F(FileChangesTest, CaseAndNormalisationTwinsAreDistinctFiles) {
  save("Home", "h\n");
  // Two names differ only in letter case, and two are the precomposed and decomposed UTF-8 forms
  // of one accented letter.
  const char *names[] = {"a.png", "A.png", "\xC3\xA9.png", "e\xCC\x81.png"};
  // Each file gets different bytes, so reading each one back shows that no twin overwrote another.
  for (const char *name : names) attach("Home", name, std::string("bytes of ") + name);
  json listed = json::parse(wikidb_files_json(h_, "Home"));
  ASSERT_EQ(listed.size(), 4u) << listed;
  for (const char *name : names) {
    size_t len = 0;
    const void *p = wikidb_read_file(h_, "Home", name, nullptr, &len);
    ASSERT_NE(p, nullptr) << name << ": " << wikidb_last_error();
    EXPECT_EQ(std::string(static_cast<const char *>(p), len), std::string("bytes of ") + name);
  }
}

}  // namespace
