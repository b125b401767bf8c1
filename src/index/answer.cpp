/*
 * Frames each index answer as a JSON object: answer_begin checks the handle and title, opens a
 * read on the index and a resolver, and writes the commit, callers append their fields to a->json,
 * and answer_end closes only what begin reached, so it may follow a begin that failed part way.
 * The finished text is kept in a slot of the handle. Paging cursors are a title's bytes in
 * lowercase hex after "t.", made by append_next and read back by cursor_after.
 */
#include "index/answer.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "index/db.h"
#include "index/fresh.h"
#include "reports/json.h"
#include "store/paths.h"

bool answer_begin(wikidb_handle *h, index_answer *a, bool check_title, const char *title) {
  *a = {};
  clear_error();
  // The result is dropped so that a later answer_met_damage reports only damage met during this
  // answer.
  db_take_damage();
  a->oom = out_of_memory_count();
  if (!h) {
    set_error("Invalid handle");
    return false;
  }
  if (check_title && (!title || !title_is_safe(title))) {
    set_error("Invalid title");
    return false;
  }
  if (!index_ready(h, &a->db) || !index_read_begin(a->db, a->commit)) return false;
  a->reading = true;
  if (!resolver_begin(a->db, &a->r)) return false;
  strbuf_append_str(&a->json, "{\"commit\":");
  append_str(&a->json, a->commit);
  return true;
}

const char *answer_end(wikidb_handle *h, index_answer *a, index_slot slot, bool ok) {
  if (a->r.db) resolver_end(&a->r);
  if (a->reading) index_read_end(a->db);
  if (ok) strbuf_append_str(&a->json, "}");
  // A failed allocation while appending shows only as a changed count or a null buffer, and the
  // JSON may then be cut short.
  if (ok && (out_of_memory_count() != a->oom || !a->json.data)) {
    set_error("Out of memory");
    ok = false;
  }
  if (!ok) {
    strbuf_release(&a->json);
    return nullptr;
  }
  replace_slot(&h->index_bufs[slot], strbuf_detach(&a->json));
  return h->index_bufs[slot];
}

bool answer_met_damage(void) { return db_take_damage(); }

int list_limit(int limit) {
  // For example, 0 or -5 gives INDEX_LIMIT_DEFAULT, and anything above INDEX_LIMIT_MAX is lowered
  // to it.
  return limit <= 0 ? INDEX_LIMIT_DEFAULT : limit > INDEX_LIMIT_MAX ? INDEX_LIMIT_MAX : limit;
}

static int hex_value(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

static bool decode_cursor(const char *cursor, strbuf *after) {
  after->len = 0;
  if (strbuf_append(after, "", 0) != 0) return false;
  if (!cursor || !*cursor) return true;
  const size_t n = strlen(cursor);
  // For example, "t.4162" decodes to "Ab". Uppercase hex, an odd length, a bare "t." and an
  // encoded NUL byte are refused.
  if (n < 4 || n % 2 || cursor[0] != 't' || cursor[1] != '.') return false;
  for (size_t i = 2; i < n; i += 2) {
    const int hi = hex_value(cursor[i]), lo = hex_value(cursor[i + 1]);
    const char c = (char)(hi * 16 + lo);
    if (hi < 0 || lo < 0 || c == 0 || strbuf_append(after, &c, 1) != 0) return false;
  }
  return true;
}

bool cursor_after(const char *cursor, strbuf *after) {
  if (decode_cursor(cursor, after)) return true;
  // Refused part way: the buffer is given back here, whatever the caller's
  // path out.
  strbuf_release(after);
  return false;
}

void append_next(strbuf *json, const char *title, size_t n) {
  strbuf_append_str(json, ",\"next\":");
  if (!n) {
    strbuf_append_str(json, "null");
    return;
  }
  static const char digits[] = "0123456789abcdef";
  strbuf_append_str(json, "\"t.");
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = (unsigned char)title[i];
    const char two[2] = {digits[c >> 4], digits[c & 15]};
    strbuf_append(json, two, 2);
  }
  strbuf_append_str(json, "\"");
}

void append_str(strbuf *json, const char *s, long n) {
  // A negative n means s runs to its NUL.
  if (n < 0) strbuf_append_json_str(json, s);
  else strbuf_append_json_bytes(json, s, (size_t)n);
}
