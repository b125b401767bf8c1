// One long-lived "git cat-file --batch" a handle keeps when its host asked
// for it (wikidb_open_flags with WIKIDB_OPEN_BATCH_READS): an object read
// then costs a line written and an answer read instead of a git started.
// Started at the first read; a helper that died (its starting thread ended,
// someone killed it) or hangs is ended and started again once within the
// call, each answer waited for a bounded while; failing that the caller
// reads with a git of its own, as without the option.
#pragma once

#include <stddef.h>

struct cat_batch;

// How long one answer may keep the helper silent before it counts as hung
// (5 s; tests shorten it).
extern int g_cat_batch_wait_ms;
void cat_batch_set_wait_ms(int ms);  // tests only

// The blob name names ("HASH" or "HASH:PATH"), read through *b (started
// in root when null): 1 with its bytes in *out (owned by the caller, a NUL
// after them) and *len; 0 when the helper cannot give it as a blob (no
// such object, another type, a name it cannot take, no helper to be had):
// the caller then asks git itself, whose answer and message stand. Never
// sets the error slot.
int cat_batch_blob(cat_batch **b, const char *root, const char *name, char **out, size_t *len);

// Ends the helper (and reaps it) and frees *b; *b becomes null.
void cat_batch_end(cat_batch **b);

// The helper's process id, 0 when none runs.
long cat_batch_pid(const cat_batch *b);

// How many helpers this process started (tests).
extern unsigned long g_cat_batch_starts;
unsigned long cat_batch_starts(void);  // tests only
