/*
 * Decides whether the git on PATH can serve the library. git_check_usable runs git --version and
 * turns start failures and a too-old version into the error slot. It keeps a pass in
 * s_passed_path, so a later call under the same PATH starts no process. parse_git_version and
 * read_number take major and minor from the output.
 */
#include "git/git_check.h"

#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/spawn.h"

static bool read_number(const char **p, int *value) {
  if (**p < '0' || **p > '9') return false;
  long v = 0;
  while (**p >= '0' && **p <= '9') {
    // Once v reaches 100000 it stops growing but the digits are still consumed, so no run
    // overflows; "123456789" yields 123456.
    if (v < 100000) v = v * 10 + (**p - '0');
    ++*p;
  }
  *value = (int)v;
  return true;
}

bool parse_git_version(const char *text, int *major, int *minor) {
  static const char head[] = "git version ";
  if (!text || strncmp(text, head, sizeof head - 1) != 0) return false;
  const char *p = text + sizeof head - 1;
  if (!read_number(&p, major) || *p != '.') return false;
  ++p;
  return read_number(&p, minor);
}

// The PATH under which git last passed, owned here (one call at a time per
// process, as for every function of the library).
static char *s_passed_path;

static bool passed_before(const char *path) {
  return s_passed_path && path && strcmp(s_passed_path, path) == 0;
}

static void remember_pass(const char *path) {
  free(s_passed_path);
  s_passed_path = path ? strdup(path) : nullptr;
}

// "git version 2.30.1" -> "2.30.1", up to the end of the line.
static void set_too_old(const char *text) {
  const char *v = text + strlen("git version ");
  const size_t n = strcspn(v, "\r\n");
  set_error("git %.*s is too old: quenlow-wikidb needs git %d.%d or newer", (int)n, v,
            GIT_MIN_MAJOR, GIT_MIN_MINOR);
}

int git_check_usable(void) {
  const char *path = getenv("PATH");
  if (passed_before(path)) return 0;
  strbuf out = {};
  const spawn_result r = git_version_run(&out);
  int rc = 0;
  if (r.outcome == SPAWN_PIPE_FAILED) {
    set_error("CreatePipe failed: %lu", r.error);
    rc = -1;
  } else if (r.outcome == SPAWN_START_FAILED) {
    if (spawn_error_not_found(r.error))
      set_error("git was not found on PATH");
    else
      set_error("CreateProcessA for git failed: %lu", r.error);
    rc = -1;
  } else if (r.outcome == SPAWN_RAN && r.status == 0) {
    int major = 0, minor = 0;
    if (parse_git_version(out.data, &major, &minor) &&
        (major < GIT_MIN_MAJOR || (major == GIT_MIN_MAJOR && minor < GIT_MIN_MINOR))) {
      set_too_old(out.data);
      rc = -1;
    }
  }
  strbuf_release(&out);
  // Only a pass is kept, so a failure is checked again at the next call.
  if (rc == 0) remember_pass(path);
  return rc;
}
