/*
 * Keeps the three wait bounds in one shared struct and acts on them. A git command that hit
 * another git's lock file is retried in 10 ms steps for the first 100 ms and 100 ms steps after. A
 * lock file left by a dead writer is removed only once the grace has run out.
 */
#include "store/lock_wait.h"

#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "store/fs.h"

lock_wait_limits g_lock_wait_limits = {WRITER_LOCK_WAIT_MS, GIT_LOCK_WAIT_MS, DEAD_LOCK_GRACE_MS};

int writer_dead_lock_grace_ms(void) { return g_lock_wait_limits.grace_ms; }
int writer_git_wait_ms(void) { return g_lock_wait_limits.git_ms; }
int writer_lock_wait_ms(void) { return g_lock_wait_limits.writer_ms; }

bool writer_retry_git_lock(int *waited_ms) {
  char said[WIKIDB_ERROR_CAP];
  save_error(said);
  if (!strstr(said, ".lock': File exists") && !strstr(said, "cannot lock ref")) return false;
  if (*waited_ms >= g_lock_wait_limits.git_ms) return false;
  const int pause = *waited_ms < 100 ? 10 : 100;
  sleep_us(pause * 1000L);
  *waited_ms += pause;
  return true;
}

void writer_remove_dead_lock(const char *path, int *waited_ms) {
  // Pauses grow 5, 10, 20, 40, 80, 160, then 200 ms each, and one *waited_ms spans every lock file
  // that shares the grace.
  for (int pause = 5; fs_exists(path) && *waited_ms < g_lock_wait_limits.grace_ms;
       pause = pause < 200 ? pause * 2 : 200) {
    sleep_us(pause * 1000L);
    *waited_ms += pause;
  }
  if (fs_exists(path)) fs_remove_file(path);
}
