#include <atomic>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/fs.h"
#include "frame/clock.h"

// Any byte but '/' and NUL can be part of a name here, and the separators
// were split off already.
bool fs_title_allowed(const char *) { return true; }

char fs_separator(void) { return '/'; }

bool fs_is_dir(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fs_exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

bool fs_dir_has_suffix(const char *dir, const char *suffix) {
  DIR *d = opendir(dir);
  if (!d) return false;
  const size_t k = strlen(suffix);
  bool found = false;
  for (struct dirent *e; !found && (e = readdir(d));) {
    const size_t n = strlen(e->d_name);
    found = n > k && memcmp(e->d_name + n - k, suffix, k) == 0;
  }
  closedir(d);
  return found;
}

void fs_mkdir(const char *path) { mkdir(path, 0777); }

bool fs_mtime(const char *path, int64_t *seconds) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *seconds = (int64_t)st.st_mtime;
  return true;
}

bool fs_file_size(const char *path, int64_t *bytes) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *bytes = (int64_t)st.st_size;
  return true;
}

static void close_keep_errno(int fd) {
  int e = errno;
  close(fd);
  errno = e;
}

// Moves a new descriptor above the standard ones (a host may have closed
// its standard input or output): a file opened there would receive what
// the host, or a git it starts, writes to that stream. -1 stays -1.
static int lift_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close_keep_errno(fd);
  return lifted;
}

// Walks from the root toward rel's last component one directory at a time
// with O_NOFOLLOW, so no symbolic link below the root is followed; with
// create, missing directories are made on the way. Returns the deepest
// directory opened (-1 when the root cannot be) and sets *rest to what of rel
// lies beyond it; *err is 0 when that is the last component, and otherwise
// the errno of opening the next directory (EINVAL for an empty or overlong
// component).
static int walk_dirs(const char *root, const char *rel, bool create, const char **rest, int *err) {
  // Never on 0-2 (a host that closed its standard streams): the journal's
  // sync walks here on a thread of its own while a git is started.
  int dir = lift_fd(open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir < 0) return -1;
  char component[1200];
  const char *p = rel;
  *err = 0;
  for (const char *slash; (slash = strchr(p, '/')) != nullptr; p = slash + 1) {
    size_t n = (size_t)(slash - p);
    if (n == 0 || n >= sizeof component) {
      *err = EINVAL;
      break;
    }
    memcpy(component, p, n);
    component[n] = '\0';
    int next = lift_fd(openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next < 0 && errno == ENOENT && create) {
      // A new directory's name must reach the disk with the page in it.
      const bool made = mkdirat(dir, component, 0777) == 0;
      if (made) fsync(dir);
      if (made || errno == EEXIST)
        next = lift_fd(openat(dir, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (next < 0) {
      *err = errno;
      break;
    }
    close(dir);
    dir = next;
  }
  *rest = p;
  return dir;
}

// Opens the directory that holds rel's last component (see walk_dirs) and
// sets *name to that component. Returns the descriptor, or -1 with errno.
static int open_parent(const char *root, const char *rel, bool create, const char **name) {
  int err = 0;
  int dir = walk_dirs(root, rel, create, name, &err);
  if (dir >= 0 && err) {
    close(dir);
    errno = err;
    return -1;
  }
  return dir;
}

static bool write_all(int fd, const char *data, size_t len) {
  while (len) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= (size_t)n;
  }
  return true;
}

static pagefs_status write_file_at(const char *root, const char *rel, const char *data, size_t len,
                                   bool sync) {
  const char *name = nullptr;
  int dir = open_parent(root, rel, true, &name);
  if (dir < 0) return PAGEFS_OPEN_FAILED;

  // The page itself must be a plain file or absent: a link there would be
  // replaced by a file, a directory or device is not a page.
  struct stat old;
  bool have_old = fstatat(dir, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (have_old && !S_ISREG(old.st_mode)) {
    close(dir);
    return PAGEFS_OPEN_FAILED;
  }

  // The temporary name never ends in ".wiki", so a leftover is never a page.
  static unsigned s_counter;
  char tmp[64];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    snprintf(tmp, sizeof tmp, ".wikidb-%ld-%u.tmp", (long)getpid(), s_counter++);
    fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && (fd = lift_fd(fd)) < 0) {
      unlinkat(dir, tmp, 0);
      break;
    }
  }
  if (fd < 0) {
    close(dir);
    return PAGEFS_OPEN_FAILED;
  }
  if (have_old) fchmod(fd, old.st_mode & 07777);

  bool ok = write_all(fd, data, len);
  // The text is on the disk before its name replaces the page, so a power
  // cut leaves the old page or the new one, never an empty file.
  if (ok && sync && fsync(fd) != 0) ok = false;
  // A failing close can be the first report of a full disk.
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlinkat(dir, tmp, 0);
    close(dir);
    return PAGEFS_WRITE_FAILED;
  }
  if (renameat(dir, tmp, dir, name) != 0) {
    unlinkat(dir, tmp, 0);
    close(dir);
    return PAGEFS_OPEN_FAILED;
  }
  // And the rename itself is on the disk before the caller is told so.
  // Some file systems cannot sync a directory (EINVAL): nothing to do there.
  const bool synced = !sync || fsync(dir) == 0 || errno == EINVAL;
  close(dir);
  return synced ? PAGEFS_OK : PAGEFS_WRITE_FAILED;
}

pagefs_status pagefs_write(const char *root, const char *rel, const char *data, size_t len) {
  return write_file_at(root, rel, data, len, true);
}

pagefs_status pagefs_write_unsynced(const char *root, const char *rel, const char *data, size_t len) {
  return write_file_at(root, rel, data, len, false);
}

struct pagefs_sync_task {
  pthread_t thread;
  bool started, ok;
  char root[1100], rel[200];
};

int g_pagefs_sync_delay_ms = 0;

static void *sync_task_main(void *arg) {
  pagefs_sync_task *t = static_cast<pagefs_sync_task *>(arg);
  if (g_pagefs_sync_delay_ms > 0) sleep_us(g_pagefs_sync_delay_ms * 1000L);
  t->ok = pagefs_sync(t->root, t->rel);
  return nullptr;
}

pagefs_sync_task *pagefs_sync_begin(const char *root, const char *rel) {
  pagefs_sync_task *t = static_cast<pagefs_sync_task *>(calloc(1, sizeof *t));
  if (!t) return nullptr;
  if (snprintf(t->root, sizeof t->root, "%s", root) >= (int)sizeof t->root ||
      snprintf(t->rel, sizeof t->rel, "%s", rel) >= (int)sizeof t->rel) {
    free(t);
    return nullptr;
  }
  // The thread's signals blocked, so no host handler runs on it.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  t->started = pthread_create(&t->thread, nullptr, sync_task_main, t) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (!t->started) t->ok = pagefs_sync(root, rel);
  return t;
}

bool pagefs_sync_end(pagefs_sync_task *t) {
  if (!t) return false;
  if (t->started) pthread_join(t->thread, nullptr);
  const bool ok = t->ok;
  free(t);
  return ok;
}

pagefs_status pagefs_read(const char *root, const char *rel, char **data, size_t *len) {
  const char *name = nullptr;
  int dir = open_parent(root, rel, false, &name);
  if (dir < 0) return PAGEFS_OPEN_FAILED;
  // O_NONBLOCK: opening a FIFO put in place of a page must not hang.
  int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  close(dir);
  if (fd < 0) return PAGEFS_OPEN_FAILED;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return PAGEFS_OPEN_FAILED;
  }
  uint64_t size = st.st_size > 0 ? (uint64_t)st.st_size : 0;
  if (size >= SIZE_MAX) {
    close(fd);
    return PAGEFS_NO_MEMORY;
  }
  char *buf = static_cast<char *>(malloc((size_t)size + 1));
  if (!buf) {
    close(fd);
    return PAGEFS_NO_MEMORY;
  }
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, (size_t)size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read that fails midway (EIO) fails the read: a short page is no page.
      close(fd);
      free(buf);
      return PAGEFS_READ_FAILED;
    }
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  buf[got] = '\0';
  *data = buf;
  *len = got;
  return PAGEFS_OK;
}

// The volumes served here tell names apart by letter case: a file found
// under a name is spelled so.
bool pagefs_case_twin(const char *, const char *, char *, size_t) { return false; }

bool pagefs_sync(const char *root, const char *rel) {
  // git removes a directory that a removal left empty: then the nearest
  // directory still there holds the change.
  char path[1200];
  if (strlen(rel) >= sizeof path) return false;
  strcpy(path, rel);
  for (;;) {
    const char *name = nullptr;
    int dir = open_parent(root, path, false, &name);
    if (dir < 0) {
      char *slash = strrchr(path, '/');
      if (errno != ENOENT || !slash) return false;
      *slash = '\0';
      continue;
    }
    bool ok = true;
    int fd = lift_fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0) ok = false;
      close(fd);
    }
    if (fsync(dir) != 0 && errno != EINVAL) ok = false;
    close(dir);
    return ok;
  }
}

void pagefs_remove(const char *root, const char *rel) {
  const char *name = nullptr;
  int dir = open_parent(root, rel, false, &name);
  if (dir < 0) return;
  unlinkat(dir, name, 0);
  close(dir);
}

bool pagefs_in_the_way(const char *root, const char *rel) {
  const char *rest = nullptr;
  int err = 0;
  int dir = walk_dirs(root, rel, false, &rest, &err);
  if (dir < 0) return false;
  struct stat st;
  // A missing directory pagefs_write makes; anything else that is no
  // directory (a file, a link) stops it.
  const bool in_way = err ? err != ENOENT
                          : fstatat(dir, rest, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
  close(dir);
  return in_way;
}

void pagefs_remove_empty_dirs(const char *root, const char *rel) {
  char dirs[1200];
  size_t n = strlen(rel);
  if (n >= sizeof dirs) return;
  memcpy(dirs, rel, n + 1);
  for (char *slash; (slash = strrchr(dirs, '/')) != nullptr;) {
    *slash = '\0';
    if (!strchr(dirs, '/')) return;  // the first component stays
    const char *name = nullptr;
    int dir = open_parent(root, dirs, false, &name);
    if (dir < 0) return;
    // Fails for a directory that is not empty, and for a link (ENOTDIR).
    const bool removed = unlinkat(dir, name, AT_REMOVEDIR) == 0;
    close(dir);
    if (!removed) return;
  }
}

void pagefs_remove_temps(const char *root, const char *rel) {
  const char *name = nullptr;
  int dir = open_parent(root, rel, false, &name);
  if (dir < 0) return;
  // The listing gets its own descriptor: closedir closes it.
  int listing = dup(dir);
  DIR *d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d && listing >= 0) close(listing);
  for (struct dirent *e = d ? readdir(d) : nullptr; e; e = readdir(d))
    if (pagefs_is_temp_name(e->d_name)) unlinkat(dir, e->d_name, 0);
  if (d) closedir(d);
  close(dir);
}

bool pagefs_parents_safe(const char *root, const char *rel) {
  const char *rest = nullptr;
  int err = 0;
  int dir = walk_dirs(root, rel, false, &rest, &err);
  if (dir < 0) return true;  // no wiki yet: nothing below it can be a link
  bool ok = true;
  if (err && err != EINVAL) {
    // Missing, or a plain file: no page lies beyond it. A link, or a
    // directory that cannot be opened, is refused.
    char component[1200];
    const size_t n = strcspn(rest, "/");
    memcpy(component, rest, n);
    component[n] = '\0';
    struct stat st;
    ok = fstatat(dir, component, &st, AT_SYMLINK_NOFOLLOW) != 0
             ? errno == ENOENT
             : !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
  }
  close(dir);
  return ok;
}

bool fs_remove_file(const char *path) { return unlink(path) == 0 || errno == ENOENT; }

// The data in a new file at path, made with O_EXCL: 0, 1 when something is
// there, -1 otherwise.
static int create_with(const char *path, const char *data, size_t len) {
  int fd = lift_fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  bool ok = write_all(fd, data, len);
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok ? 0 : -1;
}

int fs_create_exclusive(const char *path, const char *data, size_t len) {
  // The data goes into a file of its own first, linked into place whole: a
  // process killed midway never leaves an empty file that no one can tell
  // from a live git's lock.
  static std::atomic<unsigned> counter{0};
  char temp[1300];
  int n = snprintf(temp, sizeof temp, "%s.%ld-%u.wikidb-tmp", path, (long)getpid(), counter++);
  if (n < 0 || (size_t)n >= sizeof temp || create_with(temp, data, len) != 0)
    return create_with(path, data, len);
  const int linked = link(temp, path) == 0 ? 0 : errno;
  unlink(temp);
  if (linked == 0) return 0;
  if (linked == EEXIST) return 1;
  // A file system without links: the plain exclusive create.
  return create_with(path, data, len);
}

bool fs_copy_file(const char *from, const char *to) {
  int in = lift_fd(open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in < 0) return false;
  int out = lift_fd(open(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  bool ok = out >= 0;
  char chunk[65536];
  for (ssize_t n; ok && (n = read(in, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && write_all(out, chunk, (size_t)n);
  }
  close(in);
  if (out >= 0 && (fsync(out) != 0 || close(out) != 0)) ok = false;
  if (!ok) unlink(to);
  return ok;
}

bool fs_link_file(const char *from, const char *to) {
  unlink(to);
  if (link(from, to) == 0) return true;
  return fs_copy_file(from, to);  // a file system without links
}

bool fs_rename(const char *from, const char *to) { return rename(from, to) == 0; }

static int lock_wiki(const char *root, int wait_ms, wiki_lock *out) {
  char path[1200];
  int n = snprintf(path, sizeof path, "%s/.git/wikidb.lock", root);
  if (n < 0 || (size_t)n >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Never on 0-2: a host that closed its standard input would have git's
  // input or output land in the lock file.
  int fd = lift_fd(open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  // Without the lock the write is not serialised: it must not go on.
  if (fd < 0) return -1;
  // Polled rather than blocking, so that the wait has an end without
  // signals in the host.
  int waited = 0;
  for (int pause = 1;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {  // ENOLCK, a file system without locks
      close_keep_errno(fd);
      return -1;
    }
    if (waited >= wait_ms) {
      close(fd);
      return 1;
    }
    sleep_us(pause * 1000L);
    waited += pause;
    if (pause < 20) pause *= 2;
  }
  out->fd = fd;
  return 0;
}

int wiki_lock_acquire(const char *root, int wait_ms, wiki_lock *out) {
  out->fd = -1;
  out->error = 0;
  const int rc = lock_wiki(root, wait_ms, out);
  if (rc < 0) out->error = (unsigned long)errno;
  return rc;
}

void wiki_unlock(wiki_lock *lock) {
  if (lock->fd >= 0) close((int)lock->fd);
  lock->fd = -1;
}
