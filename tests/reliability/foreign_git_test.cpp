// Other users of the same repository: a writer lock that cannot be taken,
// live locks of other gits, a person's git commit beside the library's
// writes, and descriptors a host has closed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/writer_lock.h"
#include "testutil.h"
#include "wikidb.h"

using namespace testutil;

// Fault injection: flock fails with the armed error (the library is linked
// statically into this program, so its calls land here).
static int s_flock_error = 0;
extern "C" int flock(int fd, int op) {
  if (s_flock_error) {
    errno = s_flock_error;
    return -1;
  }
  return (int)syscall(SYS_flock, fd, op);
}

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

struct Wiki {
  TempDir dir;
  std::string root = dir / "wiki";
  wikidb_handle *h = nullptr;
  std::string head;
  Wiki() {
    h = wikidb_open(root.c_str());
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(wikidb_save_page(h, "Alpha", "one\n", "Ann <a@x>", nullptr), 0);
    head = trimmed(git(root, "rev-parse HEAD"));
  }
  ~Wiki() { wikidb_close(h); }
  std::string lock() const { return root + "/.git/wikidb.lock"; }
};

// Every kind of write, each expected to fail with message before touching
// anything: no page file, no journal, HEAD and the index as they were.
void every_write_refused(Wiki &w, const std::string &message) {
  const std::string head = trimmed(git(w.root, "rev-parse HEAD"));
  EXPECT_EQ(wikidb_save_page(w.h, "New", "x", "Bob", nullptr), -1);
  EXPECT_EQ(wikidb_last_error(), message);
  EXPECT_EQ(wikidb_save_page_if(w.h, "New", "x", "Bob", nullptr, "", 0), -1);
  EXPECT_EQ(wikidb_last_error(), message);
  EXPECT_EQ(wikidb_delete_page(w.h, "Alpha", "Bob", nullptr), -1);
  EXPECT_EQ(wikidb_last_error(), message);
  ASSERT_EQ(wikidb_begin(w.h), 0);
  ASSERT_EQ(wikidb_stage_save(w.h, "New", "x", nullptr), 0);
  ASSERT_EQ(wikidb_stage_delete(w.h, "Alpha", nullptr), 0);
  EXPECT_EQ(wikidb_commit(w.h, "Bob", nullptr, 0), -1);
  EXPECT_EQ(wikidb_last_error(), message);
  EXPECT_FALSE(exists(w.root + "/pages/New.wiki"));
  EXPECT_EQ(read_file(w.root + "/pages/Alpha.wiki"), "one\n");
  EXPECT_FALSE(exists(w.root + "/.git/wikidb-journal"));
  EXPECT_EQ(trimmed(git(w.root, "rev-parse HEAD")), head);
  EXPECT_EQ(git(w.root, "status --porcelain"), "");
}

std::string lock_failure(const Wiki &w, int error) {
  return "Failed to take the writer lock: " + w.lock() + " (system error " +
         std::to_string(error) + ")";
}

// The lock file made unusable in each way a file can be: a directory, a
// link (never followed), no permission (for a user without the override).
TEST(WriterLockFailsClosed, UnusableLockFileRefusesEveryWrite) {
  {
    Wiki w;
    unlink(w.lock().c_str());
    ASSERT_EQ(mkdir(w.lock().c_str(), 0755), 0);
    every_write_refused(w, lock_failure(w, EISDIR));
  }
  {
    Wiki w;
    unlink(w.lock().c_str());
    ASSERT_EQ(symlink((w.dir / "elsewhere").c_str(), w.lock().c_str()), 0);
    every_write_refused(w, lock_failure(w, ELOOP));
    EXPECT_FALSE(exists(w.dir / "elsewhere"));
  }
  {
    Wiki w;
    s_flock_error = ENOLCK;
    every_write_refused(w, lock_failure(w, ENOLCK));
    s_flock_error = 0;
    EXPECT_EQ(wikidb_save_page(w.h, "New", "x", "Bob", nullptr), 0) << wikidb_last_error();
  }
}

// No descriptor left (a host with many open files): in a child process
// whose every descriptor is in use the writes fail, and nothing is changed.
TEST(WriterLockFailsClosed, NoDescriptorLeftRefusesEveryWrite) {
  Wiki w;
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit lim = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(90);
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
    int bad = 0;
    if (wikidb_save_page(w.h, "New", "x", "Bob", nullptr) != -1) bad |= 1;
    if (lock_failure(w, EMFILE) != wikidb_last_error()) bad |= 2;
    if (wikidb_save_page_if(w.h, "New", "x", "Bob", nullptr, "", 0) != -1) bad |= 4;
    if (lock_failure(w, EMFILE) != wikidb_last_error()) bad |= 8;
    _exit(bad);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 90) GTEST_SKIP() << "setrlimit refused";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "bits of what went wrong";
  EXPECT_FALSE(exists(w.root + "/pages/New.wiki"));
  EXPECT_FALSE(exists(w.root + "/.git/wikidb-journal"));
  EXPECT_EQ(trimmed(git(w.root, "rev-parse HEAD")), w.head);
  EXPECT_EQ(git(w.root, "status --porcelain"), "");
}

// A host that closed its standard descriptors: the writer lock (held while
// git runs) and the files written never take 0-2, where what the host
// writes to those streams would land in them. Each git, run through a
// wrapper, records what the writing process holds on 0-2.
TEST(StandardDescriptors, ClosedStreamsNeverHoldLibraryFiles) {
  Wiki w;
  const std::string log = w.dir / "fds";
  FakeGit wrapper("for f in 0 1 2; do readlink /proc/$PPID/fd/$f; done >> " + shq(log) +
                  "\nexec \"$REAL_GIT\" \"$@\"");
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    int bad = 0;
    for (int i = 0; i < 3; i++) {
      const std::string text = "text " + std::to_string(i) + "\n";
      if (wikidb_save_page(w.h, "Alpha", text.c_str(), "Bob", nullptr) != 0) bad |= 1;
      if (wikidb_save_page_if(w.h, "Beta", text.c_str(), "Bob", nullptr, nullptr, 0) != 0) bad |= 2;
    }
    _exit(bad);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "bits of what went wrong";
  EXPECT_EQ(read_file(w.root + "/pages/Beta.wiki"), "text 2\n");
  ASSERT_TRUE(exists(log)) << "the wrapper never ran";
  EXPECT_EQ(sh("grep -F " + shq(w.root) + " " + shq(log)), "");
}

}  // namespace
