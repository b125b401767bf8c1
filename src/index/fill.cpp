/*
 * Writes and removes the index rows of single pages and redirects within the caller's transaction,
 * using statements that fill_begin prepares once and fill_end finalizes. fill_page adds the pages
 * row, tags and aliases from the front matter, one links row per resolved link, and the fts row
 * keyed by the new page id. drop_page removes those same rows again. fill_last_change only fills a
 * page whose change is still unset, so the first record applied to a page stands.
 */
#include "index/fill.h"

#include <sqlite3.h>
#include <string.h>

#include "index/db.h"
#include "index/frontmatter.h"
#include "store/wikilinks.h"

// Indexed by the statement names used with f->st; the assertion below checks only the count, so
// the order here must match those names.
static const char *const s_sql[] = {
    "INSERT INTO pages(title, blob, size, display, folder) VALUES(?1, ?2, ?3, ?4, ?5)",
    "INSERT OR IGNORE INTO links(src, dst) VALUES(?1, ?2)",
    "INSERT OR IGNORE INTO tags(tag, title) VALUES(?1, ?2)",
    "INSERT OR IGNORE INTO aliases(alias, title) VALUES(?1, ?2)",
    "INSERT INTO fts(rowid, title, body) VALUES(?1, ?2, ?3)",
    "SELECT id FROM pages WHERE title = ?1",
    "DELETE FROM pages WHERE title = ?1",
    "DELETE FROM links WHERE src = ?1",
    "DELETE FROM tags WHERE title = ?1",
    "DELETE FROM aliases WHERE title = ?1",
    "DELETE FROM fts WHERE rowid = ?1",
    "INSERT OR REPLACE INTO redirects(old, new) VALUES(?1, ?2)",
    "DELETE FROM redirects WHERE old = ?1",
    "UPDATE pages SET hash = ?2, author = ?3, email = ?4, date = ?5, ts = ?6, summary = ?7"
    " WHERE title = ?1 AND hash IS NULL",
};

static_assert(sizeof s_sql / sizeof *s_sql == FILL_STMTS, "one statement each");

bool fill_begin(sqlite3 *db, index_fill *f) {
  *f = {};
  f->db = db;
  for (size_t i = 0; i < FILL_STMTS; i++)
    if (!(f->st[i] = db_prepare(db, s_sql[i]))) {
      // The struct was zeroed first, so statements not yet prepared are null, and finalizing a
      // null statement does nothing.
      fill_end(f);
      return false;
    }
  return true;
}

void fill_end(index_fill *f) {
  for (size_t i = 0; i < FILL_STMTS; i++) {
    sqlite3_finalize(f->st[i]);
    f->st[i] = nullptr;
  }
  strbuf_release(&f->scratch);
}

static void bind(sqlite3_stmt *st, int i, const char *text, size_t n) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so buffers such as scratch can be reused right
  // after binding.
  sqlite3_bind_text(st, i, text ? text : "", (int)n, SQLITE_TRANSIENT);
}

static bool run(index_fill *f, sqlite3_stmt *st) {
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  // Clearing bindings means a parameter left unbound on the next use is NULL, which is how a page
  // without a display title gets a NULL display.
  sqlite3_clear_bindings(st);
  return rc == SQLITE_DONE || rc == SQLITE_ROW || db_fail(f->db);
}

static bool pair(index_fill *f, sqlite3_stmt *st, const char *a, size_t an, const char *b,
                 size_t bn) {
  bind(st, 1, a, an);
  bind(st, 2, b, bn);
  return run(f, st);
}

struct link_ctx {
  index_fill *f;
  const char *text;
  const char *title;
  bool ok;
};

static bool each_link(const wiki_link *link, void *arg) {
  link_ctx *c = static_cast<link_ctx *>(arg);
  // A link that does not resolve, or resolves to an empty title, is skipped; once an insert fails,
  // returning false stops for_each_link.
  if (link_title(c->text, link, c->title, &c->f->scratch) && c->f->scratch.len)
    c->ok = pair(c->f, c->f->st[ADD_LINK], c->title, strlen(c->title), c->f->scratch.data,
                 c->f->scratch.len);
  return c->ok;
}

static bool fill_meta(index_fill *f, const char *title, const front_matter &fm) {
  bool ok = true;
  const size_t tn = strlen(title);
  for_each_item(fm.tags, [&](const char *t, size_t n) {
    ok = ok && pair(f, f->st[ADD_TAG], t, n, title, tn);
  });
  for_each_item(fm.aliases, [&](const char *a, size_t n) {
    ok = ok && pair(f, f->st[ADD_ALIAS], a, n, title, tn);
  });
  return ok;
}

bool fill_page(index_fill *f, const page_blob &p) {
  front_matter fm = {};
  const bool has_meta = front_matter_read(p.text, p.len, &fm);
  const char *slash = strrchr(p.title, '/');
  sqlite3_stmt *st = f->st[ADD_PAGE];
  bind(st, 1, p.title, strlen(p.title));
  bind(st, 2, p.blob, strlen(p.blob));
  sqlite3_bind_int64(st, 3, p.size);
  if (has_meta && fm.title.len) bind(st, 4, fm.title.data, fm.title.len);
  // The folder is everything before the last slash: "A/B/C" gives "A/B", and "Top" gives "".
  bind(st, 5, p.title, slash ? (size_t)(slash - p.title) : 0);
  bool ok = run(f, st);
  // Read right after the pages insert, before the tag, alias and link inserts run; it becomes the
  // fts rowid.
  const sqlite3_int64 id = sqlite3_last_insert_rowid(f->db);
  if (ok && has_meta) ok = fill_meta(f, p.title, fm);
  front_matter_release(&fm);
  if (ok) {
    link_ctx c = {f, p.text, p.title, true};
    for_each_link(p.text, p.len, each_link, &c);
    ok = c.ok;
  }
  if (!ok) return false;
  st = f->st[ADD_TEXT];
  sqlite3_bind_int64(st, 1, id);
  bind(st, 2, p.title, strlen(p.title));
  bind(st, 3, p.text, p.len);
  return run(f, st);
}

bool drop_page(index_fill *f, const char *title) {
  const size_t n = strlen(title);
  bind(f->st[PAGE_ID], 1, title, n);
  const int rc = sqlite3_step(f->st[PAGE_ID]);
  const sqlite3_int64 id = rc == SQLITE_ROW ? sqlite3_column_int64(f->st[PAGE_ID], 0) : -1;
  sqlite3_reset(f->st[PAGE_ID]);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return db_fail(f->db);
  // A title with no pages row has nothing to drop, which counts as success.
  if (id < 0) return true;
  // The fts row goes by id, so it must be removed while the id can still be looked up.
  sqlite3_bind_int64(f->st[DROP_TEXT], 1, id);
  if (!run(f, f->st[DROP_TEXT])) return false;
  sqlite3_stmt *const by_title[] = {f->st[DROP_PAGE], f->st[DROP_LINKS], f->st[DROP_TAGS], f->st[DROP_ALIASES]};
  for (sqlite3_stmt *st : by_title) {
    bind(st, 1, title, n);
    if (!run(f, st)) return false;
  }
  return true;
}

bool fill_redirect(index_fill *f, const char *old_title, const char *text, size_t len) {
  // The first line is the new title; a record without one names nothing.
  const char *nl = static_cast<const char *>(memchr(text, '\n', len));
  size_t n = nl ? (size_t)(nl - text) : len;
  if (n && text[n - 1] == '\r') n--;
  // "New\r\nrest" names "New"; an empty first line or one holding a 0 byte adds no row and still
  // succeeds.
  if (!n || memchr(text, 0, n)) return true;
  return pair(f, f->st[ADD_REDIRECT], old_title, strlen(old_title), text, n);
}

bool drop_redirect(index_fill *f, const char *old_title) {
  bind(f->st[DROP_REDIRECT], 1, old_title, strlen(old_title));
  return run(f, f->st[DROP_REDIRECT]);
}

bool fill_last_change(index_fill *f, const char *title, size_t n, const last_change &c) {
  sqlite3_stmt *st = f->st[SET_CHANGE];
  bind(st, 1, title, n);
  bind(st, 2, c.hash, c.hash_n);
  bind(st, 3, c.author, c.author_n);
  bind(st, 4, c.email, c.email_n);
  bind(st, 5, c.date, c.date_n);
  sqlite3_bind_int64(st, 6, c.timestamp);
  bind(st, 7, c.summary, c.summary_n);
  return run(f, st);
}

bool indexed_title(const char *path, size_t n, strbuf *out, bool *page) {
  static const char pages[] = "pages/", redirects[] = "meta/redirects/", tail[] = ".wiki";
  size_t head;
  // The length tests require at least one character between the prefix and ".wiki". For example,
  // "pages/A/B.wiki" gives "A/B" as a page, while "pages/.wiki" is rejected.
  if (n > 6 + 5 && memcmp(path, pages, 6) == 0) head = 6, *page = true;
  else if (n > 15 + 5 && memcmp(path, redirects, 15) == 0) head = 15, *page = false;
  else return false;
  if (memcmp(path + n - 5, tail, 5) != 0 || memchr(path, 0, n)) return false;
  out->len = 0;
  return strbuf_append(out, path + head, n - head - 5) == 0 && out->data;
}
