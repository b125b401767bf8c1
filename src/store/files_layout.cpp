/*
 * Checks the names of a page's attached files and builds their repository paths. files_dir_path
 * turns a title into the page's repository path through page_paths, and files_dir_of_page swaps
 * that path's "pages/" prefix for "files/". file_repo_path checks the name, then joins it to that
 * folder.
 */
#include "store/files_layout.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "frame/utf8.h"
#include "store/git_path_rules.h"
#include "store/paths.h"
#include "store/win_names.h"

enum { FILE_NAME_MAX = 255 };

bool file_name_ok(const char *name) {
  if (!name) return false;
  const size_t n = strlen(name);
  if (n == 0 || n > FILE_NAME_MAX) return false;
  if (memchr(name, '/', n) || memchr(name, '\\', n)) return false;
  if (!utf8_valid(name, n)) return false;
  if (!git_accepts_component(name, n) || !win_component_allowed(name, n)) return false;
  // Compares only the first four bytes, ignoring case, so ".GITignore" and ".git-notes" are
  // refused too.
  return strncasecmp(name, ".git", 4) != 0;
}

bool files_dir_path(const char *title, char *out, size_t cap) {
  page_path p;
  return page_paths(".", title, &p) && files_dir_of_page(p.repo, out, cap);
}

bool files_dir_of_page(const char *page_repo, char *out, size_t cap) {
  if (strncmp(page_repo, "pages/", 6) != 0) return false;
  // "pages/Foo.wiki" becomes "files/Foo.wiki"; a return of cap or more means snprintf cut the
  // path.
  const int n = snprintf(out, cap, "files/%s", page_repo + 6);
  return n > 0 && (size_t)n < cap && git_accepts_path(out);
}

bool file_repo_path(const char *title, const char *name, char *out, size_t cap) {
  if (!file_name_ok(name)) return false;
  char dir[WIKIDB_REPO_PATH_CAP];
  if (!files_dir_path(title, dir, sizeof dir)) return false;
  const int n = snprintf(out, cap, "%s/%s", dir, name);
  // The joined path must fit both the caller's buffer and WIKIDB_REPO_PATH_CAP, even when cap is
  // larger.
  return n > 0 && (size_t)n < cap && (size_t)n < WIKIDB_REPO_PATH_CAP;
}
