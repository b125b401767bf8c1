// The index a call reads: the handle's connection, opened at its first use,
// and the rows brought to HEAD before any answer is read.
#pragma once

#include "store/handle.h"

struct sqlite3;

// Opens the handle's index when needed and brings it to HEAD: nothing to
// do when it is for HEAD already; otherwise, in one write transaction
// (BEGIN IMMEDIATE, so no reader sees half of it), caught up from the
// commit it is for, or built anew when that is not possible or the file is
// damaged. The connection in *db. False with the message set.
bool index_ready(wikidb_handle *h, sqlite3 **db);

// Closes the handle's index and removes its file, which the next answer
// makes again (after SQLite found it damaged).
void index_forget(wikidb_handle *h);

// A read of the rows and the commit they are for in one snapshot: begin,
// then the commit into commit; end closes it (always call it).
bool index_read_begin(sqlite3 *db, char commit[72]);
void index_read_end(sqlite3 *db);
