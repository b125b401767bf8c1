// Titles resolved through the index: a page that exists is itself; else a
// redirect record is followed (at most INDEX_MAX_HOPS of them; a cycle or a
// missing end resolves to nothing); else a page whose front matter lists
// the title among its aliases (the first such page by title).
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

struct sqlite3;
struct sqlite3_stmt;

enum { INDEX_MAX_HOPS = 16 };

enum resolve_how { HOW_NONE = 0, HOW_PAGE, HOW_REDIRECT, HOW_ALIAS, HOW_FAILED = -1 };

struct resolver {
  sqlite3 *db;
  sqlite3_stmt *page, *redirect, *alias, *redirects_to, *aliases_of;
  strbuf cur, next;
};

bool resolver_begin(sqlite3 *db, resolver *r);
void resolver_end(resolver *r);

// Whether a page titled t exists; -1 on a failure of SQLite.
int page_exists(resolver *r, const char *t, size_t n);
// How t resolves, the page in *page (emptied for HOW_NONE) and the
// redirects followed in *hops. HOW_REDIRECT when any redirect was followed
// (also when an alias ended the way).
resolve_how resolve_title(resolver *r, const char *t, size_t n, strbuf *page, int *hops);
// "name" for each how ("none", "page", "redirect", "alias").
const char *how_name(resolve_how how);

// Every title that resolves to the page (itself first), each followed by
// a 0 byte, into names; n in *count. False on a failure of SQLite.
bool names_of(resolver *r, const char *page, size_t n, strbuf *names, size_t *count);
