// The sync state a host shows: read, updated and written whole, atomically.
#include "sync/state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "frame/error.h"
#include "git/invocations.h"
#include "reports/json.h"
#include "store/fs.h"
#include "store/writer_lock.h"
#include "sync/sync.h"
#include "wikidb.h"

// Indexes into sync_state_entry::field, in the order the seven fields are stored per remote.
enum { F_NAME, F_OK_TIME, F_OK_COMMIT, F_FAIL_TIME, F_FAIL_CODE, F_FAILURES, F_MESSAGE };

// "" or a number as written here: no leading zero, so it is JSON's too.
static bool digits_ok(const char *s, size_t max) {
  size_t n = strlen(s);
  if (n > max || (n > 1 && s[0] == '0')) return false;
  for (size_t i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Empty, or exactly 40 or 64 lowercase hex digits. Uppercase fails strspn's count.
static bool hex_ok(const char *s) {
  size_t n = strlen(s);
  if (n != 0 && n != 40 && n != 64) return false;
  return strspn(s, "0123456789abcdef") == n;
}

// MESSAGE is not checked: it may be any text without a NUL.
static bool entry_ok(const sync_state_entry &e) {
  return sync_name_ok(e.field[F_NAME]) && digits_ok(e.field[F_OK_TIME], 18) &&
         hex_ok(e.field[F_OK_COMMIT]) && digits_ok(e.field[F_FAIL_TIME], 18) &&
         digits_ok(e.field[F_FAIL_CODE], 3) && digits_ok(e.field[F_FAILURES], 9);
}

// Every field ends in a NUL, so counting NULs counts fields. Fourteen NULs give two entries, while
// thirteen, or bytes not ending in a NUL, are refused. Empty input returns 0 with *entries null.
int sync_state_parse(const char *data, size_t len, sync_state_entry **entries, size_t *n) {
  *entries = nullptr;
  *n = 0;
  size_t fields = 0;
  for (size_t i = 0; i < len; i++) fields += data[i] == '\0';
  if (len && data[len - 1] != '\0') return -1;
  if (fields % SYNC_STATE_FIELDS) return -1;
  if (!fields) return 0;
  size_t count = fields / SYNC_STATE_FIELDS;
  // The entries keep pointers into data, so data must outlive them.
  auto *out = static_cast<sync_state_entry *>(calloc(count, sizeof(sync_state_entry)));
  if (!out) {
    note_out_of_memory();
    return -1;
  }
  const char *p = data;
  for (size_t i = 0; i < count; i++) {
    for (int f = 0; f < SYNC_STATE_FIELDS; f++) {
      out[i].field[f] = p;
      // Stepping past each NUL never leaves data, since the count above proved that enough NULs
      // follow.
      p += strlen(p) + 1;
    }
    // In strict name order, so each remote is there once.
    if (!entry_ok(out[i]) || (i && strcmp(out[i - 1].field[F_NAME], out[i].field[F_NAME]) >= 0)) {
      // On any bad entry the whole array goes and *entries stays null, so the caller sees no
      // remotes at all.
      free(out);
      return -1;
    }
  }
  *entries = out;
  *n = count;
  return 0;
}

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" (the civil calendar, without
// the C library's time zone state).
static void iso_date(long long t, char out[64]) {
  // Years 1970 to 9999: four digits, as the form promises.
  t = t < 0 ? 0 : t > 253402300799LL ? 253402300799LL : t;
  // Civil date from a day count. The epoch is shifted by 719468 days to a year starting in March,
  // so the leap day falls last; 146097 days make a 400-year era. For t = 0: z = 719468, era = 4,
  // doe = 135080, yoe = 369, doy = 306, mp = 10, d = 1, m = 1, and y = 369 + 1600 + 1 = 1970.
  long long days = t / 86400, secs = t % 86400;
  long long z = days + 719468, era = z / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  long long y = yoe + era * 400 + (m <= 2);
  snprintf(out, 64, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", y, m, d, secs / 3600,
           secs / 60 % 60, secs % 60);
}

// Opens the object without closing it: the caller appends its own fields and the brace.
// digits_ok's 18-digit limit keeps strtoll in range.
static void append_time(strbuf *out, const char *secs) {
  char date[64], buf[128];
  iso_date(strtoll(secs, nullptr, 10), date);
  snprintf(buf, sizeof buf, "{\"timestamp\":%lld,\"date\":\"%s\"", strtoll(secs, nullptr, 10), date);
  strbuf_append_str(out, buf);
}

// Empty code or failure counts are written as 0, so every numeric member stays a JSON number.
static void append_entry(strbuf *out, const sync_state_entry &e) {
  strbuf_append_str(out, "{\"name\":");
  strbuf_append_json_str(out, e.field[F_NAME]);
  strbuf_append_str(out, ",\"last_success\":");
  if (*e.field[F_OK_TIME]) {
    append_time(out, e.field[F_OK_TIME]);
    strbuf_append_str(out, ",\"commit\":");
    strbuf_append_json_str(out, e.field[F_OK_COMMIT]);
    strbuf_append_str(out, "}");
  } else {
    strbuf_append_str(out, "null");
  }
  strbuf_append_str(out, ",\"last_failure\":");
  if (*e.field[F_FAIL_TIME]) {
    append_time(out, e.field[F_FAIL_TIME]);
    strbuf_append_str(out, ",\"code\":");
    strbuf_append_str(out, *e.field[F_FAIL_CODE] ? e.field[F_FAIL_CODE] : "0");
    strbuf_append_str(out, ",\"message\":");
    strbuf_append_json_str(out, e.field[F_MESSAGE]);
    strbuf_append_str(out, "}");
  } else {
    strbuf_append_str(out, "null");
  }
  strbuf_append_str(out, ",\"failures_since_success\":");
  strbuf_append_str(out, *e.field[F_FAILURES] ? e.field[F_FAILURES] : "0");
  strbuf_append_str(out, "}");
}

int sync_state_json(const char *data, size_t len, strbuf *out) {
  const unsigned long oom = out_of_memory_count();
  sync_state_entry *entries = nullptr;
  size_t n = 0;
  // Damaged bytes read as no remotes, but a parse that failed for memory is told apart by the
  // counter.
  if (sync_state_parse(data, len, &entries, &n) != 0) n = 0;
  if (out_of_memory_count() != oom) return -1;
  strbuf_append_str(out, "{\"remotes\":[");
  for (size_t i = 0; i < n; i++) {
    if (i) strbuf_append_str(out, ",");
    append_entry(out, entries[i]);
  }
  strbuf_append_str(out, "]}");
  free(entries);
  return out_of_memory_count() == oom && out->data ? 0 : -1;
}

static void append_fields(strbuf *out, const char *const f[SYNC_STATE_FIELDS]) {
  // Each field is written with its terminating NUL, strlen + 1 bytes, which is the form
  // sync_state_parse reads back.
  for (int i = 0; i < SYNC_STATE_FIELDS; i++) strbuf_append(out, f[i], strlen(f[i]) + 1);
}

// The remote's fields after this sync, from its old ones (null: none).
static void next_fields(const sync_state_entry *old, const char *remote, int rc, const char *now,
                        const char *commit, const char *code, const char *failures,
                        const char *message, const char *f[SYNC_STATE_FIELDS]) {
  // A remote with no entry yet starts from all-empty fields.
  static const char *const none[SYNC_STATE_FIELDS] = {"", "", "", "", "", "", ""};
  for (int i = 0; i < SYNC_STATE_FIELDS; i++) f[i] = old ? old->field[i] : none[i];
  f[F_NAME] = remote;
  // A success clears the failure count but keeps the last failure's time, code and message. A
  // failure keeps the last success.
  if (rc == 0) {
    f[F_OK_TIME] = now;
    f[F_OK_COMMIT] = commit;
    f[F_FAILURES] = "0";
  } else {
    f[F_FAIL_TIME] = now;
    f[F_FAIL_CODE] = code;
    f[F_FAILURES] = failures;
    f[F_MESSAGE] = message;
  }
}

char *sync_state_update(const char *data, size_t len, const char *remote, int rc, long long now,
                        const char *commit, int code, const char *message, size_t *out_len) {
  const unsigned long oom = out_of_memory_count();
  sync_state_entry *entries = nullptr;
  size_t n = 0;
  // A file that is not a state file (damaged by hand) starts afresh.
  if (sync_state_parse(data, len, &entries, &n) != 0) n = 0;
  size_t at = 0;
  while (at < n && strcmp(entries[at].field[F_NAME], remote) < 0) at++;
  const sync_state_entry *old = at < n && !strcmp(entries[at].field[F_NAME], remote) ? &entries[at] : nullptr;
  char now_s[24], code_s[16], failures_s[24];
  snprintf(now_s, sizeof now_s, "%lld", now < 0 ? 0 : now);
  // Codes outside 0..999 are replaced so that the stored code passes the three-digit check on the
  // next read.
  snprintf(code_s, sizeof code_s, "%d", code < 0 || code > 999 ? WIKIDB_ERR_OTHER : code);
  unsigned long failures = old ? strtoul(old->field[F_FAILURES], nullptr, 10) : 0;
  // The count stops at 999999999 so it never exceeds digits_ok's nine digits. Old "4" becomes "5".
  // On success, next_fields puts "0" here instead.
  snprintf(failures_s, sizeof failures_s, "%lu", failures < 999999999 ? failures + 1 : failures);
  const char *mine[SYNC_STATE_FIELDS];
  // A null commit is turned into "x", which fails hex_ok, so both null and malformed commits are
  // stored as "".
  next_fields(old, remote, rc, now_s, hex_ok(commit ? commit : "x") ? commit : "", code_s,
              failures_s, message ? message : "", mine);
  strbuf out = {};
  for (size_t i = 0; i < at; i++) append_fields(&out, entries[i].field);
  append_fields(&out, mine);
  // Skips the old entry, which mine replaces.
  for (size_t i = at + (old ? 1 : 0); i < n; i++) append_fields(&out, entries[i].field);
  free(entries);
  if (out_of_memory_count() != oom || !out.data) {
    strbuf_release(&out);
    return nullptr;
  }
  *out_len = out.len;
  return strbuf_detach(&out);
}

// The commit HEAD names, or "" (the error slot is the caller's to keep).
static void head_commit(const char *root, char out[72]) {
  out[0] = '\0';
  char *text = nullptr;
  if (git_rev_parse_head(root, &text) == 0 && text) {
    // Only the first line is kept. A line of 72 or more bytes leaves "".
    size_t n = strcspn(text, "\r\n");
    if (n < 72) {
      memcpy(out, text, n);
      out[n] = '\0';
    }
  }
  free(text);
}

void sync_state_note(wikidb_handle *h, const char *remote, int rc) {
  char saved[WIKIDB_ERROR_CAP];
  // The calls below can overwrite the error slot; it is restored at the end so the caller still
  // sees the sync's own error.
  save_error(saved);
  char message[WIKIDB_ERROR_SLOT] = "";
  int code = 0;
  if (rc == WIKIDB_CONFLICT) {
    code = WIKIDB_ERR_CONFLICT;
    snprintf(message, sizeof message, "Pages conflict with the remote: resolve them and sync again");
  } else if (rc != 0) {
    code = wikidb_error_code();
    snprintf(message, sizeof message, "%s", wikidb_last_error());
  }
  char commit[72] = "";
  // HEAD is read only after a success, and before the lock is taken.
  if (rc == 0) head_commit(h->root, commit);
  wiki_lock lock;
  if (writer_begin_settings(h, &lock) == 0) {
    char *data = nullptr;
    size_t len = 0, out_len = 0;
    pagefs_status st = pagefs_read(h->root, SYNC_STATE_FILE, &data, &len);
    // An unreadable file is left as it is rather than replaced blind.
    if (st == PAGEFS_OK || st == PAGEFS_OPEN_FAILED) {
      char *next = sync_state_update(st == PAGEFS_OK ? data : "", st == PAGEFS_OK ? len : 0,
                                     remote, rc, (long long)time(nullptr), commit, code, message,
                                     &out_len);
      // A failed write is ignored, so the old file stays as it was.
      if (next) pagefs_write(h->root, SYNC_STATE_FILE, next, out_len);
      free(next);
    }
    free(data);
    writer_end(&lock);
  }
  restore_error(saved);
}
