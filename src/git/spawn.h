// Starting git and collecting what it prints: the one platform-specific part
// of the git bridge. spawn_posix.cpp and spawn_win.cpp implement it.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

// Exit status reported for a git still running when the wait limit ran out
// (the Windows still-active value); such a git is terminated and reaped.
enum { SPAWN_STILL_ACTIVE = 259 };

// Once git has exited, its output pipes are read for at most this long
// before they are closed: whatever git wrote is in them by then, and a
// background child of a hook that holds them open must not hold the caller.
enum { SPAWN_DRAIN_GRACE_MS = 100 };

// Tests only (built into the tests' library alone): another grace (0:
// close right after reading what git wrote).
void spawn_set_drain_grace_ms(int ms);

// The longest one git may run while it keeps its output open (a hook that
// hangs, a server that never answers): then it is killed and the run
// reported as SPAWN_STILL_ACTIVE. Ten minutes, far beyond any command the
// library runs on a sound repository; tests shorten it.
enum { SPAWN_RUN_LIMIT_MS = 600000 };
void spawn_set_run_limit_ms(int ms);  // tests only

// The settings above as the process start reads them; only the tests'
// hooks ever change them.
struct spawn_settings {
  int grace_ms;
  int run_limit_ms;
  bool portable_start;
};
extern spawn_settings g_spawn_settings;

enum spawn_outcome {
  SPAWN_RAN,          // git ran; status holds its exit status
  SPAWN_PIPE_FAILED,  // no pipe could be made; error holds the system code
  SPAWN_START_FAILED, // git could not be started; error holds the system code
  SPAWN_STATUS_LOST,  // git ran, but its exit status was taken by the host
};

struct spawn_result {
  spawn_outcome outcome;
  int status;
  unsigned long error;
};

// What to run: git --no-pager -C root followed by args (null-terminated).
struct spawn_request {
  const char *root;
  const char *const *args;
  // When non-null, input_len bytes fed to git's standard input while the
  // output is read; otherwise git's standard input is empty.
  const char *input;
  size_t input_len;
  // Extra "NAME=VALUE" entries for git's environment (null-terminated list,
  // or null); each replaces any entry of the same name from the host.
  const char *const *env;
  // After the end of the output, git is given this long to exit.
  int wait_ms;
  // Tighter bounds for this git (0: none): the milliseconds it may run
  // (below the run limit; then it is killed as there: a search's bound, a
  // sync's deadline), and the bytes of
  // address space it may map (setrlimit RLIMIT_AS in the child on Linux;
  // the portable start and Windows do not apply it yet). A kill at any
  // bound ends git's whole tree: its process group on POSIX, its job on
  // Windows.
  int run_limit_ms;
  unsigned long long address_space;
  // When non-null, asked after each read of standard output whether it
  // holds all the caller needs: git is then stopped, and the run counts as
  // a success (status 0).
  bool (*enough)(void *ctx, const char *out, size_t len);
  void *enough_ctx;
};

// Environment variables that would point git at another repository than the
// one given with -C, or change how it reads a path; they are removed from
// git's environment.
extern const char *const g_git_redirect_vars[];

// Environment variables that change what git prints or how it reads its
// configuration; also removed (with every GIT_TRACE*, GIT_CONFIG_KEY_*,
// GIT_CONFIG_VALUE_* and GIT_TEST_* variable).
extern const char *const g_git_output_vars[];

// The entries added to every git's environment (null-terminated): literal
// pathspecs, traces off, and the pinned settings the library's parsing and
// commits depend on.
extern const char *const g_git_profile_env[];

// How many settings g_git_profile_env pins (its GIT_CONFIG_COUNT): a caller
// that adds settings of its own numbers them from here and sets the count
// of both, so every git keeps the whole profile.
size_t git_profile_config_count(void);

// Whether an environment entry "NAME=VALUE" sets one of g_git_redirect_vars;
// ignore_case for Windows, where variable names are case-insensitive.
bool is_redirect_var(const char *entry, bool ignore_case);

// Whether the host's entry "NAME=VALUE" is kept from git: a redirecting or
// output-changing variable, or one that g_git_profile_env sets itself.
bool is_removed_var(const char *entry, bool ignore_case);

// Whether entry "NAME=VALUE" sets a variable named in the list of
// "NAME=VALUE" entries extra (null-terminated, or null).
bool is_overridden_var(const char *entry, const char *const *extra, bool ignore_case);

// Runs the request. Standard output goes into out; standard error goes into
// err, or joined with standard output into out when err is null. Both are
// read to their end, or until SPAWN_DRAIN_GRACE_MS after git's exit.
spawn_result spawn_git(const spawn_request *req, strbuf *out, strbuf *err);

// Whether a SPAWN_START_FAILED error code says no git was found on PATH.
bool spawn_error_not_found(unsigned long error);

// Tests only: start and wait for git the portable way (posix_spawnp, no
// descriptor of the process), as on systems that have nothing better. No
// effect on Windows.
void spawn_use_portable_start(bool on);

// A git kept running to answer requests one after another (cat-file
// --batch), started as spawn_git starts git: the same environment profile,
// its own process group (POSIX) or job (Windows), and the same death
// signal, so it ends with the host (on Linux, with the thread that started
// it). Its standard input and output stay with the caller; its standard
// error goes nowhere. A session is used by one thread at a time.
struct spawn_session;

// Starts git --no-pager -C root args. Null with *error (a system code) when
// it could not start.
spawn_session *spawn_session_start(const char *root, const char *const *args,
                                   unsigned long *error);

// Feeds len bytes to git's input, waiting at most ms for git to take them.
// False when it did not in time or is gone.
bool spawn_session_write(spawn_session *s, const char *data, size_t len, int ms);

// Reads what git printed into buf (at most cap bytes), waiting at most ms
// for the first byte: the count read, 0 when git's output ended, -1 when
// nothing came in time (or the read failed).
long spawn_session_read(spawn_session *s, char *buf, size_t cap, int ms);

// Ends git (and all it started) at once, reaps it and frees the session.
// Null is accepted.
void spawn_session_end(spawn_session *s);

// git's process id (for tests and diagnostics).
long spawn_session_pid(const spawn_session *s);
