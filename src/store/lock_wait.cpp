#include "store/lock_wait.h"

#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "store/fs.h"

static int s_writer_wait_ms = WRITER_LOCK_WAIT_MS;
static int s_git_wait_ms = GIT_LOCK_WAIT_MS;
static int s_grace_ms = DEAD_LOCK_GRACE_MS;

void writer_set_wait_limits_ms(int writer_ms, int git_ms, int grace_ms) {
  if (writer_ms >= 0) s_writer_wait_ms = writer_ms;
  if (git_ms >= 0) s_git_wait_ms = git_ms;
  if (grace_ms >= 0) s_grace_ms = grace_ms;
}

int writer_dead_lock_grace_ms(void) { return s_grace_ms; }
int writer_git_wait_ms(void) { return s_git_wait_ms; }
int writer_lock_wait_ms(void) { return s_writer_wait_ms; }

bool writer_retry_git_lock(int *waited_ms) {
  char said[WIKIDB_ERROR_CAP];
  save_error(said);
  if (!strstr(said, ".lock': File exists") && !strstr(said, "cannot lock ref")) return false;
  if (*waited_ms >= s_git_wait_ms) return false;
  const int pause = *waited_ms < 100 ? 10 : 100;
  sleep_us(pause * 1000L);
  *waited_ms += pause;
  return true;
}

void writer_remove_dead_lock(const char *path, int *waited_ms) {
  for (int pause = 5; fs_exists(path) && *waited_ms < s_grace_ms;
       pause = pause < 200 ? pause * 2 : 200) {
    sleep_us(pause * 1000L);
    *waited_ms += pause;
  }
  if (fs_exists(path)) fs_remove_file(path);
}
