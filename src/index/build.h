// The rows brought to a commit: built whole from its tree, or caught up
// from the changes since the commit they were for. Both run inside the
// caller's write transaction and read page texts with batched
// "cat-file --batch" runs, so memory stays bounded whatever the wiki's size.
#pragma once

struct sqlite3;

// More changed paths than this and a catch-up gives way to a full build.
enum { INDEX_CATCH_UP_MAX = 2000 };
// A batch of texts read at once: at most this many objects...
enum { INDEX_BATCH_OBJECTS = 1000 };
// ...and this many bytes (a larger page is read alone).
enum { INDEX_BATCH_BYTES = 8 * 1024 * 1024 };

// Empties every table and fills them from commit's tree ("" for a wiki
// without a commit: nothing). False with the message set.
bool index_rebuild(const char *root, sqlite3 *db, const char *commit);

// Applies the changes from old_commit to commit. 1 done; 0 when a full
// build is due instead (too many changes, or old_commit not behind
// commit: its pages' last changes would be wrong); -1 failed (message set).
int index_catch_up(const char *root, sqlite3 *db, const char *old_commit, const char *commit);
