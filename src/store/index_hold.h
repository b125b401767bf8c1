// Git's own index lock, held by a library writer across its commit and the
// index update that follows it, so that a person's git commit, add or reset
// in the same work tree waits or fails instead of recording (or restoring)
// an index that misses the library's write. Meanwhile the writer's gits use
// a private copy of the index (.git/wikidb-index), put in place of the
// index in one rename when the write succeeds; on failure the index stays
// exactly as it was.
#pragma once

#include "store/handle.h"
#include "store/repo_state.h"

struct index_hold {
  bool held;
  char lock[REPO_LOCK_PATH_CAP];
  char copy[REPO_LOCK_PATH_CAP];
};

// Under the writer lock: creates ROOT/.git/index.lock exclusively (as git
// does), waiting up to the git-lock bound while another git holds it, then
// copies the index and points this thread's gits at the copy. An index.lock
// that a library writer made and left when it died (under the writer lock
// no live one can hold it) is removed first. 0, or -1 with "Wiki is busy:
// PATH is locked by another git process" or "Failed to lock the index:
// PATH".
int index_hold_begin(const wikidb_handle *h, index_hold *hold);

// Ends the hold: with install, the copy replaces the index; then git's
// lock is removed and this thread's gits use the index again. False when
// the copy could not be put in place (the index then stays as it was).
bool index_hold_end(index_hold *hold, bool install);

// Whether the lock file at path is one index_hold_begin made.
bool index_hold_is_ours(const char *path);

// 0 when the commit is in HEAD's history (a write that returns success is
// there when it returns), or when the check itself could not run (the
// error slot is then left as it was); -1 with "The commit HASH was undone
// by another git process (git reset?)" when git says it is not.
int commit_in_head(const char *root, const char *commit);
