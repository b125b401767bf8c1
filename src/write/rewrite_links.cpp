#include "write/rewrite_links.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/grow.h"
#include "frame/strbuf.h"
#include "store/wikilinks.h"

namespace {

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes a destination holds as they are: what a URL path keeps unescaped,
// less what the link reader gives a meaning (':' would read as a scheme,
// '\'' and '"' as a link title, brackets and parentheses as the link's own).
bool keeps(unsigned char c, bool keep_utf8) {
  if (is_alnum(c) || (keep_utf8 && c >= 0x80)) return true;
  return strchr("-._~/!$&*+,;=@", c) != nullptr && c != 0;
}

bool append_encoded(strbuf *out, const char *p, size_t n, bool keep_utf8, bool upper) {
  static const char hex_u[] = "0123456789ABCDEF", hex_l[] = "0123456789abcdef";
  const char *hex = upper ? hex_u : hex_l;
  for (size_t k = 0; k < n; k++) {
    const unsigned char c = static_cast<unsigned char>(p[k]);
    if (keeps(c, keep_utf8)) {
      if (strbuf_append(out, &p[k], 1)) return false;
    } else {
      const char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
      if (strbuf_append(out, esc, 3)) return false;
    }
  }
  return true;
}

const char *last_part(const char *title) {
  const char *s = strrchr(title, '/');
  return s ? s + 1 : title;
}

struct link_list {
  wiki_link *items;
  size_t n, cap;
  bool failed;
};

bool collect(const wiki_link *link, void *ctx) {
  link_list *l = static_cast<link_list *>(ctx);
  if (!grow_array(&l->items, &l->cap, l->n + 1)) {
    l->failed = true;
    return false;
  }
  l->items[l->n++] = *link;
  return true;
}

bool same(const strbuf &a, const char *b) {
  return a.data && strlen(b) == a.len && memcmp(a.data, b, a.len) == 0;
}

// The title after the moves: a move's to when title is its from.
const char *moved_title(const strbuf &title, const title_move *moves, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (same(title, moves[i].from)) return moves[i].to;
  return nullptr;
}

// Whether a wiki link can name title as it is written.
bool wiki_nameable(const char *title) {
  const size_t n = strlen(title);
  if (!n || title[0] == ' ' || title[0] == '\t' || title[n - 1] == ' ' || title[n - 1] == '\t')
    return false;
  return strpbrk(title, "[]|#\n\r") == nullptr;
}

struct rewriter {
  const char *text;
  const char *page, *new_page;
  const title_move *moves;
  size_t n_moves;
  strbuf title, check;
  const char *unnameable;
};

// The replacement of link's target span into repl; false when it stays.
// -1 out of memory, -2 unnameable (in r.unnameable).
int replacement(rewriter &r, const wiki_link &link, strbuf *repl) {
  repl->len = 0;
  if (!link_title(r.text, &link, r.page, &r.title)) return 0;
  for (size_t k = 0; k < r.title.len; k++)
    if (r.title.data[k] == '\\') r.title.data[k] = '/';
  const char *to = moved_title(r.title, r.moves, r.n_moves);
  if (link.kind == LINK_WIKI) {
    if (!to) return 0;
    if (!wiki_nameable(to)) {
      r.unnameable = to;
      return -2;
    }
    return strbuf_append_str(repl, to) ? -1 : 1;
  }
  if (!to && strcmp(r.page, r.new_page) == 0) return 0;
  // The title the link names now, and whether its bytes already name it
  // from where the page will stand.
  const char *target = to ? to : r.title.data;
  if (strcmp(r.page, r.new_page) != 0 && link_title(r.text, &link, r.new_page, &r.check) &&
      strcmp(r.check.data, target) == 0)
    return 0;
  return relative_destination(r.new_page, target, repl) ? 1 : -1;
}

}  // namespace

bool relative_destination(const char *page, const char *title, strbuf *out) {
  const char *slash = strrchr(page, '/');
  const char *f = page, *f_end = slash ? slash : page;
  const char *t = title;
  // Folders shared by page and title are left out.
  while (f < f_end) {
    const char *fs = static_cast<const char *>(memchr(f, '/', (size_t)(f_end - f)));
    const size_t fn = fs ? (size_t)(fs - f) : (size_t)(f_end - f);
    const char *ts = strchr(t, '/');
    if (!ts || (size_t)(ts - t) != fn || memcmp(f, t, fn) != 0) break;
    f += fn + (fs ? 1 : 0);
    t = ts + 1;
  }
  while (f < f_end) {
    if (strbuf_append_str(out, "../")) return false;
    const char *fs = static_cast<const char *>(memchr(f, '/', (size_t)(f_end - f)));
    f = fs ? fs + 1 : f_end;
  }
  return append_encoded(out, t, strlen(t), true, true);
}

size_t link_search_keys(const char *title, strbuf *out) {
  const char *p = last_part(title);
  size_t best_at = 0, best_n = 0;
  for (size_t i = 0; p[i];) {
    size_t n = 0;
    while (is_alnum(static_cast<unsigned char>(p[i + n]))) n++;
    if (n > best_n) {
      best_at = i;
      best_n = n;
    }
    i += n ? n : 1;
  }
  if (best_n) return strbuf_append(out, p + best_at, best_n) || strbuf_append(out, "", 1) ? 0 : 1;
  const bool ok = strbuf_append(out, p, strlen(p) + 1) == 0 &&
                  append_encoded(out, p, strlen(p), false, true) && strbuf_append(out, "", 1) == 0 &&
                  append_encoded(out, p, strlen(p), false, false) && strbuf_append(out, "", 1) == 0;
  return ok ? 3 : 0;
}

int rewrite_links(const char *text, size_t len, const char *page, const char *new_page,
                  const title_move *moves, size_t n_moves, strbuf *out, bool *changed,
                  const char **unnameable) {
  out->len = 0;
  *changed = false;
  link_list links = {};
  for_each_link(text, len, collect, &links);
  rewriter r = {text, page, new_page, moves, n_moves, {}, {}, nullptr};
  strbuf repl = {};
  int rc = links.failed ? REWRITE_NOMEM : REWRITE_OK;
  size_t copied = 0;
  for (size_t i = 0; i < links.n && rc == REWRITE_OK; i++) {
    const wiki_link &link = links.items[i];
    const int got = replacement(r, link, &repl);
    if (got == 0) continue;
    if (got < 0) {
      rc = got == -2 ? REWRITE_UNNAMEABLE : REWRITE_NOMEM;
      break;
    }
    if (strbuf_append(out, text + copied, link.target_at - copied) ||
        strbuf_append(out, repl.data, repl.len)) {
      rc = REWRITE_NOMEM;
      break;
    }
    copied = link.target_at + link.target_len;
    *changed = true;
  }
  if (rc == REWRITE_OK && strbuf_append(out, text + copied, len - copied)) rc = REWRITE_NOMEM;
  // An empty text has no buffer yet; callers read out->data.
  if (rc == REWRITE_OK && !out->data && strbuf_append(out, "", 0)) rc = REWRITE_NOMEM;
  if (rc == REWRITE_UNNAMEABLE) *unnameable = r.unnameable;
  free(links.items);
  strbuf_release(&repl);
  strbuf_release(&r.title);
  strbuf_release(&r.check);
  return rc;
}
