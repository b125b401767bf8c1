/*
 * POSIX versions of the file helpers. Paths go to stat, fopen and open as they are, and
 * file_replace writes a temporary beside the target and renames it over it.
 */
#include <sys/stat.h>

#include "frame/files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

FILE *file_open_read(const char *path) { return fopen(path, "rb"); }

bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

bool file_mtime(const char *path, int64_t *seconds) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *seconds = (int64_t)st.st_mtime;
  return true;
}

bool file_regular_size(const char *path, int64_t *bytes) {
  struct stat st;
  // stat follows links, and S_ISREG turns away directories, pipes and devices.
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *bytes = (int64_t)st.st_size;
  return true;
}

bool file_absolute(const char *path, char *out, size_t cap) {
  if (!path || !*path) return false;
  if (path[0] == '/') {
    const int n = snprintf(out, cap, "%s", path);
    return n > 0 && (size_t)n < cap;
  }
  // A working directory longer than this buffer makes getcwd fail, and the call then returns
  // false.
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  const int n = snprintf(out, cap, "%s/%s", cwd, path);
  return n > 0 && (size_t)n < cap;
}

bool file_replace(const char *path, const char *data, size_t len) {
  static unsigned s_counter;
  char tmp[1300];
  const int n = snprintf(tmp, sizeof tmp, "%s.%ld-%u.tmp", path, (long)getpid(), s_counter++);
  if (n < 0 || (size_t)n >= sizeof tmp) return false;
  // O_EXCL refuses a leftover file of the same name, and O_NOFOLLOW refuses a link put there.
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t at = 0; ok && at < len;) {
    const ssize_t w = write(fd, data + at, len - at);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin.
    ok = w > 0;
    if (ok) at += (size_t)w;
  }
  if (close(fd) != 0) ok = false;
  if (ok) ok = rename(tmp, path) == 0;
  if (!ok) unlink(tmp);
  return ok;
}
