// Finding links in a page's text: a line scanner that knows just enough
// Markdown (fences, code spans, escapes) not to see links where a reader
// sees code.
#include "store/wikilinks.h"

#include <string.h>

#include "store/paths.h"

namespace {

struct scan {
  const char *text;
  size_t len;
  link_fn each;
  void *ctx;
  bool stopped;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t line_end(const scan &s, size_t at) {
  const void *nl = memchr(s.text + at, '\n', s.len - at);
  return nl ? static_cast<size_t>(static_cast<const char *>(nl) - s.text) : s.len;
}

size_t run_of(const scan &s, size_t at, size_t end, char c) {
  size_t n = 0;
  while (at + n < end && s.text[at + n] == c) n++;
  return n;
}

// A fence line: at most three spaces, then three or more '`' or '~'. Its
// character and length go to *c and *n.
bool fence_at(const scan &s, size_t at, size_t end, char *c, size_t *n) {
  size_t i = at;
  while (i < end && i - at < 3 && s.text[i] == ' ') i++;
  if (i >= end || (s.text[i] != '`' && s.text[i] != '~')) return false;
  *c = s.text[i];
  *n = run_of(s, i, end, *c);
  return *n >= 3;
}

bool emit(scan &s, size_t at, size_t len, size_t t_at, size_t t_len, link_kind kind) {
  const wiki_link link = {at, len, t_at, t_len, kind};
  if (!s.each(&link, s.ctx)) s.stopped = true;
  return true;
}

// "[[...]]" at i, within the line ending at end. The position after it, or
// i when there is no wiki link here.
size_t wiki_link_at(scan &s, size_t i, size_t end) {
  size_t j = i + 2, target_end = 0;
  for (; j + 1 < end; j++) {
    const char c = s.text[j];
    if (c == ']' && s.text[j + 1] == ']') break;
    if (c == '[' || c == ']') return i;
    if ((c == '|' || c == '#') && !target_end) target_end = j;
  }
  if (j + 1 >= end) return i;
  if (!target_end) target_end = j;
  size_t t = i + 2;
  while (t < target_end && is_blank(s.text[t])) t++;
  size_t te = target_end;
  while (te > t && is_blank(s.text[te - 1])) te--;
  if (te > t) emit(s, i, j + 2 - i, t, te - t, LINK_WIKI);
  return j + 2;
}

// The ']' closing the '[' at i on this line (nested brackets and escapes
// kept), or end.
size_t label_end(const scan &s, size_t i, size_t end) {
  int depth = 0;
  for (size_t j = i; j < end; j++) {
    const char c = s.text[j];
    if (c == '\\') {
      j++;
    } else if (c == '[') {
      depth++;
    } else if (c == ']' && --depth == 0) {
      return j;
    }
  }
  return end;
}

bool has_scheme(const char *p, size_t n) {
  if (!n || !((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) return false;
  for (size_t k = 1; k < n; k++) {
    const char c = p[k];
    if (c == ':') return true;
    const bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return false;
}

// "(DEST)" or "(DEST "TITLE")" at open: the position after ')' and DEST's
// span, or 0 when it is not a link destination.
size_t destination(const scan &s, size_t open, size_t end, size_t *d_at, size_t *d_len) {
  size_t j = open + 1;
  while (j < end && is_blank(s.text[j])) j++;
  const bool angled = j < end && s.text[j] == '<';
  *d_at = j + angled;
  j = *d_at;
  while (j < end && (angled ? s.text[j] != '>' : !is_blank(s.text[j]) && s.text[j] != ')')) j++;
  *d_len = j - *d_at;
  if (angled) {
    if (j >= end) return 0;
    j++;
  }
  while (j < end && is_blank(s.text[j])) j++;
  if (j < end && (s.text[j] == '"' || s.text[j] == '\'')) {
    const char q = s.text[j];
    for (j++; j < end && s.text[j] != q; j++) {}
    if (j >= end) return 0;
    for (j++; j < end && is_blank(s.text[j]); j++) {}
  }
  return j < end && s.text[j] == ')' ? j + 1 : 0;
}

// "[LABEL](DEST)" at i (or "![...](...)" when image). The position after
// it, or i when there is none.
size_t markdown_link_at(scan &s, size_t i, size_t end, bool image) {
  const size_t close = label_end(s, i, end);
  if (close + 1 >= end || s.text[close + 1] != '(') return i;
  size_t d_at = 0, d_len = 0;
  const size_t after = destination(s, close + 1, end, &d_at, &d_len);
  if (!after) return i;
  size_t path_len = 0;
  while (path_len < d_len && s.text[d_at + path_len] != '#' && s.text[d_at + path_len] != '?')
    path_len++;
  const char *p = s.text + d_at;
  const bool relative = path_len && p[0] != '/' && !has_scheme(p, d_len);
  if (!image && relative) emit(s, i, after - i, d_at, path_len, LINK_MARKDOWN);
  return after;
}

// The links of one line outside fences.
void scan_line(scan &s, size_t i, size_t end) {
  while (i < end && !s.stopped) {
    const char c = s.text[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '`') {
      const size_t n = run_of(s, i, end, '`');
      size_t j = i + n;
      while (j < end && run_of(s, j, end, '`') != n) j += s.text[j] == '`' ? run_of(s, j, end, '`') : 1;
      i = j < end ? j + n : i + n;
    } else if (c == '[' && i + 1 < end && s.text[i + 1] == '[') {
      size_t next = wiki_link_at(s, i, end);
      if (next == i) next = markdown_link_at(s, i, end, false);
      i = next != i ? next : i + 1;
    } else if (c == '[' || (c == '!' && i + 1 < end && s.text[i + 1] == '[')) {
      const bool image = c == '!';
      const size_t at = i + image;
      const size_t next = markdown_link_at(s, at, end, image);
      i = next != at ? next : at + 1;
    } else {
      i++;
    }
  }
}

}  // namespace

void for_each_link(const char *text, size_t len, link_fn each, void *ctx) {
  scan s = {text, len, each, ctx, false};
  char fence = 0;
  size_t fence_len = 0;
  for (size_t at = 0; at < len && !s.stopped;) {
    const size_t end = line_end(s, at);
    char c = 0;
    size_t n = 0;
    if (fence_at(s, at, end, &c, &n)) {
      if (!fence) {
        fence = c;
        fence_len = n;
      } else if (c == fence && n >= fence_len) {
        fence = 0;
      }
    } else if (!fence) {
      scan_line(s, at, end);
    }
    at = end + 1;
  }
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// DEST's path percent-decoded into out; false on a bad escape or a NUL.
bool percent_decode(const char *p, size_t n, strbuf *out) {
  for (size_t k = 0; k < n; k++) {
    char c = p[k];
    if (c == '%') {
      const int hi = k + 2 < n ? hex_value(p[k + 1]) : -1;
      const int lo = hi >= 0 ? hex_value(p[k + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      k += 2;
    }
    if (c == 0 || strbuf_append(out, &c, 1)) return false;
  }
  return true;
}

// Appends segment seg (n bytes) to the path in out, "." and ".." as in a
// URL. False when ".." climbs above the pages or memory ran out.
bool push_segment(strbuf *out, const char *seg, size_t n) {
  if (n == 1 && seg[0] == '.') return true;
  if (n == 2 && seg[0] == '.' && seg[1] == '.') {
    if (!out->len) return false;
    while (out->len && out->data[out->len - 1] != '/') out->len--;
    if (out->len) out->len--;
    out->data[out->len] = 0;
    return true;
  }
  if (out->len && strbuf_append(out, "/", 1)) return false;
  return strbuf_append(out, seg, n) == 0;
}

// The folder of from, then each segment of path, resolved into out.
bool resolve(const char *from, const char *path, size_t n, strbuf *out) {
  const char *slash = from ? strrchr(from, '/') : nullptr;
  if (slash && strbuf_append(out, from, static_cast<size_t>(slash - from))) return false;
  size_t k = 0;
  while (k <= n) {
    size_t e = k;
    while (e < n && path[e] != '/') e++;
    if (e == k && e < n) return false;  // "a//b": no empty folder names
    if (e > k && !push_segment(out, path + k, e - k)) return false;
    if (e == n && e == k && n) return false;  // "Folder/": a folder, not a page
    k = e + 1;
  }
  return true;
}

bool fail(strbuf *out) {
  out->len = 0;
  if (out->data) out->data[0] = 0;
  return false;
}

}  // namespace

bool link_title(const char *text, const wiki_link *link, const char *from, strbuf *out) {
  out->len = 0;
  if (out->data) out->data[0] = 0;
  const char *t = text + link->target_at;
  if (link->kind == LINK_WIKI) {
    if (strbuf_append(out, t, link->target_len)) return fail(out);
  } else {
    strbuf path = {nullptr, 0, 0};
    const bool ok = percent_decode(t, link->target_len, &path) &&
                    resolve(from, path.data ? path.data : "", path.len, out);
    strbuf_release(&path);
    if (!ok) return fail(out);
  }
  if (!out->data || memchr(out->data, 0, out->len) || !title_is_safe(out->data)) return fail(out);
  return true;
}
