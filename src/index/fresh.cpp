#include "index/fresh.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "index/build.h"
#include "index/db.h"
#include "reports/reads.h"

static void release_index(wikidb_handle *h) {
  index_close(h->index);
  free(h->index);
  h->index = nullptr;
}

static sqlite3 *connection(wikidb_handle *h) {
  if (h->index) return h->index->db;
  index_conn *c = static_cast<index_conn *>(calloc(1, sizeof *c));
  if (!c) {
    set_error("Out of memory");
    return nullptr;
  }
  if (!index_open(h->root, c)) {
    free(c);
    return nullptr;
  }
  h->index = c;
  h->release_index = release_index;
  return c->db;
}

void index_forget(wikidb_handle *h) {
  if (!h) return;
  release_index(h);
  index_remove_files(h->root);
}

// Under the write lock: the rows brought from whatever they are for to
// HEAD, read again now (another process may have moved it and the index
// on meanwhile; a person's reset may have moved it back).
static bool bring_to(const char *root, sqlite3 *db) {
  char head[65];
  if (!head_commit(root, head)) return false;
  char old[72];
  bool built = false;
  if (!db_meta_commit(db, old, &built)) return false;
  // Another process may have brought it here while this one waited.
  if (built && strcmp(old, head) == 0) return true;
  int rc = built ? index_catch_up(root, db, old, head) : 0;
  if (rc < 0) return false;
  if (rc == 0 && !index_rebuild(root, db, head)) return false;
  return db_set_meta_commit(db, head);
}

// One attempt; *damaged when SQLite found the file broken.
static bool ready_once(wikidb_handle *h, const char *head, sqlite3 **out, bool *damaged) {
  sqlite3 *db = connection(h);
  if (!db) return false;
  *out = db;
  char have[72];
  bool built = false;
  bool ok = db_meta_commit(db, have, &built);
  if (ok && built && strcmp(have, head) == 0) return true;
  if (ok && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) {
      set_error("Index is busy: another process kept it locked too long");
      *damaged = false;
      return false;
    }
    ok = db_fail(db);
  } else if (ok) {
    ok = bring_to(h->root, db);
    ok = ok && db_exec(db, "COMMIT");
    if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  *damaged = !ok && db_damaged(db);
  return ok;
}

bool index_ready(wikidb_handle *h, sqlite3 **db) {
  char head[65];
  if (!head_commit(h->root, head)) return false;
  for (int attempt = 0; attempt < 2; attempt++) {
    bool damaged = false;
    if (ready_once(h, head, db, &damaged)) return true;
    if (!damaged) return false;
    // A file damaged under us (truncated, overwritten): made again, once.
    release_index(h);
    index_remove_files(h->root);
  }
  return false;
}

bool index_read_begin(sqlite3 *db, char commit[72]) {
  if (!db_exec(db, "BEGIN")) return false;
  if (db_meta_commit(db, commit)) return true;
  index_read_end(db);
  return false;
}

void index_read_end(sqlite3 *db) { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
