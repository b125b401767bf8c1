// How long a writer waits for locks, and what it does with git's lock files
// while waiting: apart from the writer lock so that the repair (journal)
// and the index hold, which the writer lock calls, can use them too.
#pragma once

// How long a writer waits at most, in milliseconds, for:
enum {
  WRITER_LOCK_WAIT_MS = 60000,  // the library's own lock, held by another writer
  GIT_LOCK_WAIT_MS = 10000,     // a lock file of git's that another git process holds
  DEAD_LOCK_GRACE_MS = 3000,    // a lock file found after a library writer died,
                                // before it is taken as that writer's and removed
};

// The three waits in force. Only tests change them, through
// writer_set_wait_limits_ms, which is built into the tests' library alone.
struct lock_wait_limits {
  int writer_ms, git_ms, grace_ms;
};
extern lock_wait_limits g_lock_wait_limits;

// Test builds only (store/lock_wait_hooks.cpp): shortens the three waits.
// A negative value keeps the current one.
void writer_set_wait_limits_ms(int writer_ms, int git_ms, int grace_ms);
int writer_dead_lock_grace_ms(void);
int writer_git_wait_ms(void);
int writer_lock_wait_ms(void);

// After a git failed: when its message says another git held one of git's
// lock files ("...lock': File exists", "cannot lock ref"), waits a step
// and returns true while *waited_ms is within the git-lock bound, so the
// caller runs the command again; false otherwise.
bool writer_retry_git_lock(int *waited_ms);

// Removes a lock file that a dead writer's git left, found by a holder of
// the writer lock. One that goes away within the grace belonged to a git
// still finishing (a child of the dead writer, or someone else's) and is
// left to its owner. *waited_ms counts the waiting already done: several
// lock files share one grace.
void writer_remove_dead_lock(const char *path, int *waited_ms);
