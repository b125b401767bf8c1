// Test hooks of the process start and the runner: built only into the
// library the tests link (WIKIDB_TEST_HOOK_SOURCES), never into the one
// that ships.
#include "git/cat_batch.h"
#include "git/runner.h"
#include "git/spawn.h"

void spawn_set_drain_grace_ms(int ms) { g_spawn_settings.grace_ms = ms; }

void spawn_set_run_limit_ms(int ms) { g_spawn_settings.run_limit_ms = ms; }

// No effect on Windows, which has one way to start a process.
void spawn_use_portable_start(bool on) { g_spawn_settings.portable_start = on; }

void run_git_set_wait_limit_ms(int ms) { g_run_wait_limit_ms = ms; }

void cat_batch_set_wait_ms(int ms) { g_cat_batch_wait_ms = ms; }

unsigned long cat_batch_starts(void) { return g_cat_batch_starts; }
