#include "store/writer_lock.h"

#include <stdio.h>
#include <string.h>

#include "frame/error.h"
#include "frame/clock.h"
#include "store/index_hold.h"
#include "store/journal.h"
#include "store/repo_state.h"

static int take_lock(const wikidb_handle *h, wiki_lock *lock) {
  const int got = wiki_lock_acquire(h->root, writer_lock_wait_ms(), lock);
  if (got == 1) {
    set_error("Wiki is busy: %s/.git/wikidb.lock is locked by another writer", h->root);
    return -1;
  }
  // Unlocked, a live writer's journal would pass for a dead one's: never
  // go on without the lock.
  if (got != 0) {
    set_error("Failed to take the writer lock: %s/.git/wikidb.lock (system error %lu)", h->root,
              lock->error);
    return -1;
  }
  if (journal_recover(h) != 0) {
    wiki_unlock(lock);
    return -1;
  }
  return 0;
}

int writer_begin_settings(const wikidb_handle *h, wiki_lock *lock) { return take_lock(h, lock); }

// Waits until none of git's lock files for a commit is there. Only another
// git process can hold one now: library writers are kept out by the writer
// lock, and the locks of a dead one were cleared by the repair.
static int wait_git_locks(const char *root) {
  char locks[REPO_LOCKS_MAX][REPO_LOCK_PATH_CAP];
  const size_t n = repo_git_locks(root, false, locks);
  int waited = 0, pause = 5;
  for (;;) {
    const char *held = nullptr;
    for (size_t i = 0; i < n && !held; i++) {
      // An index lock a library writer made: under the writer lock, only a
      // dead one's.
      if (index_hold_is_ours(locks[i])) fs_remove_file(locks[i]);
      if (fs_exists(locks[i])) held = locks[i];
    }
    if (!held) return 0;
    if (waited >= writer_git_wait_ms()) {
      set_error("Wiki is busy: %s is locked by another git process", held);
      return -1;
    }
    sleep_us(pause * 1000L);
    waited += pause;
    if (pause < 250) pause *= 2;
  }
}

int writer_begin(const wikidb_handle *h, wiki_lock *lock) {
  if (take_lock(h, lock) != 0) return -1;
  if (repo_check_writable(h->root) != 0 || wait_git_locks(h->root) != 0) {
    wiki_unlock(lock);
    return -1;
  }
  return 0;
}

void writer_end(wiki_lock *lock) { wiki_unlock(lock); }
