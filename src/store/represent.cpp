/*
 * Decides from a repository path and a tree mode alone which entries become files. A page path
 * must parse back through page_paths to the very same string, the entry must be a regular blob,
 * and a remote one must also be valid UTF-8.
 */
#include "store/represent.h"

#include <string.h>

#include "frame/utf8.h"
#include "store/paths.h"

bool wiki_page_path(const char *repo) {
  static const char head[] = "pages/", tail[] = ".wiki";
  const size_t n = strlen(repo), h = sizeof head - 1, t = sizeof tail - 1;
  // n <= h + t refuses "pages/.wiki", whose title would be empty.
  if (n <= h + t || n >= WIKIDB_REPO_PATH_CAP || strncmp(repo, head, h) != 0 ||
      strcmp(repo + n - t, tail) != 0)
    return false;
  char title[WIKIDB_REPO_PATH_CAP];
  memcpy(title, repo + h, n - h - t);
  title[n - h - t] = '\0';
  page_path p;
  // "pages/a\b.wiki" would be read from "pages/a/b.wiki": not this path.
  return page_paths(".", title, &p) && strcmp(p.repo, repo) == 0;
}

bool wiki_materialises(const char *repo, const char *mode) {
  if (strcmp(mode, "100644") != 0 && strcmp(mode, "100755") != 0) return false;
  return wiki_page_path(repo);
}

bool wiki_takes_from_remote(const char *repo, const char *mode) {
  return wiki_materialises(repo, mode) && utf8_valid(repo, strlen(repo));
}
