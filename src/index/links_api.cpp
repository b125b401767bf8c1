// The exported link reads: a page's links and backlinks, the wanted pages,
// the orphans, and a title resolved.
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "index/answer.h"
#include "index/db.h"
#include "wikidb.h"

// Adds "exists", "page" and "how" to the open JSON object of one link target: HOW_NONE gives
// exists false and page null, any other outcome but HOW_FAILED names the page reached. On
// HOW_FAILED nothing is added and false is returned; page is released either way.
static bool append_resolved(index_answer *a, const char *t, size_t n) {
  strbuf page = {};
  int hops = 0;
  const resolve_how how = resolve_title(&a->r, t, n, &page, &hops);
  if (how != HOW_FAILED) {
    strbuf_append_str(&a->json, ",\"exists\":");
    strbuf_append_str(&a->json, how == HOW_NONE ? "false" : "true");
    strbuf_append_str(&a->json, ",\"page\":");
    if (how == HOW_NONE) strbuf_append_str(&a->json, "null");
    else append_str(&a->json, page.data, (long)page.len);
    strbuf_append_str(&a->json, ",\"how\":");
    append_str(&a->json, how_name(how));
  }
  strbuf_release(&page);
  return how != HOW_FAILED;
}

static bool links_of(index_answer *a, const char *title) {
  // page_exists gives a negative value on failure, leaving its own message, 0 when the page is
  // missing, and a positive one when it exists.
  int rc = page_exists(&a->r, title, strlen(title));
  if (rc <= 0) {
    if (rc == 0) set_error("Page not found: %s", title);
    return false;
  }
  sqlite3_stmt *st = db_prepare(a->db, "SELECT dst FROM links WHERE src = ?1 ORDER BY dst");
  if (!st) return false;
  sqlite3_bind_text(st, 1, title, -1, SQLITE_TRANSIENT);
  strbuf_append_str(&a->json, ",\"page\":");
  append_str(&a->json, title);
  strbuf_append_str(&a->json, ",\"links\":[");
  bool ok = true, first = true;
  // ok is tested before stepping, so a failed resolve ends the loop without reading another row;
  // the object is still closed, keeping the brackets balanced.
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const char *dst = (const char *)sqlite3_column_text(st, 0);
    const long n = sqlite3_column_bytes(st, 0);
    strbuf_append_str(&a->json, first ? "{\"title\":" : ",{\"title\":");
    first = false;
    append_str(&a->json, dst, n);
    ok = append_resolved(a, dst, (size_t)n);
    strbuf_append_str(&a->json, "}");
  }
  // A loop that ran out leaves rc at SQLITE_DONE; any other code becomes the connection's error
  // through db_fail.
  ok = ok && (rc == SQLITE_DONE || db_fail(a->db));
  sqlite3_finalize(st);
  strbuf_append_str(&a->json, "]");
  return ok;
}

static const char *links_json_once(wikidb_handle *h, const char *title) {
  index_answer a;
  bool ok = answer_begin(h, &a, true, title) && links_of(&a, title);
  return answer_end(h, &a, SLOT_LINKS, ok);
}

extern "C" WIKIDB_API const char *wikidb_links_json(wikidb_handle *h, const char *title) {
  // The lambda captures h and title by reference, so every call answer_retrying makes uses the
  // same arguments.
  return answer_retrying(h, [&] { return links_json_once(h, title); });
}

// qsort comparator: each element is a const char * into found, and the titles are compared
// bytewise with strcmp.
static int compare_titles(const void *x, const void *y) {
  return strcmp(*static_cast<const char *const *>(x), *static_cast<const char *const *>(y));
}

// The pages (other than the page itself) linking to any of names, sorted,
// each once, as JSON strings; or, with probe, only whether there is one.
static int linking_pages(index_answer *a, const char *title, const strbuf &names, strbuf *json,
                         bool probe) {
  // One statement serves every name, reset after each one and bound again. With probe, LIMIT 1 and
  // the loop condition stop at the first hit, since only whether one exists matters.
  sqlite3_stmt *st = db_prepare(a->db, probe ? "SELECT src FROM links WHERE dst = ?1 AND src <> ?2 LIMIT 1"
                                             : "SELECT src FROM links WHERE dst = ?1 AND src <> ?2");
  if (!st) return -1;
  strbuf found = {};
  size_t n = 0;
  int rc = SQLITE_DONE;
  // names is a run of 0-terminated strings; each turn moves past one name and its 0 byte, and a
  // step error ends the loop with rc not SQLITE_DONE.
  for (size_t at = 0; at < names.len && rc == SQLITE_DONE && !(probe && n);) {
    sqlite3_bind_text(st, 1, names.data + at, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, title, -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // Sources go into found as 0-terminated strings; n counts them with duplicates, since one
      // page may link to several of the names.
      strbuf_append_str(&found, (const char *)sqlite3_column_text(st, 0));
      strbuf_append(&found, "", 1);
      n++;
    }
    sqlite3_reset(st);
    at += strlen(names.data + at) + 1;
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    strbuf_release(&found);
    db_fail(a->db);
    return -1;
  }
  // Sorting, then skipping equal neighbours, lists each page once. Example: for names "Foo" and
  // "Bar", where A links to both and B to Foo, found holds A, A and B in some order, and json gets
  // "A","B".
  if (!probe && n) {
    const char **list = static_cast<const char **>(calloc(n, sizeof *list));
    size_t k = 0;
    for (size_t at = 0; list && at < found.len; at += strlen(found.data + at) + 1) list[k++] = found.data + at;
    if (list) qsort(list, n, sizeof *list, compare_titles);
    for (size_t i = 0; list && i < n; i++) {
      if (i && strcmp(list[i], list[i - 1]) == 0) continue;
      // No comma goes before the first entry, which follows the "[" the caller appended.
      if (json->len && json->data[json->len - 1] != '[') strbuf_append_str(json, ",");
      append_str(json, list[i]);
    }
    if (!list) note_out_of_memory();
    free(list);
  }
  strbuf_release(&found);
  // The result counts raw hits, so 1 means at least one linking page.
  return n ? 1 : 0;
}

static bool backlinks_of(index_answer *a, const char *title) {
  strbuf names = {};
  size_t count = 0;
  // names_of fills names as 0-terminated strings, the form linking_pages walks; "page" and both
  // brackets are written even when it fails, and linking_pages is then not called.
  bool ok = names_of(&a->r, title, strlen(title), &names, &count);
  strbuf_append_str(&a->json, ",\"page\":");
  append_str(&a->json, title);
  strbuf_append_str(&a->json, ",\"backlinks\":[");
  ok = ok && linking_pages(a, title, names, &a->json, false) >= 0;
  strbuf_append_str(&a->json, "]");
  strbuf_release(&names);
  return ok;
}

static const char *backlinks_json_once(wikidb_handle *h, const char *title) {
  index_answer a;
  bool ok = answer_begin(h, &a, true, title) && backlinks_of(&a, title);
  return answer_end(h, &a, SLOT_BACKLINKS, ok);
}

extern "C" WIKIDB_API const char *wikidb_backlinks_json(wikidb_handle *h, const char *title) {
  return answer_retrying(h, [&] { return backlinks_json_once(h, title); });
}

// A paged list over the rows of sql (title first, ?1 the title to go on
// after): keep decides whether a row is listed (-1 failed) and writes its
// entry. One more kept row than the limit shows whether a next page exists.
typedef int (*keep_fn)(index_answer *a, sqlite3_stmt *row, strbuf *entry);

static bool paged(index_answer *a, const char *sql, const char *key, int limit,
                  const char *cursor, keep_fn keep) {
  strbuf after = {}, entry = {}, last = {};
  // cursor_after decodes the cursor into the key to start after; a bad cursor fails before any
  // JSON is written.
  if (!cursor_after(cursor, &after)) {
    strbuf_release(&after);
    set_error("Invalid cursor");
    return false;
  }
  sqlite3_stmt *st = db_prepare(a->db, sql);
  bool ok = st != nullptr;
  if (ok) sqlite3_bind_text(st, 1, after.data, (int)after.len, SQLITE_TRANSIENT);
  strbuf_append_str(&a->json, ",\"");
  strbuf_append_str(&a->json, key);
  strbuf_append_str(&a->json, "\":[");
  const int max = list_limit(limit);
  int listed = 0, rc = SQLITE_DONE;
  bool more = false;
  // Rows that keep rejects (0) are neither listed nor counted; -1 sets ok false, and the continue
  // then ends the loop through its condition.
  while (ok && !more && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    entry.len = 0;
    const int k = keep(a, st, &entry);
    if (k < 0) ok = false;
    if (k <= 0) continue;
    // A kept row found once max entries are listed is not written; it only sets more. Example:
    // with max 2 and kept rows A, B and C, A and B are listed, C sets more, and the next cursor is
    // made from B.
    if (listed == max) {
      more = true;
      break;
    }
    if (listed++) strbuf_append_str(&a->json, ",");
    strbuf_append(&a->json, entry.data, entry.len);
    last.len = 0;
    // last holds column 0 of the last listed row, the key the next page starts after.
    strbuf_append(&last, sqlite3_column_text(st, 0), (size_t)sqlite3_column_bytes(st, 0));
  }
  // Breaking on more leaves rc at SQLITE_ROW, which counts as success here.
  ok = ok && (more || rc == SQLITE_DONE || db_fail(a->db));
  sqlite3_finalize(st);
  strbuf_append_str(&a->json, "]");
  // last is passed with length 0 when no further page exists.
  append_next(&a->json, last.data, more ? last.len : 0);
  strbuf_release(&after);
  strbuf_release(&entry);
  strbuf_release(&last);
  return ok;
}

static int keep_wanted(index_answer *a, sqlite3_stmt *row, strbuf *entry) {
  const char *t = (const char *)sqlite3_column_text(row, 0);
  const size_t n = (size_t)sqlite3_column_bytes(row, 0);
  strbuf page = {};
  int hops;
  const resolve_how how = resolve_title(&a->r, t, n, &page, &hops);
  strbuf_release(&page);
  // Only targets that resolve to nothing are wanted; a target that reaches a page is skipped, and
  // a failed resolve fails the whole list.
  if (how != HOW_NONE) return how == HOW_FAILED ? -1 : 0;
  strbuf_append_str(entry, "{\"title\":");
  append_str(entry, t, (long)n);
  char count[40];
  // count is the number of rows in links with this dst, from the query's count(*).
  snprintf(count, sizeof count, ",\"count\":%lld}", (long long)sqlite3_column_int64(row, 1));
  strbuf_append_str(entry, count);
  return 1;
}

static const char *wanted_json_once(wikidb_handle *h, int limit, const char *cursor) {
  index_answer a;
  // Grouping by dst lists each target once with its count, and dst > ?1 resumes after the cursor's
  // key.
  bool ok = answer_begin(h, &a) &&
            paged(&a, "SELECT dst, count(*) FROM links WHERE dst > ?1 GROUP BY dst ORDER BY dst",
                  "wanted", limit, cursor, keep_wanted);
  return answer_end(h, &a, SLOT_WANTED, ok);
}

extern "C" WIKIDB_API const char *wikidb_wanted_json(wikidb_handle *h, int limit,
                                                     const char *cursor) {
  return answer_retrying(h, [&] { return wanted_json_once(h, limit, cursor); });
}

static int keep_orphan(index_answer *a, sqlite3_stmt *row, strbuf *entry) {
  const char *t = (const char *)sqlite3_column_text(row, 0);
  strbuf names = {};
  size_t count = 0;
  // A page is an orphan when no page other than itself links to any of its names; linking_pages
  // runs in probe mode and writes no JSON, so json may be null. A names_of failure gives -1.
  int rc = names_of(&a->r, t, strlen(t), &names, &count) ? linking_pages(a, t, names, nullptr, true) : -1;
  strbuf_release(&names);
  // 1, a linking page found, skips the row; -1 fails the list.
  if (rc != 0) return rc < 0 ? -1 : 0;
  append_str(entry, t);
  return 1;
}

static const char *orphans_json_once(wikidb_handle *h, int limit, const char *cursor) {
  index_answer a;
  bool ok = answer_begin(h, &a) &&
            paged(&a, "SELECT title FROM pages WHERE title > ?1 ORDER BY title", "orphans", limit,
                  cursor, keep_orphan);
  return answer_end(h, &a, SLOT_ORPHANS, ok);
}

extern "C" WIKIDB_API const char *wikidb_orphans_json(wikidb_handle *h, int limit,
                                                      const char *cursor) {
  return answer_retrying(h, [&] { return orphans_json_once(h, limit, cursor); });
}

static bool resolve_one(index_answer *a, const char *title) {
  strbuf page = {};
  int hops = 0;
  // hops starts at 0 so the field written below has a value however resolve_title returns.
  const resolve_how how = resolve_title(&a->r, title, strlen(title), &page, &hops);
  strbuf_append_str(&a->json, ",\"title\":");
  append_str(&a->json, title);
  strbuf_append_str(&a->json, ",\"page\":");
  // Unlike append_resolved, every field is written even on HOW_FAILED, with page null; false is
  // still returned then.
  if (how == HOW_NONE || how == HOW_FAILED) strbuf_append_str(&a->json, "null");
  else append_str(&a->json, page.data, (long)page.len);
  strbuf_append_str(&a->json, ",\"how\":");
  append_str(&a->json, how_name(how));
  char n[40];
  snprintf(n, sizeof n, ",\"hops\":%d", hops);
  strbuf_append_str(&a->json, n);
  strbuf_release(&page);
  return how != HOW_FAILED;
}

static const char *resolve_title_once(wikidb_handle *h, const char *title) {
  index_answer a;
  bool ok = answer_begin(h, &a, true, title) && resolve_one(&a, title);
  return answer_end(h, &a, SLOT_RESOLVE, ok);
}

extern "C" WIKIDB_API const char *wikidb_resolve_title(wikidb_handle *h, const char *title) {
  return answer_retrying(h, [&] { return resolve_title_once(h, title); });
}
