#include "index/db.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include "frame/error.h"

static const char s_schema[] =
    "CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT NOT NULL) WITHOUT ROWID;"
    // One row a page: its blob, size, display title, folder ("" at the top)
    // and last change (NULL until the log walk has seen it).
    "CREATE TABLE pages(id INTEGER PRIMARY KEY, title TEXT NOT NULL UNIQUE,"
    " blob TEXT NOT NULL, size INTEGER NOT NULL, display TEXT, folder TEXT NOT NULL,"
    " hash TEXT, author TEXT, email TEXT, date TEXT, ts INTEGER, summary TEXT);"
    "CREATE INDEX pages_folder ON pages(folder, title);"
    "CREATE INDEX pages_unchanged ON pages(title) WHERE hash IS NULL;"
    // The titles each page links to as written (after the link's own
    // resolution from the page's folder), once per pair.
    "CREATE TABLE links(src TEXT NOT NULL, dst TEXT NOT NULL, PRIMARY KEY(src, dst))"
    " WITHOUT ROWID;"
    "CREATE INDEX links_dst ON links(dst, src);"
    "CREATE TABLE redirects(old TEXT PRIMARY KEY, new TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX redirects_new ON redirects(new);"
    "CREATE TABLE aliases(alias TEXT NOT NULL, title TEXT NOT NULL, PRIMARY KEY(alias, title))"
    " WITHOUT ROWID;"
    "CREATE INDEX aliases_title ON aliases(title);"
    "CREATE TABLE tags(tag TEXT NOT NULL, title TEXT NOT NULL, PRIMARY KEY(tag, title))"
    " WITHOUT ROWID;"
    "CREATE INDEX tags_title ON tags(title);"
    // rowid = pages.id.
    "CREATE VIRTUAL TABLE fts USING fts5(title, body,"
    " tokenize = 'unicode61 remove_diacritics 2');";

static thread_local bool t_damage_seen;

bool db_fail(sqlite3 *db) {
  set_error("Index database failed: %s", db ? sqlite3_errmsg(db) : "cannot open");
  if (db && db_damaged(db)) t_damage_seen = true;
  return false;
}

bool db_take_damage(void) {
  const bool seen = t_damage_seen;
  t_damage_seen = false;
  return seen;
}

bool db_damaged(sqlite3 *db) {
  const int rc = sqlite3_errcode(db) & 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool db_exec(sqlite3 *db, const char *sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || db_fail(db);
}

sqlite3_stmt *db_prepare(sqlite3 *db, const char *sql) {
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    db_fail(db);
    sqlite3_finalize(st);
    return nullptr;
  }
  return st;
}

static int read_int(sqlite3 *db, const char *sql, int *out) {
  sqlite3_stmt *st = db_prepare(db, sql);
  if (!st) return -1;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) *out = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return rc == SQLITE_ROW ? 0 : -1;
}

static void index_path(const char *root, const char *suffix, char *out, size_t cap) {
  snprintf(out, cap, "%s/.git/wikidb-index.sqlite%s", root, suffix);
}

void index_remove_files(const char *root) {
  static const char *const suffixes[] = {"", "-wal", "-shm", "-journal"};
  for (const char *s : suffixes) {
    char path[1200];
    index_path(root, s, path, sizeof path);
    remove(path);
  }
}

void index_close(index_conn *c) {
  if (c->db) sqlite3_close_v2(c->db);
  c->db = nullptr;
}

// 1: sound with the current schema; 0: empty, schema to be made; -1:
// damaged or foreign (to be removed); -2: SQLite failed otherwise.
static int check_file(sqlite3 *db) {
  int version = -1, tables = -1;
  if (read_int(db, "PRAGMA user_version", &version) != 0 ||
      read_int(db, "SELECT count(*) FROM sqlite_master", &tables) != 0)
    return db_damaged(db) ? -1 : -2;
  if (tables == 0 && version == 0) return 0;
  // No whole-file check here: it would read all of a large index at every
  // handle's first answer. Damage deeper in the file shows as SQLite's
  // error when an answer meets it, and that answer is made again on a new
  // file (answer_retrying).
  return version == INDEX_SCHEMA_VERSION ? 1 : -1;
}

static bool open_file(const char *root, index_conn *c) {
  char path[1200];
  index_path(root, "", path, sizeof path);
  const int rc = sqlite3_open_v2(path, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    db_fail(c->db);
    index_close(c);
    return false;
  }
  sqlite3_busy_timeout(c->db, INDEX_BUSY_MS);
  return true;
}

static bool make_schema(sqlite3 *db) {
  char sql[sizeof s_schema + 128];
  snprintf(sql, sizeof sql, "BEGIN IMMEDIATE;%sPRAGMA user_version=%d;COMMIT;", s_schema,
           INDEX_SCHEMA_VERSION);
  if (db_exec(db, sql)) return true;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool index_open(const char *root, index_conn *c) {
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!open_file(root, c)) return false;
    int state = check_file(c->db);
    // WAL lets readers go on while a writer catches up; NORMAL sync: the
    // index is derived, a lost last transaction is rebuilt from git.
    if (state >= 0 && (!db_exec(c->db, "PRAGMA journal_mode=WAL") ||
                       !db_exec(c->db, "PRAGMA synchronous=NORMAL")))
      state = db_damaged(c->db) ? -1 : -2;
    // Another process may make it meanwhile: its tables then stand.
    if (state == 0) state = make_schema(c->db) ? 1 : check_file(c->db);
    if (state == 1) return true;
    if (state == -2) {
      db_fail(c->db);
      index_close(c);
      return false;
    }
    index_close(c);
    index_remove_files(root);
  }
  set_error("Index database failed: %s", "the file could not be made again");
  return false;
}

bool db_meta_commit(sqlite3 *db, char out[72], bool *built) {
  out[0] = '\0';
  sqlite3_stmt *st = db_prepare(db, "SELECT v FROM meta WHERE k = 'commit'");
  if (!st) return false;
  const int rc = sqlite3_step(st);
  const unsigned char *v = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
  if (v) snprintf(out, 72, "%s", (const char *)v);
  if (built) *built = v != nullptr;
  sqlite3_finalize(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE || db_fail(db);
}

bool db_set_meta_commit(sqlite3 *db, const char *commit) {
  sqlite3_stmt *st = db_prepare(db, "INSERT OR REPLACE INTO meta(k, v) VALUES('commit', ?)");
  if (!st) return false;
  sqlite3_bind_text(st, 1, commit, -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(st) == SQLITE_DONE || db_fail(st ? sqlite3_db_handle(st) : nullptr);
  sqlite3_finalize(st);
  return ok;
}
