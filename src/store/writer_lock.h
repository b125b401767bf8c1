// The writer lock: one writer of a wiki at a time, across processes, and
// nothing done to a page before git can take its own locks.
#pragma once

#include "store/fs.h"
#include "store/handle.h"
#include "store/lock_wait.h"

// Begins a write: takes the writer lock, repairs after a writer that died
// (journal_recover), refuses a repository in a state the library did not
// make (repo_check_writable) and waits for git's lock files to be free.
// Returns 0 with the lock held, or -1 with the lock released and the error
// slot set: "Wiki is busy: %s is locked by another writer" (the library's
// lock file), "Wiki is busy: %s is locked by another git process" (git's
// lock file), the state messages, or the repair's message.
int writer_begin(const wikidb_handle *h, wiki_lock *lock);

// Takes the writer lock and repairs after a dead writer, no more: for open,
// which writes only settings and must work in any repository state. Returns
// 0 or -1 as writer_begin does.
int writer_begin_settings(const wikidb_handle *h, wiki_lock *lock);

void writer_end(wiki_lock *lock);
