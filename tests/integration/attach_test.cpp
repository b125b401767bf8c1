// Attached files against real git: the name rules, byte-exact round trips
// from memory and from host files, one commit for a page and its images,
// and what someone else's commit or a link in the root may put in the way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reports/files_tree.h"
#include "store/files_layout.h"
#include "wiki_fixture.h"

using nlohmann::json;

namespace {

// Adds helpers over the WikiTest handle h_ and scratch directory tmp_, so each case can attach,
// read back and list a page's files in one call, or forge a commit with git as another person
// would.
class AttachTest : public WikiTest {
 protected:
  // The expected revision is forwarded as the write's condition. nullptr attaches whatever is
  // there, "" demands that no such file exists yet, and a commit hash demands the file is
  // unchanged since that commit. The result is 0, -1 or WIKIDB_CONFLICT, as the cases below
  // compare.
  int attach(const char *title, const char *name, const std::string &bytes,
             const char *expected = nullptr) {
    return wikidb_attach_if(h_, title, name, bytes.data(), bytes.size(), nullptr, nullptr,
                            expected, 0);
  }
  // The file's bytes at revision, or "<error: MESSAGE>".
  std::string read(const char *title, const char *name, const char *revision = nullptr) {
    // Starts nonzero, so a successful read that left len unset would show up as 99 wrong bytes
    // instead of passing as an empty file.
    size_t len = 99;
    const void *p = wikidb_read_file(h_, title, name, revision, &len);
    // A null pointer is the failure signal; folding the message into the returned string lets one
    // EXPECT_EQ check bytes and error text alike, e.g. "<error: File not found: Home/b.png>".
    if (!p) return std::string("<error: ") + wikidb_last_error() + ">";
    return std::string(static_cast<const char *>(p), len);
  }
  // Each record carries name, size, commit, blob, date and timestamp, as
  // ListingReadingAtACommitAndDeleting reads them; a page without files gives an empty array.
  json files(const char *title) { return json::parse(wikidb_files_json(h_, title)); }
  std::string host_file(const std::string &name, const std::string &bytes) {
    const std::string path = tmp_ / name;
    testutil::write_file(path, bytes);
    return path;
  }
  // A person commits a tree entry by hand: mode, blob bytes, repository path.
  void person_commits_entry(const std::string &mode, const std::string &bytes,
                            const std::string &path) {
    // The blob goes through a host file so that any bytes, a link target included, reach git
    // unchanged; --no-filters keeps attributes from rewriting them.
    const std::string blob_file = host_file("person-blob", bytes);
    std::string hash = git("hash-object -w --no-filters " + testutil::shq(blob_file));
    // git prints the hash with a trailing newline, which would corrupt the cacheinfo argument.
    hash.pop_back();
    // --cacheinfo stages mode, blob and path straight into the index with no working file, so a
    // 120000 mode yields a committed symlink that never exists on disk.
    git("update-index --add --cacheinfo " + testutil::shq(mode + "," + hash + "," + path));
    // The identity is passed with -c so the commit needs no configured user.
    git("-c user.name=P -c user.email=p@x commit -q -m person");
  }
};

// 768 bytes: every value from 0 to 255, in order, three times, so NUL, CR, LF and high bytes all
// appear.
std::string all_bytes() {
  std::string s;
  for (int round = 0; round < 3; round++)
    for (int b = 0; b < 256; b++) s.push_back(static_cast<char>(b));
  return s;
}

// Every rule a name must pass, at the C API: refused with the
// invalid-argument code before any object, commit or file is written, by
// every call that takes a name.
TEST_F(AttachTest, HostileNamesAreRefusedBeforeAnythingIsWritten) {
  // The commit count and the object count are taken first, so the end of the case can prove that
  // no refused call wrote anything to git.
  save("Home", "text\n");
  const int commits = commit_count();
  const std::string objects_before = git("count-objects -v");
  const std::string host = host_file("src.bin", "abc");
  const std::vector<std::string> hostile = {
      "", ".", "..", "a/b", "a\\b", "/abs", ".git", ".GIT", "git~1", ".git.", ".git ",
      ".g\xe2\x80\x8cit",  // HFS ignores U+200C
      ".gitattributes", ".GitIgnore", ".gitmodules", "a:b", "a*b", "a?b", "a<b", "a>b", "a|b",
      "a\"b", "tab\tname", "nl\nname", std::string("\x1f"), "trailing.", "trailing ", "CON",
      "con.txt", "NUL.png", "COM1", "lpt9.x", "COM\xc2\xb9", "bad\xff" "utf8", "\xc0\xaf",
      std::string(256, 'n')};
  for (const std::string &name : hostile) {
    // PrintToString escapes control and high bytes, so a failing name is readable in the output.
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_FALSE(file_name_ok(name.c_str()));
    EXPECT_EQ(attach("Home", name.c_str(), "x"), -1);
    EXPECT_STREQ(wikidb_last_error(), "Invalid file name");
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
    // Each name is tried on every call that takes one: attach from memory and from a path, delete,
    // read and staged attach, each expected to give WIKIDB_ERR_INVALID.
    EXPECT_EQ(wikidb_attach_path_if(h_, "Home", name.c_str(), host.c_str(), nullptr, nullptr,
                                    nullptr, 0), -1);
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
    EXPECT_EQ(wikidb_delete_file(h_, "Home", name.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
    size_t len = 0;
    EXPECT_EQ(wikidb_read_file(h_, "Home", name.c_str(), nullptr, &len), nullptr);
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
    // Staging needs an open batch; aborting it each round lets the next name begin a fresh one.
    ASSERT_EQ(wikidb_begin(h_), 0);
    EXPECT_EQ(wikidb_stage_attach(h_, "Home", name.c_str(), "x", 1, nullptr), -1);
    EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
    ASSERT_EQ(wikidb_abort(h_), 0);
  }
  EXPECT_EQ(commit_count(), commits);
  // count-objects output is compared whole, so even a loose blob left by a refused attach would
  // differ.
  EXPECT_EQ(git("count-objects -v"), objects_before) << "a refused attach wrote an object";
  EXPECT_FALSE(testutil::exists(root_ + "/files"));
  // Unsafe titles are refused as titles.
  EXPECT_EQ(attach("../x", "a.png", "x"), -1);
  EXPECT_STREQ(wikidb_last_error(), "Invalid title");
  // What every platform can hold is accepted, up to 255 bytes.
  for (const std::string &name : {std::string("logo.png"), std::string("a b-c_(1).tar.gz"),
                                  std::string("\xc3\xbcml\xc3\xa4ut.svg"), std::string("-rf"),
                                  std::string(".hidden"), std::string("CONSOLE"),
                                  std::string(255, 'n')}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(file_name_ok(name.c_str()));
    EXPECT_EQ(attach("Home", name.c_str(), name), 0) << wikidb_last_error();
    EXPECT_EQ(read("Home", name.c_str()), name);
  }
}

// No page's files meet another page's, or a page: the layout mirrors the
// page path, and no title directory ends in ".wiki".
TEST_F(AttachTest, LayoutKeepsEveryPagesFilesApart) {
  // Worked example of the layout: title "A" with file "B.wiki" is files/A.wiki/B.wiki, a file,
  // while title "A/B" keeps its files in the folder files/A/B.wiki. A title "A.wiki/B" would need
  // files/A.wiki/B.wiki as a folder, where the first path is a file, so file_repo_path returns
  // false for it.
  char a[700], b[700];
  ASSERT_TRUE(file_repo_path("A", "B.wiki", a, sizeof a));
  EXPECT_STREQ(a, "files/A.wiki/B.wiki");
  ASSERT_TRUE(file_repo_path("A/B", "x", b, sizeof b));
  EXPECT_STREQ(b, "files/A/B.wiki/x");
  EXPECT_FALSE(file_repo_path("A.wiki/B", "x", b, sizeof b)) << "a title dir may not end in .wiki";
  ASSERT_EQ(attach("A", "B.wiki", "one"), 0) << wikidb_last_error();
  ASSERT_EQ(attach("A/B", "x", "two"), 0) << wikidb_last_error();
  save("A", "page A\n");
  save("A/B", "page A/B\n");
  EXPECT_EQ(read("A", "B.wiki"), "one");
  EXPECT_EQ(read("A/B", "x"), "two");
  EXPECT_STREQ(wikidb_get_page(h_, "A"), "page A\n");
  // Only the two saved pages count; the files stored under files/ must not appear as pages.
  const json pages = json::parse(wikidb_list_pages_json(h_, nullptr));
  EXPECT_EQ(pages.size(), 2u) << pages.dump() << ": files are listed as no pages";
  // An empty porcelain status means nothing was left changed or untracked in the work tree.
  EXPECT_EQ(git("status --porcelain"), "");
}

TEST_F(AttachTest, BytesRoundTripExactlyFromMemoryAndFromHostFiles) {
  // Filters and attributes from every source would change bytes on a
  // checkout; none applies to what the library stores or returns.
  testutil::write_file(root_ + "/.git/info/attributes-extra", "");
  git("config filter.evil.clean 'tr a-z A-Z'");
  git("config filter.evil.smudge 'tr a-z A-Z'");
  // With these attributes a checkout would uppercase text, convert line ends to CRLF and expand
  // $Id$. The bytes below hold lowercase letters, $Id$, CR and LF, so any of these rewrites would
  // change them.
  testutil::write_file(root_ + "/.gitattributes", "* text eol=crlf filter=evil ident\n");
  const std::string bytes = all_bytes() + "lower $Id$ \r\n\n";
  // A text shaped like a large-file pointer must come back as these exact bytes, not as other
  // content.
  const std::string lfs = "version https://git-lfs.github.com/spec/v1\noid sha256:"
                          "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
                          "size 12345\n";
  // The cases cover the full byte range, an empty file, embedded NULs and the pointer text.
  struct Case { const char *name; std::string data; } cases[] = {
      {"all.bin", bytes}, {"empty.bin", ""}, {"zero.txt", std::string("a\0b\0", 4)},
      {"pointer.lfs", lfs}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(attach("Home", c.name, c.data), 0) << wikidb_last_error();
    EXPECT_EQ(read("Home", c.name), c.data);
    // Each case is also attached from a host file under a "host-" name, then checked both through
    // the library and straight from the HEAD blob with git cat-file.
    const std::string from = std::string("host-") + c.name;
    ASSERT_EQ(wikidb_attach_path_if(h_, "Home", from.c_str(), host_file(from, c.data).c_str(),
                                    nullptr, nullptr, nullptr, 0), 0) << wikidb_last_error();
    EXPECT_EQ(read("Home", from.c_str()), c.data);
    EXPECT_EQ(git("cat-file blob HEAD:" + testutil::shq("files/Home.wiki/" + from)), c.data);
    const std::string out = tmp_ / (std::string("out-") + c.name);
    // wikidb_read_file_to writes the bytes to a host path, here inside tmp_.
    ASSERT_EQ(wikidb_read_file_to(h_, "Home", c.name, nullptr, out.c_str()), 0) << wikidb_last_error();
    EXPECT_EQ(testutil::read_file(out), c.data);
  }
  // Written to another file system (copied), and over a link (replaced,
  // never followed).
  if (testutil::is_dir("/dev/shm")) {
    // The pid keeps the name apart from other runs sharing /dev/shm; the file is removed once
    // checked.
    const std::string shm = "/dev/shm/wikidb-attach-" + std::to_string(getpid());
    ASSERT_EQ(wikidb_read_file_to(h_, "Home", "all.bin", nullptr, shm.c_str()), 0) << wikidb_last_error();
    EXPECT_EQ(testutil::read_file(shm), bytes);
    unlink(shm.c_str());
  }
  const std::string victim = host_file("victim", "untouched"), link = tmp_ / "link-out";
  // link-out points at victim. After the write the victim still reads "untouched" and link-out
  // holds the file's bytes, so the link was replaced and not written through.
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(wikidb_read_file_to(h_, "Home", "zero.txt", nullptr, link.c_str()), 0);
  EXPECT_EQ(testutil::read_file(victim), "untouched");
  EXPECT_EQ(testutil::read_file(link), std::string("a\0b\0", 4));
  EXPECT_EQ(wikidb_read_file_to(h_, "Home", "zero.txt", nullptr, "/nonexistent/dir/x"), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_IO);
  // Counts entries in .git whose names contain merge_file; zero means neither the writes nor the
  // failed one left a temporary file behind.
  EXPECT_EQ(testutil::sh("ls -A " + testutil::shq(root_ + "/.git") + " | grep -c merge_file"), "0\n")
      << "no temporary file is left behind";
  // A larger file attached from its path, streamed by git.
  std::string big(5 << 20, '\0');
  // Fills 5 << 20 = 5242880 bytes with varied values, not zeros, so a wrong offset or a dropped
  // chunk changes the content.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_EQ(wikidb_attach_path_if(h_, "Home", "big.bin", host_file("big", big).c_str(), nullptr,
                                  nullptr, nullptr, 0), 0) << wikidb_last_error();
  // EXPECT_TRUE on == keeps a failure from printing both 5 MiB strings.
  EXPECT_TRUE(read("Home", "big.bin") == big);
  ASSERT_EQ(wikidb_read_file_to(h_, "Home", "big.bin", nullptr, (tmp_ / "big-out").c_str()), 0);
  EXPECT_TRUE(testutil::read_file(tmp_ / "big-out") == big);
  // A file over this handle's limit (someone's commit) is not read.
  wikidb_set_max_file_size(h_, 1 << 20);
  EXPECT_EQ(read("Home", "big.bin"), "<error: File too large: 5242880 bytes (the limit is 1048576)>");
  EXPECT_EQ(wikidb_read_file_to(h_, "Home", "big.bin", nullptr, (tmp_ / "big-2").c_str()), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_LIMIT);
  // A refused read leaves no partial output file.
  EXPECT_FALSE(testutil::exists(tmp_ / "big-2"));
  // 0 restores the default limit, as TheSizeLimitIsCheckedForMemoryAndHostFiles confirms.
  wikidb_set_max_file_size(h_, 0);
  // Never executable, whatever the host file's bits.
  const std::string exe = host_file("run.sh", "#!/bin/sh\n");
  chmod(exe.c_str(), 0755);
  ASSERT_EQ(wikidb_attach_path_if(h_, "Home", "run.sh", exe.c_str(), nullptr, nullptr, nullptr, 0), 0);
  // ls-tree starts with the mode; 100644 means a plain file even though the host file was 0755.
  EXPECT_EQ(git("ls-tree HEAD files/Home.wiki/run.sh").substr(0, 6), "100644");
  // The files stay out of the root: nothing to follow a link through.
  EXPECT_FALSE(testutil::exists(root_ + "/files"));
}

TEST_F(AttachTest, ListingReadingAtACommitAndDeleting) {
  ASSERT_EQ(attach("Home", "a.png", "v1"), 0);
  const std::string first = head();
  ASSERT_EQ(attach("Home", "a.png", "version two"), 0);
  ASSERT_EQ(attach("Home", "b.png", std::string("\0", 1)), 0);
  // Read at the first commit, a.png still has its old bytes, while b.png did not exist yet and is
  // reported as not found.
  EXPECT_EQ(read("Home", "a.png", first.c_str()), "v1");
  EXPECT_EQ(read("Home", "a.png"), "version two");
  EXPECT_EQ(read("Home", "b.png", first.c_str()), "<error: File not found: Home/b.png>");
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NOT_FOUND);
  EXPECT_EQ(read("Home", "a.png", "0123456789abcdef0123456789abcdef01234567"),
            "<error: Unknown revision: 0123456789abcdef0123456789abcdef01234567>");
  // A revision that begins with "--" is treated as an unknown revision, not as an option to git.
  EXPECT_EQ(read("Home", "a.png", "--output=/tmp/x"), "<error: Unknown revision: --output=/tmp/x>");
  const json list = files("Home");
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["name"], "a.png");
  // 11 is the length of "version two"; b.png's single NUL byte gives 1.
  EXPECT_EQ(list[0]["size"], 11);
  EXPECT_EQ(list[1]["size"], 1);
  // Each record's commit is the last one that changed that file: b.png was attached last, so its
  // commit is HEAD and a.png's differs.
  EXPECT_EQ(list[1]["commit"], head());
  // rev-parse prints 40 hex digits and a newline; substr drops the newline.
  EXPECT_EQ(list[0]["blob"], git("rev-parse HEAD:files/Home.wiki/a.png").substr(0, 40));
  EXPECT_NE(list[0]["commit"], list[1]["commit"]);
  EXPECT_FALSE(list[0]["date"].get<std::string>().empty());
  // The timestamp is in seconds since the epoch and is only checked to be plausible.
  EXPECT_GT(list[0]["timestamp"].get<long long>(), 1600000000LL);
  EXPECT_EQ(files("Other"), json::array());
  ASSERT_EQ(wikidb_delete_file(h_, "Home", "a.png", nullptr, nullptr), 0) << wikidb_last_error();
  EXPECT_EQ(files("Home").size(), 1u);
  // A second delete of the same file fails with a not-found message, and the log keeps the first
  // delete's commit.
  EXPECT_EQ(wikidb_delete_file(h_, "Home", "a.png", nullptr, nullptr), -1);
  EXPECT_STREQ(wikidb_last_error(), "File not found: Home/a.png");
  EXPECT_EQ(git("log -1 --format=%s"), "Delete file Home: a.png\n");
  EXPECT_EQ(git("status --porcelain"), "");
}

TEST_F(AttachTest, APageAndTwoImagesAreOneCommitAndConditionsHold) {
  save("Home", "old\n");
  const int commits = commit_count();
  const std::string png(1000, '\x89'), jpg("\xff\xd8\0\0", 4);
  // Between begin and commit the page and both images are only staged; commit writes them as one
  // commit.
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_save(h_, "Home", "![a](a.png) ![b](b.jpg)\n", nullptr), 0);
  // "" as the expected revision demands that no such file exists yet.
  ASSERT_EQ(wikidb_stage_attach(h_, "Home", "a.png", png.data(), png.size(), ""), 0);
  ASSERT_EQ(wikidb_stage_attach_path(h_, "Home", "b.jpg", host_file("b", jpg).c_str(), ""), 0)
      << wikidb_last_error();
  ASSERT_EQ(wikidb_commit(h_, nullptr, "page and images", 0), 0) << wikidb_last_error();
  EXPECT_EQ(commit_count(), commits + 1);
  // --name-only lists every path in HEAD: both images and the page, all from the single commit.
  EXPECT_EQ(git("show --name-only --format= HEAD"),
            "files/Home.wiki/a.png\nfiles/Home.wiki/b.jpg\npages/Home.wiki\n");
  EXPECT_EQ(read("Home", "a.png"), png);
  EXPECT_EQ(read("Home", "b.jpg"), jpg);
  // Expecting no file where one now is: a conflict, nothing written.
  const std::string tip = head();
  // "" expects no a.png, but one now exists, so the attach is a conflict and HEAD stays at tip.
  EXPECT_EQ(attach("Home", "a.png", "other", ""), WIKIDB_CONFLICT);
  EXPECT_EQ(head(), tip);
  // a.png is unchanged since tip, so the conditional write succeeds.
  EXPECT_EQ(attach("Home", "a.png", "newer", tip.c_str()), 0) << wikidb_last_error();
  const std::string newer = head();
  // a.png changed after tip, so a write still expecting tip is refused and "newer" stays.
  EXPECT_EQ(attach("Home", "a.png", "lost?", tip.c_str()), WIKIDB_CONFLICT)
      << "a file changed since the expected revision is not overwritten";
  EXPECT_EQ(head(), newer);
  EXPECT_EQ(read("Home", "a.png"), "newer");
}

TEST_F(AttachTest, TheSizeLimitIsCheckedForMemoryAndHostFiles) {
  // With a limit of 10, exactly 10 bytes pass and 11 fail, for memory and host files alike.
  EXPECT_EQ(wikidb_set_max_file_size(h_, 10), 0);
  EXPECT_EQ(attach("Home", "ok", std::string(10, 'x')), 0) << wikidb_last_error();
  EXPECT_EQ(attach("Home", "big", std::string(11, 'x')), -1);
  EXPECT_STREQ(wikidb_last_error(), "File too large: 11 bytes (the limit is 10)");
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_LIMIT);
  EXPECT_EQ(wikidb_attach_path_if(h_, "Home", "big", host_file("b", std::string(11, 'y')).c_str(),
                                  nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_LIMIT);
  // tmp_ / "" is the scratch directory itself, which is no file to read.
  EXPECT_EQ(wikidb_attach_path_if(h_, "Home", "d", (tmp_ / "").c_str(), nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_IO) << "a directory is no file to attach";
  EXPECT_EQ(wikidb_attach_path_if(h_, "Home", "d", "/nonexistent/x", nullptr, nullptr, nullptr, 0), -1);
  EXPECT_STREQ(wikidb_last_error(), "Cannot read file: /nonexistent/x");
  EXPECT_EQ(wikidb_set_max_file_size(h_, 0), 0);
  EXPECT_EQ(attach("Home", "big", std::string(11, 'x')), 0) << "0 restores the default";
  // An empty std::string passes a non-null pointer with length 0, which is accepted.
  EXPECT_EQ(attach("Home", "n", std::string()), 0);
  // A null pointer with a nonzero length is refused as invalid.
  EXPECT_EQ(wikidb_attach_if(h_, "Home", "n", nullptr, 3, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
}

// What a person's git or a person at the root may put in the files' way.
TEST_F(AttachTest, LinksAndFilesInTheWayAreRefusedOrLeftOut) {
  ASSERT_EQ(attach("Home", "real.png", "bytes"), 0);
  // A link committed among the files: never read through, not listed.
  person_commits_entry("120000", "/etc/passwd", "files/Home.wiki/link.png");
  // The committed link is never followed; reading it gives a conflict, not the target's bytes.
  EXPECT_EQ(read("Home", "link.png"), "<error: Not a regular file in the wiki: Home/link.png>");
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_CONFLICT);
  json list = files("Home");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["name"], "real.png");
  // An executable someone committed there is replaced by a plain file.
  person_commits_entry("100755", "#!/bin/sh\n", "files/Home.wiki/run.sh");
  // Attaching replaces the committed 100755 entry with a plain 100644 file.
  ASSERT_EQ(attach("Home", "run.sh", "echo"), 0) << wikidb_last_error();
  EXPECT_EQ(git("ls-tree HEAD files/Home.wiki/run.sh").substr(0, 6), "100644");
  // Attaching over it replaces the link with a plain file.
  ASSERT_EQ(attach("Home", "link.png", "now a file"), 0) << wikidb_last_error();
  EXPECT_EQ(git("ls-tree HEAD files/Home.wiki/link.png").substr(0, 6), "100644");
  // A file where a page's folder of files belongs.
  person_commits_entry("100644", "in the way", "files/Other.wiki");
  EXPECT_EQ(attach("Other", "a.png", "x"), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_CONFLICT) << wikidb_last_error();
  EXPECT_STREQ(files("Other").dump().c_str(), "[]");
  EXPECT_STREQ(wikidb_last_error(), "Not a folder of files in the wiki: files/Other.wiki");
  // Reading under Other finds no such file.
  EXPECT_EQ(read("Other", "a.png"), "<error: File not found: Other/a.png>");
  // A link at ROOT/files to a folder outside: nothing is written through it.
  const std::string outside = tmp_ / "outside";
  mkdir(outside.c_str(), 0755);
  // A link at ROOT/files to a folder outside; attach and delete must still succeed without writing
  // through it.
  ASSERT_EQ(symlink(outside.c_str(), (root_ + "/files").c_str()), 0);
  ASSERT_EQ(attach("Third", "x.png", "secret"), 0) << wikidb_last_error();
  ASSERT_EQ(wikidb_delete_file(h_, "Home", "real.png", nullptr, nullptr), 0);
  // The outside folder stays empty, and the file is still read back from git.
  EXPECT_EQ(testutil::sh("ls -A " + testutil::shq(outside)), "");
  EXPECT_EQ(read("Third", "x.png"), "secret");
}

TEST_F(AttachTest, APageHoldingNulBytesRoundTrips) {
  // 19 visible bytes plus the literal's terminating NUL make 20, so the text also ends in a NUL.
  const std::string text("head\0middle\0\ntail\r\n", 20);
  // "" as the expected revision means the page must not exist yet.
  ASSERT_EQ(wikidb_save_page_bytes_if(h_, "Bin", text.data(), text.size(), nullptr, nullptr,
                                      "", 0), 0) << wikidb_last_error();
  size_t len = 0;
  const void *p = wikidb_get_page_bytes(h_, "Bin", &len);
  ASSERT_NE(p, nullptr) << wikidb_last_error();
  EXPECT_EQ(std::string(static_cast<const char *>(p), len), text);
  EXPECT_EQ(git("cat-file blob HEAD:pages/Bin.wiki"), text);
  // The same condition now fails, because the page exists.
  EXPECT_EQ(wikidb_save_page_bytes_if(h_, "Bin", "x", 1, nullptr, nullptr, "", 0), WIKIDB_CONFLICT);
  // A null pointer with length 2 is invalid, while null with length 0 saves an empty page.
  EXPECT_EQ(wikidb_save_page_bytes_if(h_, "Bin", nullptr, 2, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_INVALID);
  ASSERT_EQ(wikidb_save_page_bytes_if(h_, "Bin", nullptr, 0, nullptr, nullptr, nullptr, 0), 0);
  p = wikidb_get_page_bytes(h_, "Bin", &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(wikidb_get_page_bytes(h_, "Missing", &len), nullptr);
  EXPECT_EQ(wikidb_error_code(), WIKIDB_ERR_NOT_FOUND);
}

// A page's files go where the page goes: renamed, deleted and restored in
// the page's own commit, alone or in a batch.
TEST_F(AttachTest, RenameDeleteAndRestoreCarryThePagesFiles) {
  save("Home", "text\n");
  ASSERT_EQ(attach("Home", "a.png", std::string("A\0", 2)), 0);
  ASSERT_EQ(attach("Home", "b.png", ""), 0);
  // A committed link sits among the files; rename and restore must leave it alone.
  person_commits_entry("120000", "/etc/passwd", "files/Home.wiki/link");
  int commits = commit_count();
  ASSERT_EQ(wikidb_rename_page(h_, "Home", "Start", nullptr, nullptr), 0) << wikidb_last_error();
  EXPECT_EQ(commit_count(), commits + 1);
  EXPECT_EQ(git("log -1 --format=%s"), "Rename Home to Start\n");
  // The rename commit's body carries a Wikidb-Rename: line.
  EXPECT_NE(git("log -1 --format=%b").find("Wikidb-Rename:"), std::string::npos);
  EXPECT_EQ(read("Start", "a.png"), std::string("A\0", 2));
  EXPECT_EQ(read("Start", "b.png"), "");
  EXPECT_EQ(read("Home", "a.png"), "<error: File not found: Home/a.png>");
  // Only the link remains under the old path: the two files moved, the link did not.
  EXPECT_EQ(git("ls-tree -r --name-only HEAD files/Home.wiki"), "files/Home.wiki/link\n")
      << "a link is no file and stays";
  // A file of the same name already at the target is never overwritten.
  save("Other", "o\n");
  ASSERT_EQ(attach("Next", "a.png", "kept"), 0);
  const std::string tip = head();
  // Next already has an a.png, so the whole rename is refused and HEAD stays at tip.
  EXPECT_EQ(wikidb_rename_page(h_, "Start", "Next", nullptr, nullptr), WIKIDB_CONFLICT);
  EXPECT_EQ(head(), tip);
  EXPECT_EQ(read("Next", "a.png"), "kept");
  // Deleted with the page, in one commit; restored with it.
  commits = commit_count();
  ASSERT_EQ(wikidb_delete_page(h_, "Start", nullptr, nullptr), 0) << wikidb_last_error();
  EXPECT_EQ(commit_count(), commits + 1);
  EXPECT_EQ(files("Start"), json::array());
  // The deleted page's record supplies the revision to restore from.
  const json deleted = json::parse(wikidb_deleted_pages_json(h_));
  std::string from;
  for (const auto &d : deleted)
    if (d["page"] == "Start") from = d["restore_from"];
  ASSERT_FALSE(from.empty()) << deleted.dump();
  // Rolling back to that revision restores the text and both files; the link is not counted in the
  // listing.
  ASSERT_EQ(wikidb_rollback(h_, "Start", from.c_str(), nullptr), 0) << wikidb_last_error();
  EXPECT_STREQ(wikidb_get_page(h_, "Start"), "text\n");
  EXPECT_EQ(read("Start", "a.png"), std::string("A\0", 2));
  EXPECT_EQ(files("Start").size(), 2u);
  EXPECT_EQ(git("status --porcelain -- pages files/Start.wiki"), "");
  // A rollback of a page that stands changes no file.
  ASSERT_EQ(wikidb_delete_file(h_, "Start", "b.png", nullptr, nullptr), 0);
  // Start exists now, so this rollback leaves the deleted b.png deleted: one file remains.
  ASSERT_EQ(wikidb_rollback(h_, "Start", from.c_str(), nullptr), 0) << wikidb_last_error();
  EXPECT_EQ(files("Start").size(), 1u);
  // In a batch: the staged delete takes the files too.
  ASSERT_EQ(wikidb_begin(h_), 0);
  ASSERT_EQ(wikidb_stage_delete(h_, "Start", nullptr), 0);
  ASSERT_EQ(wikidb_commit(h_, nullptr, nullptr, 0), 0) << wikidb_last_error();
  EXPECT_EQ(files("Start"), json::array());
  EXPECT_EQ(git("log -1 --format=%s"), "Delete Start\n");
  int st = 0;
  // fsck returning status 0 shows that the commits written above left a consistent repository.
  testutil::git(root_, "fsck --no-progress 2>&1", &st);
  EXPECT_EQ(st, 0);
}

// Attaching a 1 GiB file from its path in a child process: its peak
// resident memory stays far below the file's size (git streams the file).
TEST_F(AttachTest, AGibibyteFileAttachesWithBoundedMemory) {
  const std::string big = tmp_ / "sparse.bin";
  // ftruncate makes a sparse 1 GiB file, so the case needs no real disk space for it.
  int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1LL << 30), 0) << "no room for a sparse 1 GiB file";
  close(fd);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // The child does the attach so its peak RSS is measured alone; the result and two RSS values go
  // back through the pipe.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fds[0]);
    long long answer[3] = {-1, 0, 0};
    // 2 GiB leaves the 1 GiB file under the limit.
    wikidb_set_max_file_size(h_, 2ULL << 30);
    answer[0] = wikidb_attach_path_if(h_, "Home", "sparse.bin", big.c_str(), nullptr, nullptr,
                                      nullptr, 0);
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    // RUSAGE_CHILDREN covers the git processes the child waited for; on Linux ru_maxrss is in KiB.
    getrusage(RUSAGE_CHILDREN, &children);
    answer[1] = self.ru_maxrss;
    answer[2] = children.ru_maxrss;
    if (write(pipe_fds[1], answer, sizeof answer) != (ssize_t)sizeof answer) _exit(2);
    // _exit keeps the forked child from running test teardown and exit handlers copied from the
    // parent.
    _exit(0);
  }
  close(pipe_fds[1]);
  long long answer[3] = {-1, 0, 0};
  // Three long long values are 24 bytes; a short read fails the ASSERT below.
  const ssize_t got = ::read(pipe_fds[0], answer, sizeof answer);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(got, (ssize_t)sizeof answer);
  ASSERT_EQ(answer[0], 0) << "the attach failed in the child";
  RecordProperty("peak_rss_kib", std::to_string(answer[1]));
  RecordProperty("git_peak_rss_kib", std::to_string(answer[2]));
  std::printf("peak RSS: library process %lld KiB, largest git %lld KiB\n", answer[1], answer[2]);
  // 64 * 1024 KiB is 64 MiB, a sixteenth of the 1 GiB file.
  EXPECT_LT(answer[1], 64LL * 1024) << "KiB of the attaching process";
  const json list = files("Home");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["size"], 1LL << 30);
}

TEST(FilesTreeParser, ReadsGitsRecordsAndRefusesMalformedOnes) {
  // Each record is "mode type hash size\tname" ended by NUL. The size may be padded with spaces or
  // be "-" for a tree, and because only NUL ends a record, a name may hold tabs and newlines.
  const std::string text = std::string("100644 blob ") + std::string(40, 'a') + "      12\tfiles/H.wiki/a b\t\n" +
                           std::string(1, '\0') + "120000 blob " + std::string(40, 'b') + " 3\tl" +
                           std::string(1, '\0') + "040000 tree " + std::string(40, 'c') + "       -\td" +
                           std::string(1, '\0');
  tree_listing_entry *e = nullptr;
  size_t n = 0;
  ASSERT_EQ(parse_tree_listing(text.data(), text.size(), &e, &n), 0);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(std::string(e[0].name, e[0].name_len), "files/H.wiki/a b\t\n");
  EXPECT_EQ(e[0].size, 12u);
  // Only the 100644 blob is a file; the 120000 link and the 040000 tree are not.
  EXPECT_TRUE(listing_is_file(e[0]));
  EXPECT_FALSE(listing_is_file(e[1]));
  EXPECT_FALSE(listing_is_file(e[2]));
  // The entries array comes back to the caller, who frees it with free.
  free(e);
  // Refused: a short hash, a record without its final NUL, a non-digit mode, a size overflowing 64
  // bits, and an empty name.
  for (const std::string &bad :
       {std::string("100644 blob abc 1\tx") + '\0', std::string("100644 blob ") + std::string(40, 'a') + " 1\tx",
        std::string("1x0644 blob ") + std::string(40, 'a') + " 1\tx" + '\0',
        std::string("100644 blob ") + std::string(40, 'a') + " 99999999999999999999999\tx" + '\0',
        std::string("100644 blob ") + std::string(40, 'a') + " 1\t" + '\0'}) {
    EXPECT_EQ(parse_tree_listing(bad.data(), bad.size(), &e, &n), -1) << bad;
    // On failure the output pointer is left null, so there is nothing to free.
    EXPECT_EQ(e, nullptr);
  }
}

}  // namespace
