// The rows of one page or redirect record: put in from its text, taken out
// by its title. Runs inside the caller's write transaction; no git here.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

struct sqlite3;
struct sqlite3_stmt;

enum fill_stmt {
  ADD_PAGE, ADD_LINK, ADD_TAG, ADD_ALIAS, ADD_TEXT, PAGE_ID, DROP_PAGE, DROP_LINKS, DROP_TAGS,
  DROP_ALIASES, DROP_TEXT, ADD_REDIRECT, DROP_REDIRECT, SET_CHANGE, FILL_STMTS
};

struct index_fill {
  sqlite3 *db;
  sqlite3_stmt *st[FILL_STMTS];
  strbuf scratch;
};

// Prepares the statements; false with the message set.
bool fill_begin(sqlite3 *db, index_fill *f);
void fill_end(index_fill *f);

struct page_blob {
  const char *title;  // 0-terminated
  const char *blob;   // the object id
  long long size;
  const char *text;
  size_t len;
};
// Adds the page's rows (its old ones must be gone).
bool fill_page(index_fill *f, const page_blob &p);
bool drop_page(index_fill *f, const char *title);
// A redirect record of old: text holds the new title followed by "\n".
bool fill_redirect(index_fill *f, const char *old_title, const char *text, size_t len);
bool drop_redirect(index_fill *f, const char *old_title);

// A page's last change (the members of reports' commit entries), set only
// where none is recorded yet: the newest commit is given first.
struct last_change {
  const char *hash, *author, *email, *date, *summary;
  size_t hash_n, author_n, email_n, date_n, summary_n;
  long long timestamp;
};
bool fill_last_change(index_fill *f, const char *title, size_t n, const last_change &c);

// The title of a repository path: "pages/T.wiki" (page true) or
// "meta/redirects/T.wiki" (page false), into out. False for other paths.
bool indexed_title(const char *path, size_t n, strbuf *out, bool *page);
