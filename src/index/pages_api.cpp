// The exported page list (a folder's children, a prefix, a tag) and the
// ranked search, both answered from the index.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "index/answer.h"
#include "index/db.h"
#include "store/paths.h"
#include "wikidb.h"

namespace {

// One listing request: folder null means no folder filter and no folder entries, and "" the top
// folder; prefix is null rather than empty; tag keeps only pages with that tag; max is the page
// size from list_limit.
struct list_query {
  const char *folder, *prefix, *tag;
  strbuf after;  // the key listed last: a title, or a folder's path and "/"
  int max;
};

}  // namespace

// The column order is fixed: page_entry reads title at 0, size at 1, display at 2, and hash
// through summary at 3 to 8, with ts at 7 read as a number.
static const char s_columns[] =
    "SELECT p.title, p.size, p.display, p.hash, p.author, p.email, p.date, p.ts, p.summary";

// The statement over the pages the query names, by title after ?1.
static sqlite3_stmt *pages_stmt(index_answer *a, const list_query &q) {
  char sql[600];
  // Parameter numbers stay the same whether or not a clause is present, so binding works alike for
  // every variant; ?2 and ?4 are bound only when used.
  if (q.tag)
    snprintf(sql, sizeof sql,
             "%s FROM tags t JOIN pages p ON p.title = t.title WHERE t.tag = ?4 AND t.title > ?1"
             "%s AND t.title >= ?3 ORDER BY t.title",
             s_columns, q.folder ? " AND p.folder = ?2" : "");
  else
    snprintf(sql, sizeof sql, "%s FROM pages p WHERE p.title > ?1%s AND p.title >= ?3 ORDER BY p.title",
             s_columns, q.folder ? " AND p.folder = ?2" : "");
  sqlite3_stmt *st = db_prepare(a->db, sql);
  if (!st) return nullptr;
  sqlite3_bind_text(st, 1, q.after.data, (int)q.after.len, SQLITE_TRANSIENT);
  if (q.folder) sqlite3_bind_text(st, 2, q.folder, -1, SQLITE_TRANSIENT);
  // The prefix is only a lower bound (>= ?3), so the scan starts at the first title that could
  // have it; with no prefix "" is bound, which bounds nothing. list_pages finds where the prefix's
  // titles end.
  sqlite3_bind_text(st, 3, q.prefix ? q.prefix : "", -1, SQLITE_TRANSIENT);
  if (q.tag) sqlite3_bind_text(st, 4, q.tag, -1, SQLITE_TRANSIENT);
  return st;
}

static void append_text_or_null(strbuf *json, sqlite3_stmt *st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) strbuf_append_str(json, "null");
  else append_str(json, (const char *)sqlite3_column_text(st, col), sqlite3_column_bytes(st, col));
}

static bool append_tags(index_answer *a, sqlite3_stmt *tags, const char *title, strbuf *json) {
  // One statement serves every page of a list: bound to each title here and reset after its rows.
  sqlite3_bind_text(tags, 1, title, -1, SQLITE_TRANSIENT);
  strbuf_append_str(json, ",\"tags\":[");
  int rc, n = 0;
  while ((rc = sqlite3_step(tags)) == SQLITE_ROW) {
    if (n++) strbuf_append_str(json, ",");
    append_text_or_null(json, tags, 0);
  }
  sqlite3_reset(tags);
  strbuf_append_str(json, "]");
  // The loop normally ends on SQLITE_DONE; any other code is reported through db_fail.
  return rc == SQLITE_DONE || db_fail(a->db);
}

// {"kind":"page","title":..,"display":..,"size":N,"tags":[..],"hash":..,
//  "author":..,"email":..,"date":..,"timestamp":N,"summary":..}
static bool page_entry(index_answer *a, sqlite3_stmt *st, sqlite3_stmt *tags, strbuf *json) {
  static const char *const names[] = {"hash", "author", "email", "date", "timestamp", "summary"};
  const char *title = (const char *)sqlite3_column_text(st, 0);
  strbuf_append_str(json, "{\"kind\":\"page\",\"title\":");
  append_str(json, title, sqlite3_column_bytes(st, 0));
  strbuf_append_str(json, ",\"display\":");
  append_text_or_null(json, st, 2);
  char n[48];
  snprintf(n, sizeof n, ",\"size\":%lld", (long long)sqlite3_column_int64(st, 1));
  strbuf_append_str(json, n);
  // Tags sit between size and the commit fields, so a failed tag read leaves the entry half
  // written and fails the list.
  if (!append_tags(a, tags, title, json)) return false;
  for (int i = 0; i < 6; i++) {
    snprintf(n, sizeof n, ",\"%s\":", names[i]);
    strbuf_append_str(json, n);
    // i 4 is the timestamp in column 7, written as an integer when present and as null otherwise;
    // the other names map i to column 3 + i.
    if (i == 4 && sqlite3_column_type(st, 7) != SQLITE_NULL) {
      snprintf(n, sizeof n, "%lld", (long long)sqlite3_column_int64(st, 7));
      strbuf_append_str(json, n);
    } else {
      append_text_or_null(json, st, 3 + i);
    }
  }
  strbuf_append_str(json, "}");
  return true;
}

// The least folder value in (lo, hi) or [lo, hi) (hi null: no bound) into
// out: 1 found, 0 none, -1 failed.
static int min_folder(index_answer *a, const char *lo, bool inclusive, const char *hi, strbuf *out) {
  char sql[160];
  // min() always returns one row, NULL when no folder lies in range, so found is 1 or 0 from the
  // column type and -1 only when the step fails.
  snprintf(sql, sizeof sql, "SELECT min(folder) FROM pages WHERE folder %s ?1%s",
           inclusive ? ">=" : ">", hi ? " AND folder < ?2" : "");
  sqlite3_stmt *st = db_prepare(a->db, sql);
  if (!st) return -1;
  sqlite3_bind_text(st, 1, lo, -1, SQLITE_TRANSIENT);
  if (hi) sqlite3_bind_text(st, 2, hi, -1, SQLITE_TRANSIENT);
  int found = -1;
  if (sqlite3_step(st) == SQLITE_ROW) {
    found = sqlite3_column_type(st, 0) != SQLITE_NULL;
    out->len = 0;
    if (found) strbuf_append_str(out, (const char *)sqlite3_column_text(st, 0));
  } else {
    db_fail(a->db);
  }
  sqlite3_finalize(st);
  return found;
}

// The next sub-folder of q.folder whose key (path and "/") sorts after
// after, into key: 1 found, 0 none, -1 failed. Each step is an index seek
// that skips a whole sub-folder's pages.
static int next_folder(index_answer *a, const list_query &q, const char *after, strbuf *key) {
  strbuf base = {}, hi = {}, v = {}, w = {}, lo = {};
  // For folder "A", base "A/" and hi "A0" enclose every path inside A: '0' is the byte after '/',
  // so any "A/..." sorts below "A0". The top folder gets no bounds, and its lower end is exclusive
  // so the empty folder of top-level pages is not taken for a child.
  if (*q.folder) {
    strbuf_append_str(&base, q.folder);
    strbuf_append_str(&base, "/");
    strbuf_append_str(&hi, q.folder);
    strbuf_append_str(&hi, "0");
  }
  const char *top = hi.data, *b = base.data ? base.data : "";
  // v is the least folder path below q.folder, which may lie deep inside a child.
  int rc = min_folder(a, b, *q.folder != 0, top, &v);
  while (rc == 1) {
    // The direct child is v up to the first "/" after base: for q.folder "A" and v "A/B/C", key
    // becomes "A/B/".
    const char *rest = v.data + base.len, *slash = strchr(rest, '/');
    key->len = 0;
    strbuf_append(key, v.data, (size_t)(slash ? slash - v.data : (long)v.len));
    strbuf_append_str(key, "/");
    // A child counts when there is no prefix, when its key starts with the prefix, or when the
    // prefix starts with the key and so reaches into that child, as prefix "A/B/x" does with key
    // "A/B/".
    const bool prefixed = !q.prefix || strncmp(key->data, q.prefix, strlen(q.prefix)) == 0 ||
                          strncmp(key->data, q.prefix, key->len) == 0;
    // Keys end in "/", as a listed folder's cursor key does, so the child equal to after is passed
    // over.
    if (strcmp(key->data, after) > 0 && prefixed) break;
    // Past this child: names that sort between it and its "/" first, then
    // whatever follows its sub-tree.
    key->data[--key->len] = '\0';
    lo.len = 0;
    strbuf_append(&lo, key->data, key->len);
    strbuf_append_str(&lo, "/");
    int r1 = min_folder(a, key->data, false, lo.data, &w);
    lo.data[lo.len - 1] = '0';
    int r2 = r1 < 0 ? -1 : min_folder(a, lo.data, true, top, &v);
    if (r1 < 0 || r2 < 0) rc = -1;
    else if (r1 == 1 && (r2 == 0 || strcmp(w.data, v.data) < 0)) {
      strbuf t = v;
      v = w;
      w = t;
    } else rc = r2;
  }
  strbuf_release(&base);
  strbuf_release(&hi);
  strbuf_release(&v);
  strbuf_release(&w);
  strbuf_release(&lo);
  return rc;
}

static bool list_pages(index_answer *a, list_query &q) {
  // Merges two sorted streams, page rows by title and, for a folder without a tag, its child
  // folders by key; each turn lists whichever sorts first.
  sqlite3_stmt *st = pages_stmt(a, q);
  sqlite3_stmt *tags = db_prepare(a->db, "SELECT tag FROM tags WHERE title = ?1 ORDER BY tag");
  const bool folders = q.folder && !q.tag;
  strbuf folder = {}, last = {};
  bool ok = st && tags;
  int prc = ok ? sqlite3_step(st) : SQLITE_DONE;
  // The first child folder is sought after the cursor key, as the first page row is.
  int frc = ok && folders ? next_folder(a, q, q.after.data, &folder) : 0;
  strbuf_append_str(&a->json, ",\"pages\":[");
  int listed = 0;
  bool more = false;
  while (ok && frc >= 0 && (prc == SQLITE_ROW || frc == 1)) {
    const char *title = prc == SQLITE_ROW ? (const char *)sqlite3_column_text(st, 0) : nullptr;
    if (title && q.prefix && strncmp(title, q.prefix, strlen(q.prefix)) != 0) {
      // Folders can still follow, since their keys are checked against the prefix in next_folder.
      prc = SQLITE_DONE;  // sorted by title: no later one has the prefix
      continue;
    }
    // As in the link lists, the item found after max entries only sets more and is not written.
    if (listed == q.max) {
      more = true;
      break;
    }
    if (listed++) strbuf_append_str(&a->json, ",");
    last.len = 0;
    // A folder goes first when its key, "/" included, sorts before the current title, or when no
    // page rows remain. Example: key "A/B/" comes before title "A/C".
    if (frc == 1 && (!title || strcmp(folder.data, title) < 0)) {
      strbuf_append_str(&a->json, "{\"kind\":\"folder\",\"title\":");
      // The folder is shown without its "/", but last keeps it, so the next page resumes right
      // after that key.
      append_str(&a->json, folder.data, (long)folder.len - 1);
      strbuf_append_str(&a->json, "}");
      strbuf_append(&last, folder.data, folder.len);
      frc = next_folder(a, q, last.data, &folder);
    } else {
      ok = page_entry(a, st, tags, &a->json);
      strbuf_append_str(&last, title);
      prc = sqlite3_step(st);
    }
  }
  // prc may still be SQLITE_ROW when the loop stopped with a row pending: on more, or after a page
  // entry failed, which ok already records.
  ok = ok && frc >= 0 && (more || prc == SQLITE_DONE || prc == SQLITE_ROW || db_fail(a->db));
  sqlite3_finalize(st);
  sqlite3_finalize(tags);
  strbuf_append_str(&a->json, "]");
  append_next(&a->json, last.data, more ? last.len : 0);
  strbuf_release(&folder);
  strbuf_release(&last);
  return ok;
}

static const char *pages_json_once(wikidb_handle *h, const char *folder, const char *prefix,
                                   const char *tag, int limit, const char *cursor) {
  index_answer a;
  // An empty prefix becomes null, so "" and null list the same pages.
  list_query q = {folder, prefix && *prefix ? prefix : nullptr, tag, {}, list_limit(limit)};
  bool ok = answer_begin(h, &a);
  // Only a non-empty folder is checked with title_is_safe; "" is the top folder.
  if (ok && folder && *folder && !title_is_safe(folder)) ok = (set_error("Invalid title"), false);
  if (ok && !cursor_after(cursor, &q.after)) ok = (set_error("Invalid cursor"), false);
  ok = ok && list_pages(&a, q);
  strbuf_release(&q.after);
  return answer_end(h, &a, SLOT_PAGES, ok);
}

extern "C" WIKIDB_API const char *wikidb_pages_json(wikidb_handle *h, const char *folder,
                                                    const char *prefix, const char *tag,
                                                    int limit, const char *cursor) {
  return answer_retrying(h,
                         [&] { return pages_json_once(h, folder, prefix, tag, limit, cursor); });
}

enum { SEARCH_WORDS_MAX = 32, SNIPPET_TOKENS = 16 };

// The caller's words as an FTS5 query: each a quoted string (no operator
// or column filter of the caller's reaches FTS5), all required. -1 for
// more than SEARCH_WORDS_MAX words, 0 for none.
static int fts_query(const char *words, strbuf *out) {
  // Words are split at blanks, each wrapped in double quotes with inner quotes doubled, and joined
  // by spaces, which FTS5 reads as AND. Example: foo "bar becomes "foo" """bar".
  int n = 0;
  for (const char *p = words; *p;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (!*p) break;
    // Returning at the 33rd word leaves out partly filled; the caller releases it.
    if (++n > SEARCH_WORDS_MAX) return -1;
    strbuf_append_str(out, n > 1 ? " \"" : "\"");
    for (; *p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'; p++)
      strbuf_append(out, *p == '"' ? "\"\"" : p, *p == '"' ? 2 : 1);
    strbuf_append_str(out, "\"");
  }
  return n;
}

// A cursor of the ranked search: "r." and the count of results before it.
static bool search_offset(const char *cursor, long long *offset) {
  *offset = 0;
  if (!cursor || !*cursor) return true;
  char *end;
  // A digit must follow "r.", so a sign or blank that strtoll would take is refused, and anything
  // after the digits fails the !*end test. Example: "r.40" gives 40, while "r.4x" and "r.-4" fail;
  // null or "" starts at 0.
  if (strncmp(cursor, "r.", 2) != 0 || cursor[2] < '0' || cursor[2] > '9') return false;
  *offset = strtoll(cursor + 2, &end, 10);
  return !*end && *offset >= 0;
}

static bool ranked(index_answer *a, const strbuf &query, int max, long long offset) {
  strbuf in_title = {};
  // The same words restricted to the title column by FTS5's column filter, so in_title marks pages
  // whose title matches all of them.
  strbuf_append_str(&in_title, "title : (");
  strbuf_append(&in_title, query.data, query.len);
  strbuf_append_str(&in_title, ")");
  char sql[600];
  // Title matches come first, then bm25 with the first column weighted 10 to 1 (lower is better),
  // then title, so the order stays the same between offsets. The snippet comes from column 1 with
  // no markers, "..." at cuts, and SNIPPET_TOKENS tokens.
  snprintf(sql, sizeof sql,
           "SELECT p.title, p.display, snippet(fts, 1, '', '', '...', %d),"
           " fts.rowid IN (SELECT rowid FROM fts WHERE fts MATCH ?2) AS in_title"
           " FROM fts JOIN pages p ON p.id = fts.rowid WHERE fts MATCH ?1"
           " ORDER BY in_title DESC, bm25(fts, 10.0, 1.0), p.title LIMIT ?3 OFFSET ?4",
           SNIPPET_TOKENS);
  sqlite3_stmt *st = db_prepare(a->db, sql);
  // A null in_title.data means its appends allocated nothing.
  bool ok = st && in_title.data;
  if (ok) {
    sqlite3_bind_text(st, 1, query.data, (int)query.len, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, in_title.data, (int)in_title.len, SQLITE_TRANSIENT);
    // One row past max is requested so that a next page can be detected without being listed.
    sqlite3_bind_int(st, 3, max + 1);
    sqlite3_bind_int64(st, 4, offset);
  }
  strbuf_append_str(&a->json, ",\"results\":[");
  int rc = SQLITE_DONE, n = 0;
  while (ok && n < max && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    strbuf_append_str(&a->json, n++ ? ",{\"title\":" : "{\"title\":");
    append_text_or_null(&a->json, st, 0);
    strbuf_append_str(&a->json, ",\"display\":");
    append_text_or_null(&a->json, st, 1);
    strbuf_append_str(&a->json, ",\"snippet\":");
    append_text_or_null(&a->json, st, 2);
    strbuf_append_str(&a->json, sqlite3_column_int(st, 3) ? ",\"in_title\":true}" : ",\"in_title\":false}");
  }
  // With max rows listed, one more step shows whether another result exists; that row is not
  // written.
  const bool more = ok && n == max && (rc = sqlite3_step(st)) == SQLITE_ROW;
  ok = ok && (more || rc == SQLITE_ROW || rc == SQLITE_DONE || db_fail(a->db));
  sqlite3_finalize(st);
  strbuf_release(&in_title);
  strbuf_append_str(&a->json, "],\"next\":");
  if (more) {
    char next[48];
    // The cursor counts the rows before it: offset 0 with max 20 gives "r.20".
    snprintf(next, sizeof next, "\"r.%lld\"", offset + max);
    strbuf_append_str(&a->json, next);
  } else {
    strbuf_append_str(&a->json, "null");
  }
  return ok;
}

static const char *ranked_search_json_once(wikidb_handle *h, const char *words, int limit,
                                           const char *cursor) {
  index_answer a;
  strbuf query = {};
  long long offset = 0;
  bool ok = answer_begin(h, &a);
  // Null words count as none and fail as an empty query; the checks run in order, and the first
  // that fails sets the message.
  const int n = ok && words ? fts_query(words, &query) : 0;
  if (ok && n == 0) ok = (set_error("Empty search query"), false);
  if (ok && n < 0) ok = (set_error("Too many search words (at most %d)", SEARCH_WORDS_MAX), false);
  if (ok && !search_offset(cursor, &offset)) ok = (set_error("Invalid cursor"), false);
  ok = ok && ranked(&a, query, list_limit(limit), offset);
  strbuf_release(&query);
  return answer_end(h, &a, SLOT_SEARCH, ok);
}

extern "C" WIKIDB_API const char *wikidb_ranked_search_json(wikidb_handle *h, const char *words,
                                                           int limit, const char *cursor) {
  return answer_retrying(h, [&] { return ranked_search_json_once(h, words, limit, cursor); });
}
