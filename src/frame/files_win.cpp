/*
 * Windows versions of the file helpers. Each UTF-8 path is converted to UTF-16 and handed to the
 * runtime's wide functions, and the converted copy is freed after the call. A path that cannot be
 * converted gives null or false.
 */
#include <windows.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <wchar.h>

#include "frame/files.h"
#include "frame/utf16.h"

FILE *file_open_read(const char *path) {
  wchar_t *w = utf8_to_wide(path);
  if (!w) return nullptr;
  FILE *f = _wfopen(w, L"rb");
  free(w);
  return f;
}

static bool wide_stat(const char *path, struct _stat64 *st) {
  wchar_t *w = utf8_to_wide(path);
  if (!w) return false;
  const bool ok = _wstat64(w, st) == 0;
  free(w);
  return ok;
}

bool file_exists(const char *path) {
  struct _stat64 st;
  return wide_stat(path, &st);
}

bool file_mtime(const char *path, int64_t *seconds) {
  struct _stat64 st;
  if (!wide_stat(path, &st)) return false;
  *seconds = (int64_t)st.st_mtime;
  return true;
}

bool file_regular_size(const char *path, int64_t *bytes) {
  struct _stat64 st;
  if (!wide_stat(path, &st) || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  *bytes = (int64_t)st.st_size;
  return true;
}

bool file_absolute(const char *path, char *out, size_t cap) {
  if (!path || !*path) return false;
  wchar_t *w = utf8_to_wide(path);
  if (!w) return false;
  // With a null buffer _wfullpath allocates the result, which is freed below.
  wchar_t *full = _wfullpath(nullptr, w, 0);
  free(w);
  if (!full) return false;
  // With length -1 the terminator is converted too, and 0 comes back when out is too small, so the
  // call then returns false.
  const int n = WideCharToMultiByte(CP_UTF8, 0, full, -1, out, (int)cap, nullptr, nullptr);
  free(full);
  return n > 0;
}

bool file_replace(const char *path, const char *data, size_t len) {
  static unsigned s_counter;
  char tmp[1300];
  const int n = snprintf(tmp, sizeof tmp, "%s.%lu-%u.tmp", path, (unsigned long)GetCurrentProcessId(),
                         s_counter++);
  if (n < 0 || (size_t)n >= sizeof tmp) return false;
  wchar_t *wtmp = utf8_to_wide(tmp), *wpath = utf8_to_wide(path);
  bool ok = wtmp && wpath;
  FILE *f = ok ? _wfopen(wtmp, L"wb") : nullptr;
  ok = f != nullptr;
  // With len 0 nothing is written, and the empty temporary is still renamed into place.
  if (ok && len) ok = fwrite(data, 1, len, f) == len;
  if (f && fclose(f) != 0) ok = false;
  if (ok) ok = MoveFileExW(wtmp, wpath, MOVEFILE_REPLACE_EXISTING) != 0;
  // The temporary exists only when f opened, so only then is it removed.
  if (!ok && f) _wremove(wtmp);
  free(wtmp);
  free(wpath);
  return ok;
}
