/*
 * Resolves wiki titles against the SQLite index through five prepared statements held in a
 * resolver, and lists the titles that lead back to a page. resolver_begin prepares all five and
 * must succeed before the other calls; resolver_end finalizes them and frees the cur and next
 * buffers. resolve_title tries a page, then follows redirect rows by swapping cur and next on each
 * hop, then tries an alias. names_of runs the reverse queries and keeps only the candidates that
 * resolve_title maps back to the page.
 */
#include "index/resolve.h"

#include <sqlite3.h>
#include <string.h>

#include "index/db.h"

bool resolver_begin(sqlite3 *db, resolver *r) {
  *r = {};
  r->db = db;
  r->page = db_prepare(db, "SELECT 1 FROM pages WHERE title = ?1");
  r->redirect = db_prepare(db, "SELECT new FROM redirects WHERE old = ?1");
  // min(title) picks the first page by title when several list the alias. An aggregate always
  // yields a row, NULL when nothing matches, and lookup reports that as 0.
  r->alias = db_prepare(db, "SELECT min(title) FROM aliases WHERE alias = ?1");
  r->redirects_to = db_prepare(db, "SELECT old FROM redirects WHERE new = ?1");
  r->aliases_of = db_prepare(db, "SELECT alias FROM aliases WHERE title = ?1");
  if (r->page && r->redirect && r->alias && r->redirects_to && r->aliases_of) return true;
  resolver_end(r);
  return false;
}

void resolver_end(resolver *r) {
  sqlite3_stmt *const all[] = {r->page, r->redirect, r->alias, r->redirects_to, r->aliases_of};
  for (sqlite3_stmt *st : all) sqlite3_finalize(st);
  strbuf_release(&r->cur);
  strbuf_release(&r->next);
  *r = {};
}

// The one text column of st's first row for key into out: 1 found, 0 none
// (or NULL), -1 failed.
static int lookup(resolver *r, sqlite3_stmt *st, const char *key, size_t n, strbuf *out) {
  // SQLITE_TRANSIENT makes SQLite copy key, so key may point into a buffer that is swapped or
  // refilled later.
  sqlite3_bind_text(st, 1, key, (int)n, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st), found = 0;
  if (rc == SQLITE_ROW && out && sqlite3_column_type(st, 0) != SQLITE_NULL) {
    out->len = 0;
    const void *v = sqlite3_column_blob(st, 0);
    found = strbuf_append(out, v ? v : "", (size_t)sqlite3_column_bytes(st, 0)) == 0 ? 1 : -1;
    // An empty value appends nothing, so a second zero-length append is tried while out->data is
    // still null.
    if (found == 1 && !out->data) found = strbuf_append(out, "", 0) == 0 ? 1 : -1;
  } else if (rc == SQLITE_ROW) {
    // Without out, any row counts as found; this is how page_exists turns "SELECT 1" into 1.
    found = out ? 0 : 1;
  } else if (rc != SQLITE_DONE) {
    db_fail(r->db);
    found = -1;
  }
  // The reset after every step lets the statement be bound and stepped again on the next call.
  sqlite3_reset(st);
  return found;
}

int page_exists(resolver *r, const char *t, size_t n) { return lookup(r, r->page, t, n, nullptr); }

resolve_how resolve_title(resolver *r, const char *t, size_t n, strbuf *page, int *hops) {
  page->len = 0;
  *hops = 0;
  r->cur.len = 0;
  if (strbuf_append(&r->cur, t, n) != 0) return HOW_FAILED;
  for (;;) {
    // An empty title may leave cur.data null; "" keeps a null pointer away from SQLite.
    const char *c = r->cur.data ? r->cur.data : "";
    int rc = page_exists(r, c, r->cur.len);
    if (rc != 0) {
      if (rc < 0 || strbuf_append(page, c, r->cur.len) != 0) return HOW_FAILED;
      // For example, A redirects to B and B exists: hops is 1, the result is HOW_REDIRECT and page
      // holds B.
      return *hops ? HOW_REDIRECT : HOW_PAGE;
    }
    // The target is read into next rather than cur, because c still points into cur.
    rc = lookup(r, r->redirect, c, r->cur.len, &r->next);
    if (rc < 0) return HOW_FAILED;
    if (rc == 1) {
      // A cycle such as A→B→A never reaches a page, so the 17th redirect breaks out and the title
      // resolves to nothing.
      if (++*hops > INDEX_MAX_HOPS) break;
      // Swapping the two buffers moves the target into cur and keeps next's memory for reuse, with
      // no copy.
      strbuf tmp = r->cur;
      r->cur = r->next;
      r->next = tmp;
      continue;
    }
    // An alias is checked only at the end of the redirect chain, and its page is written straight
    // into page.
    rc = lookup(r, r->alias, c, r->cur.len, page);
    if (rc < 0) return HOW_FAILED;
    if (rc == 1) return *hops ? HOW_REDIRECT : HOW_ALIAS;
    break;
  }
  // Reached on the hop limit or when nothing matched; page is left empty.
  page->len = 0;
  return HOW_NONE;
}

const char *how_name(resolve_how how) {
  switch (how) {
    case HOW_PAGE: return "page";
    case HOW_REDIRECT: return "redirect";
    case HOW_ALIAS: return "alias";
    // HOW_FAILED falls here as well and reads "none".
    default: return "none";
  }
}

// names is a run of 0-terminated strings. For "Home\0Start\0", at goes from 0 to 5 and then to 11.
static bool listed(const strbuf &names, const char *t, size_t n) {
  bool found = false;
  for (size_t at = 0; at < names.len && !found;) {
    size_t k = strlen(names.data + at);
    found = k == n && memcmp(names.data + at, t, n) == 0;
    at += k + 1;
  }
  return found;
}

// Adds each candidate st gives for key that resolves to page.
static bool add_candidates(resolver *r, sqlite3_stmt *st, const char *key, const char *page,
                           size_t pn, strbuf *names, size_t *count) {
  // A length of -1 reads key up to its 0 byte, which every key passed here has.
  sqlite3_bind_text(st, 1, key, -1, SQLITE_TRANSIENT);
  strbuf cands = {}, got = {};
  int rc;
  // All rows are collected and st is reset before any candidate is resolved, so st is not left
  // mid-step while other statements run.
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const char *v = (const char *)sqlite3_column_text(st, 0);
    if (v) strbuf_append(&cands, v, strlen(v) + 1);
  }
  sqlite3_reset(st);
  bool ok = rc == SQLITE_DONE || db_fail(r->db);
  for (size_t at = 0; ok && at < cands.len;) {
    const char *c = cands.data + at;
    const size_t n = strlen(c);
    at += n + 1;
    int hops;
    // Each candidate is resolved forward. It is added only if it lands byte for byte on page and
    // is not already listed, which keeps out duplicates and cycles.
    resolve_how how = resolve_title(r, c, n, &got, &hops);
    if (how == HOW_FAILED) ok = false;
    else if (how != HOW_NONE && got.len == pn && memcmp(got.data, page, pn) == 0 &&
             !listed(*names, c, n)) {
      ok = strbuf_append(names, c, n + 1) == 0;
      ++*count;
    }
  }
  strbuf_release(&cands);
  strbuf_release(&got);
  return ok;
}

bool names_of(resolver *r, const char *page, size_t n, strbuf *names, size_t *count) {
  names->len = 0;
  *count = 1;
  // The page itself comes first, with its 0 byte, and counts as 1.
  if (strbuf_append(names, page, n) != 0 || strbuf_append(names, "", 1) != 0) return false;
  bool ok = add_candidates(r, r->aliases_of, page, page, n, names, count);
  // Breadth first: the redirects to each name found, which resolve to page.
  for (size_t at = 0; ok && at < names->len;) {
    strbuf key = {};
    ok = strbuf_append_str(&key, names->data + at) == 0;
    at += key.len + 1;
    ok = ok && add_candidates(r, r->redirects_to, key.data, page, n, names, count);
    strbuf_release(&key);
  }
  return ok;
}
