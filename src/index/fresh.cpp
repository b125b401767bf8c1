#include "index/fresh.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/files.h"
#include "index/build.h"
#include "index/db.h"
#include "reports/reads.h"

// The first line of a file under ROOT/.git into out (cap bytes, without
// its line feed); false when it cannot be read.
static bool first_line(const char *root, const char *name, char *out, size_t cap) {
  char path[1400];
  if ((size_t)snprintf(path, sizeof path, "%s/.git/%s", root, name) >= sizeof path) return false;
  FILE *f = file_open_read(path);
  if (!f) return false;
  const bool ok = fgets(out, (int)cap, f) != nullptr;
  fclose(f);
  if (ok) out[strcspn(out, "\r\n")] = '\0';
  return ok;
}

static bool all_hex(const char *s) {
  const size_t n = strlen(s);
  if (n != 40 && n != 64) return false;
  for (const char *c = s; *c; c++)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f'))) return false;
  return true;
}

// HEAD read from git's own files when it is the plain case (HEAD names a
// branch whose loose ref holds a hash): a fresh index then answers without
// starting git. Anything else (a packed ref, no commit yet, a detached or
// odd HEAD) is left to git, which reads every form.
static bool head_from_files(const char *root, char hash[65]) {
  char head[512], ref[128];
  if (!first_line(root, "HEAD", head, sizeof head) || strncmp(head, "ref: refs/heads/", 16) != 0 ||
      strstr(head, "..") || !first_line(root, head + 5, ref, sizeof ref) || !all_hex(ref))
    return false;
  memcpy(hash, ref, strlen(ref) + 1);
  return true;
}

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

static bool read_head(const char *root, char head[65]) {
  return head_from_files(root, head) || head_commit(root, head);
}

// Under the write lock: the rows brought from whatever they are for to
// HEAD, read again now (another process may have moved it and the index
// on meanwhile; a person's reset may have moved it back).
static bool bring_to(const char *root, sqlite3 *db) {
  char head[65];
  if (!read_head(root, head)) return false;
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
  if (!read_head(h->root, head)) return false;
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
