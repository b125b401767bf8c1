// Other users of the same repository: a writer lock that cannot be taken,
// live locks of other gits, a person's git commit beside the library's
// writes, and descriptors a host has closed.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/journal.h"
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

// Fault injection: a read of a file whose path ends in s_eio_suffix returns
// a few bytes, then fails with EIO (a disk failing midway).
static const char *s_eio_suffix = nullptr;
static int s_eio_reads = 0;
extern "C" ssize_t read(int fd, void *buf, size_t count) {
  if (s_eio_suffix) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    const size_t k = strlen(s_eio_suffix);
    if (n >= (ssize_t)k && memcmp(path + n - k, s_eio_suffix, k) == 0) {
      if (s_eio_reads++ > 0) {
        errno = EIO;
        return -1;
      }
      if (count > 3) count = 3;
    }
  }
  return (ssize_t)syscall(SYS_read, fd, buf, count);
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

// A page whose read fails midway is a failed read, never a short page.
TEST(ReadFailures, ReadFailingMidwayFailsTheRead) {
  Wiki w;
  ASSERT_STREQ(wikidb_get_page(w.h, "Alpha"), "one\n");
  s_eio_reads = 0;
  s_eio_suffix = "/pages/Alpha.wiki";
  const char *text = wikidb_get_page(w.h, "Alpha");
  const std::string error = wikidb_last_error();
  s_eio_suffix = nullptr;
  EXPECT_GE(s_eio_reads, 2) << "the fault never struck";
  EXPECT_EQ(text, nullptr) << text;
  EXPECT_EQ(error, "Failed to read page: " + w.root + "/pages/Alpha.wiki");
  EXPECT_STREQ(wikidb_get_page(w.h, "Alpha"), "one\n");
}

// A live lock of each kind git takes, held by a sleeping process: no write
// removes it, whether the write needs it (waited for, then busy) or not, and
// a dead writer's repair leaves the locks that were there before it began.
TEST(LiveGitLocks, NoWriteRemovesALockAnotherProcessHolds) {
  const char *const kinds[] = {"index.lock", "HEAD.lock", "refs/heads/master.lock", "config.lock",
                               "packed-refs.lock", "objects/info/commit-graph.lock",
                               "objects/info/commit-graphs/commit-graph-chain.lock",
                               "objects/maintenance.lock"};
  for (const char *kind : kinds) {
    Wiki w;
    const std::string branch = trimmed(git(w.root, "symbolic-ref HEAD"));
    std::string name = kind;
    if (name == "refs/heads/master.lock") name = branch + ".lock";
    const std::string lock = w.root + "/.git/" + name;
    sh("mkdir -p " + shq(lock.substr(0, lock.rfind('/'))));
    const bool needed = name == "index.lock" || name == "HEAD.lock" || name == branch + ".lock";
    // Held past a short wait: the writes that need it fail as busy.
    write_file(lock, "person\n");
    writer_set_wait_limits_ms(-1, 300, 50);
    for (int i = 0; i < 3; i++) {
      const std::string text = std::string("x") + std::to_string(i);
      const int rc = i == 0 ? wikidb_save_page(w.h, "Alpha", text.c_str(), "Bob", nullptr)
                            : wikidb_save_page_if(w.h, "Alpha", text.c_str(), "Bob", nullptr, nullptr, 0);
      if (needed) {
        EXPECT_EQ(rc, -1) << kind;
        EXPECT_EQ(wikidb_last_error(), "Wiki is busy: " + lock + " is locked by another git process")
            << kind;
      } else {
        EXPECT_EQ(rc, 0) << kind << ": " << wikidb_last_error();
      }
      ASSERT_TRUE(exists(lock)) << kind << " removed by a write";
      EXPECT_EQ(read_file(lock), "person\n") << kind;
    }
    // A writer that died while the lock was held: the repair leaves it.
    const char *paths[] = {"pages/Alpha.wiki"};
    ASSERT_EQ(journal_begin(w.h, 'I', paths, 1), 0);
    EXPECT_EQ(wikidb_save_page(w.h, "Beta", "b", "Bob", nullptr), needed ? -1 : 0) << kind;
    EXPECT_TRUE(exists(lock)) << kind << " removed by the repair";
    // Released within the bound: the write waits for it and goes through.
    writer_set_wait_limits_ms(-1, 10000, -1);
    std::thread holder([&] {
      usleep(600 * 1000);
      unlink(lock.c_str());
    });
    EXPECT_EQ(wikidb_save_page(w.h, "Alpha", "after", "Bob", nullptr), 0) << kind << ": " << wikidb_last_error();
    holder.join();
    EXPECT_EQ(git(w.root, "show HEAD:pages/Alpha.wiki"), "after") << kind;
    writer_set_wait_limits_ms(-1, GIT_LOCK_WAIT_MS, DEAD_LOCK_GRACE_MS);
  }
}

// A person works in the same work tree while four library writers write:
// git commit -a of a file of their own, git reset --hard and git gc, in a
// loop. Every write that returned 0 is in HEAD at the end with the text it
// wrote, no commit of the person records a page, and the repository is
// whole.
TEST(PersonRace, WritersBesideGitCommitResetAndGc) {
  TempDir dir;
  const std::string root = dir / "wiki";
  {
    wikidb_handle *h = wikidb_open(root.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(wikidb_save_page(h, "Start", "x", nullptr, nullptr), 0);
    wikidb_close(h);
  }
  write_file(root + "/notes.txt", "0\n");
  git(root, "add notes.txt && git -C " + shq(root) + " -c user.name=Person -c user.email=p@x commit -qm notes");
  enum { ROUNDS = 12, WRITERS = 4 };
  struct done_write {
    std::string commit, title, text;
  };
  std::vector<std::vector<done_write>> done(WRITERS);
  std::atomic<int> writers_left{WRITERS};
  std::mutex failed_lock;
  std::set<std::string> failed_texts;
  std::vector<std::thread> threads;
  for (int t = 0; t < WRITERS; t++) {
    threads.emplace_back([&, t] {
      wikidb_handle *h = wikidb_open(root.c_str());
      for (int r = 0; h && r < ROUNDS; r++) {
        const std::string title = "W" + std::to_string(t) + "/P" + std::to_string(r % 3);
        const std::string text = "writer " + std::to_string(t) + " round " + std::to_string(r) + "\n";
        int rc;
        if (t == 0) {
          rc = wikidb_save_page(h, title.c_str(), text.c_str(), "Lib <l@x>", nullptr);
        } else if (t == 1) {
          const char *rev = wikidb_page_revision(h, title.c_str());
          const std::string expected = rev ? rev : "";
          rc = rev ? wikidb_save_page_if(h, title.c_str(), text.c_str(), "Lib <l@x>", nullptr,
                                         expected.c_str(), 0)
                   : -1;
        } else {
          rc = wikidb_begin(h);
          if (rc == 0) rc = wikidb_stage_save(h, title.c_str(), text.c_str(), nullptr);
          if (rc == 0) rc = wikidb_commit(h, "Lib <l@x>", nullptr, 0);
        }
        if (rc == 0) done[t].push_back({wikidb_last_commit(h), title, text});
        // A failed save leaves its text in the page's file (but not in the
        // index): a person's commit -a may record that, and nothing else.
        if (rc != 0 && t == 0) {
          std::lock_guard<std::mutex> hold(failed_lock);
          failed_texts.insert(text);
        }
      }
      wikidb_close(h);
      writers_left--;
    });
  }
  int person_rounds = 0;
  const std::string g = "git -C " + shq(root) + " -c user.name=Person -c user.email=p@x ";
  while (writers_left > 0 || person_rounds < 3) {
    const std::string n = std::to_string(person_rounds++);
    sh("echo " + n + " >> " + shq(root + "/notes.txt") + "; " + g + "commit -qam 'person " + n +
       "' >/dev/null 2>&1; " + g + "reset -q --hard >/dev/null 2>&1" +
       (person_rounds % 4 == 0 ? "; " + g + "gc --quiet >/dev/null 2>&1" : ""));
  }
  for (auto &th : threads) th.join();

  size_t total = 0;
  for (int t = 0; t < WRITERS; t++) {
    std::map<std::string, std::string> last;
    for (const auto &d : done[t]) {
      int st = 0;
      // An empty commit: the wiki already held the text (checked below).
      if (!d.commit.empty()) git(root, "merge-base --is-ancestor " + d.commit + " HEAD", &st);
      EXPECT_EQ(st, 0) << "writer " << t << " returned 0 for " << d.commit << ", not in HEAD";
      last[d.title] = d.text;
      total++;
    }
    for (const auto &[title, text] : last)
      EXPECT_EQ(git(root, "show " + shq("HEAD:pages/" + title + ".wiki")), text) << title;
  }
  EXPECT_GT(total, (size_t)ROUNDS) << "the writers hardly ever got through";
  EXPECT_GT(person_rounds, 3);
  // Every page a commit of the person records is a failed save's text
  // left in the work tree; none deletes or reverts a page.
  std::istringstream recorded(git(root, "log --author=Person --format=%H --name-status -- pages"));
  std::string line, commit;
  while (std::getline(recorded, line)) {
    if (line.size() == 40) {
      commit = line;
    } else if (!line.empty()) {
      EXPECT_TRUE(line[0] == 'M' || line[0] == 'A') << "a commit of the person recorded " << line;
      const std::string text = git(root, "show " + commit + ":" + shq(line.substr(2)));
      EXPECT_EQ(failed_texts.count(text), 1u) << "a commit of the person recorded " << line;
    }
  }
  int st = 0;
  git(root, "fsck --full --no-progress 2>&1", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(git(root, "status --porcelain -- pages"), "");
}

}  // namespace
