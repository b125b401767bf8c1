// Test hooks of the lock waits and the file syncs: built only into the library the tests link
// (WIKIDB_TEST_HOOK_SOURCES), never into the one that ships.
#include "store/fs.h"
#include "store/lock_wait.h"

void writer_set_wait_limits_ms(int writer_ms, int git_ms, int grace_ms) {
  if (writer_ms >= 0) g_lock_wait_limits.writer_ms = writer_ms;
  if (git_ms >= 0) g_lock_wait_limits.git_ms = git_ms;
  if (grace_ms >= 0) g_lock_wait_limits.grace_ms = grace_ms;
}

void pagefs_set_sync_delay_ms(int ms) { g_pagefs_sync_delay_ms = ms; }
