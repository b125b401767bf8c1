// What every indexed answer shares: the handle checked, the index brought
// to HEAD, one read snapshot whose commit the JSON names, the handle slot
// the text goes to, and the title cursor of the paged lists.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"
#include "index/fresh.h"
#include "index/resolve.h"
#include "store/handle.h"

struct sqlite3;

// The handle's slot of each answer (h->index_bufs).
enum index_slot {
  SLOT_LINKS, SLOT_BACKLINKS, SLOT_WANTED, SLOT_ORPHANS, SLOT_RESOLVE, SLOT_PAGES, SLOT_SEARCH,
  INDEX_SLOTS
};
static_assert((int)INDEX_SLOTS <= (int)WIKIDB_INDEX_SLOTS, "a slot each");

// Entries per page of a list: 0 or negative means 100, at most 10000.
enum { INDEX_LIMIT_DEFAULT = 100, INDEX_LIMIT_MAX = 10000 };

struct index_answer {
  sqlite3 *db;
  char commit[72];
  strbuf json;
  unsigned long oom;
  resolver r;
  bool reading;
};

// Refuses a null handle ("Invalid handle") and, with check_title, a title
// that names no page ("Invalid title"), readies the index and opens the
// snapshot; json then holds {"commit":C. False with the message set (call
// answer_end all the same).
bool answer_begin(wikidb_handle *h, index_answer *a, bool check_title = false,
                  const char *title = nullptr);
// Closes the snapshot; with ok, closes the object ("}"), stores the text in
// the slot and returns it; otherwise (or when memory ran out: "Out of
// memory") NULL, the slot as it was.
const char *answer_end(wikidb_handle *h, index_answer *a, index_slot slot, bool ok);
// Whether the last answer failed because the file is damaged.
bool answer_met_damage(void);

// Runs one answer (once(): its text, or NULL with the message set), and
// once more on a file made again when SQLite found the index damaged while
// answering.
template <class Once>
const char *answer_retrying(wikidb_handle *h, Once once) {
  const char *text = once();
  if (text || !answer_met_damage()) return text;
  index_forget(h);
  return once();
}

int list_limit(int limit);
// A cursor of these lists: "t." and the hex of the last title listed. The
// title after which to go on into after ("" for NULL or ""); false for any
// other text (the caller sets "Invalid cursor"), after then released.
bool cursor_after(const char *cursor, strbuf *after);
// Appends ,"next":CURSOR for the title, or ,"next":null when n is 0.
void append_next(strbuf *json, const char *title, size_t n);

// Appends a JSON string of n bytes (n -1: up to the 0 byte).
void append_str(strbuf *json, const char *s, long n = -1);
