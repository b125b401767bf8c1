// What a host shows of each remote: the last successful sync, the last
// failure and the failures since that success, kept in .git so that it
// outlives the handle (never committed, never in the work tree).
//
// The file holds seven NUL-terminated fields per remote, in name order:
// NAME, OK_TIME, OK_COMMIT, FAIL_TIME, FAIL_CODE, FAILURES, MESSAGE; times
// are seconds since 1970 (UTC) and "" where there was none.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"
#include "store/handle.h"

#define SYNC_STATE_FILE ".git/wikidb-sync-state"

enum { SYNC_STATE_FIELDS = 7 };

struct sync_state_entry {
  const char *field[SYNC_STATE_FIELDS];  // point into the file's bytes
};

// Splits the file's bytes (a new array freed by the caller; null when
// empty). 0, or -1 when the bytes are not such a file (cut, or a field that
// is not what it should be) or memory ran out.
int sync_state_parse(const char *data, size_t len, sync_state_entry **entries, size_t *n);

// The file's bytes as the JSON of wikidb_sync_state_json, appended to out;
// bytes that are not a state file read as no state at all. 0, or -1 when
// memory ran out.
int sync_state_json(const char *data, size_t len, strbuf *out);

// Notes a sync of remote that ended with rc (0, WIKIDB_CONFLICT or -1 with
// the error slot set) at time now, commit the wiki's HEAD after a success.
// Returns the new file's bytes (malloc'd, *out_len long), or null when
// memory ran out.
char *sync_state_update(const char *data, size_t len, const char *remote, int rc, long long now,
                        const char *commit, int code, const char *message, size_t *out_len);

// Records the end of a sync in the wiki's state file under the writer lock;
// the error slot is left as the sync set it. Best effort: a wiki too busy
// to lock, or a file that cannot be written, keeps its old state.
void sync_state_note(wikidb_handle *h, const char *remote, int rc);
