// The derived index's SQLite file, ROOT/.git/wikidb-index.sqlite: opening it,
// its schema, and the failures of SQLite put into the error slot. Nothing
// here runs git; what the rows say is filled in by build.cpp.
#pragma once

#include <stddef.h>

struct sqlite3;
struct sqlite3_stmt;

// The layout of the tables; a file with another user_version is rebuilt.
enum { INDEX_SCHEMA_VERSION = 1 };

// How long a call waits for another process's write transaction (a full
// build of 100,000 pages takes tens of seconds).
enum { INDEX_BUSY_MS = 120000 };

struct index_conn {
  sqlite3 *db;
};

// Opens the file (made when missing), in WAL mode with the busy timeout,
// and checks it: a file that is not a database, fails quick_check or has
// another schema version is removed and made again, empty. The tables then
// exist; the "commit" member of meta tells what they hold (none: nothing).
// False with the message set.
bool index_open(const char *root, index_conn *c);
void index_close(index_conn *c);
// Removes the file and its WAL companions (after index_close).
void index_remove_files(const char *root);

// Runs SQL without results; false with "Index database failed: MESSAGE".
bool db_exec(sqlite3 *db, const char *sql);
// Sets "Index database failed: MESSAGE" from the connection; returns false.
// A failure that says the file is damaged is also noted for
// db_take_damage.
bool db_fail(sqlite3 *db);
// Whether a failure since the last call said the file is damaged (this
// thread's; the note is cleared).
bool db_take_damage(void);
// Whether the last failure of the connection says the file is damaged.
bool db_damaged(sqlite3 *db);
// Prepares sql; null (message set) on failure.
sqlite3_stmt *db_prepare(sqlite3 *db, const char *sql);

// The commit the rows are for, into out; *built false (out "") when none
// is recorded yet ("" with *built true: a wiki without a commit). False on
// a failure of SQLite.
bool db_meta_commit(sqlite3 *db, char out[72], bool *built = nullptr);
bool db_set_meta_commit(sqlite3 *db, const char *commit);
