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
  bool shown;      // the index already shows the copy (index_hold_show)
  bool had_index;  // there was an index when it was first shown
  char lock[REPO_LOCK_PATH_CAP];
  char copy[REPO_LOCK_PATH_CAP];
  char kept[REPO_LOCK_PATH_CAP];  // the index as it was, while shown
};

// Under the writer lock: creates ROOT/.git/index.lock exclusively (as git
// does), waiting up to the git-lock bound while another git holds it, then
// copies the index and points this thread's gits at the copy. An index.lock
// that a library writer made and left when it died (under the writer lock
// no live one can hold it) is removed first. 0, or -1 with "Wiki is busy:
// PATH is locked by another git process" or "Failed to lock the index:
// PATH".
int index_hold_begin(const wikidb_handle *h, index_hold *hold);

// Ends the hold: with install, the copy replaces the index; without, the
// index is as it was before the hold. Then git's lock is removed and this
// thread's gits use the index again. False when the copy could not be put
// in place (the index then stays as it was).
bool index_hold_end(index_hold *hold, bool install);

// Shows the copy as it is now in the index, before the write moves HEAD,
// and keeps using the copy: git commit -a reads the index before it takes
// git's lock, so a person's commit that reads HEAD after the move must
// find the write's entries there already (one that read HEAD before fails
// git's own check that HEAD did not move). The index as it was is kept
// aside for index_hold_end without install. False when it could not be
// shown (the index then stays as it was). The hold of this thread is
// used when hold is NULL (a no-op when there is none).
bool index_hold_show(index_hold *hold);

// Whether the lock file at path is one index_hold_begin made.
bool index_hold_is_ours(const char *path);

// 0 when the commit is in HEAD's history (a write that returns success is
// there when it returns), or when the check itself could not run (the
// error slot is then left as it was); -1 with "The commit HASH was undone
// by another git process (git reset?)" when git says it is not.
int commit_in_head(const char *root, const char *commit);
