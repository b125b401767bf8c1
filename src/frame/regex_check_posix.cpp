#include "frame/regex_check.h"

#include <locale.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// regcomp's answer depends on the locale (a range of letters beyond ASCII
// is refused where there is no collation): it is asked in the one git's
// pattern search runs in, on this thread only.
static int compile_as_git(const char *pattern, regex_t *re) {
  locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
  locale_t before = utf8 ? uselocale(utf8) : (locale_t)0;
  const int rc = regcomp(re, pattern, REG_EXTENDED | REG_NOSUB);
  if (utf8) {
    uselocale(before);
    freelocale(utf8);
  }
  return rc;
}

bool regex_refused(const char *pattern, size_t len, char *why, size_t cap) {
  char *copy = static_cast<char *>(malloc(len + 1));
  if (!copy) return false;  // cannot tell: git's message stands
  memcpy(copy, pattern, len);
  copy[len] = '\0';
  regex_t re;
  const int rc = compile_as_git(copy, &re);
  free(copy);
  if (rc == 0) {
    regfree(&re);
    return false;
  }
  // Out of memory is no fault of the pattern.
  if (rc == REG_ESPACE) return false;
  regerror(rc, &re, why, cap);
  return true;
}
