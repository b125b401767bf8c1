// The server's refusal of a push, read from git's porcelain output.
#include "sync/refusal.h"

#include <stdio.h>
#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "frame/utf8.h"
#include "reports/json.h"
#include "wikidb.h"

// Copies n bytes of a line into out (cap bytes with its NUL), control bytes
// dropped and a tab made a blank, trailing blanks removed.
static void clean_copy(char *out, size_t cap, const char *p, size_t n) {
  size_t k = 0;
  for (size_t i = 0; i < n && k + 1 < cap; i++) {
    unsigned char c = (unsigned char)p[i];
    if (c == '\t') c = ' ';
    if (c < ' ' || c == 0x7f) continue;
    out[k++] = (char)c;
  }
  // Cut at a character's boundary, so the message stays UTF-8.
  k = utf8_whole(out, k);
  while (k && out[k - 1] == ' ') k--;
  out[k] = '\0';
}

// "!\tSRC:DST\t[remote rejected] (REASON)": the ref and reason, or false.
static bool rejected_line(const char *p, size_t n, refused_ref *r) {
  static const char mark[] = "\t[remote rejected] (";
  if (n < 3 || p[0] != '!' || p[1] != '\t') return false;
  const char *tab = static_cast<const char *>(memchr(p + 2, '\t', n - 2));
  if (!tab || (size_t)(p + n - tab) < sizeof mark || memcmp(tab, mark, sizeof mark - 1) != 0)
    return false;
  const char *colon = static_cast<const char *>(memchr(p + 2, ':', (size_t)(tab - p - 2)));
  const char *dst = colon ? colon + 1 : p + 2;
  clean_copy(r->ref, sizeof r->ref, dst, (size_t)(tab - dst));
  const char *reason = tab + sizeof mark - 1;
  size_t rn = (size_t)(p + n - reason);
  if (rn && reason[rn - 1] == ')') rn--;
  clean_copy(r->reason, sizeof r->reason, reason, rn);
  return true;
}

static void add_remote_line(const char *p, size_t n, push_refusal *r) {
  if (r->n_lines >= REFUSAL_LINES) return;
  char line[REFUSAL_LINE_MAX + 1];
  clean_copy(line, sizeof line, p, n);
  if (!*line) return;  // the blank a "\r\n" leaves, or padding only
  size_t used = strlen(r->lines);
  snprintf(r->lines + used, sizeof r->lines - used, "%s\n", line);
  r->n_lines++;
}

static void read_lines(const char *text, size_t len, push_refusal *r) {
  static const char remote[] = "remote: ";
  for (const char *p = text; p && p < text + len;) {
    // git ends a server's line at '\r' too (a progress line).
    size_t n = 0;
    while (p + n < text + len && p[n] != '\n' && p[n] != '\r') n++;
    if (n >= sizeof remote - 1 && !memcmp(p, remote, sizeof remote - 1))
      add_remote_line(p + sizeof remote - 1, n - (sizeof remote - 1), r);
    else if (r->n_refs < REFUSAL_REFS && rejected_line(p, n, &r->refs[r->n_refs]))
      r->n_refs++;
    p += n + 1;
  }
}

int parse_push_refusal(const char *out, size_t out_len, const char *err, size_t err_len,
                       push_refusal *r) {
  *r = {};
  read_lines(err, err_len, r);
  read_lines(out, out_len, r);
  if (!r->n_refs) *r = {};
  return r->n_refs ? 0 : -1;
}

void set_refusal_error(const push_refusal *r) {
  char shown[sizeof r->lines + REFUSAL_LINES * 9];
  size_t k = 0;
  shown[0] = '\0';
  for (const char *p = r->lines; *p && k + 1 < sizeof shown;) {
    const char *eol = strchr(p, '\n');
    size_t n = eol ? (size_t)(eol - p) : strlen(p);
    k += (size_t)snprintf(shown + k, sizeof shown - k, "\nremote: %.*s", (int)n, p);
    p += n + (eol ? 1 : 0);
  }
  set_error("The remote refused the push of %s (%s)%s", r->refs[0].ref, r->refs[0].reason, shown);
}

void refusal_json(const push_refusal *r, strbuf *refused, strbuf *lines) {
  for (size_t i = 0; i < r->n_refs; i++) {
    if (refused->len) strbuf_append(refused, ",", 1);
    strbuf_append_str(refused, "{\"ref\":");
    strbuf_append_json_str(refused, r->refs[i].ref);
    strbuf_append_str(refused, ",\"reason\":");
    strbuf_append_json_str(refused, r->refs[i].reason);
    strbuf_append_str(refused, "}");
  }
  for (const char *p = r->lines; *p;) {
    const char *eol = strchr(p, '\n');
    size_t n = eol ? (size_t)(eol - p) : strlen(p);
    if (lines->len) strbuf_append(lines, ",", 1);
    strbuf_append_json_bytes(lines, p, n);
    p += n + (eol ? 1 : 0);
  }
}
