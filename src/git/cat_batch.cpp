#include "git/cat_batch.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/spawn.h"

int g_cat_batch_wait_ms = 5000;
unsigned long g_cat_batch_starts;

struct cat_batch {
  spawn_session *session;
  strbuf got;  // what the helper printed of the answer so far
};

long cat_batch_pid(const cat_batch *b) { return b ? spawn_session_pid(b->session) : 0; }

void cat_batch_end(cat_batch **b) {
  if (!*b) return;
  spawn_session_end((*b)->session);
  strbuf_release(&(*b)->got);
  free(*b);
  *b = nullptr;
}

static cat_batch *start(const char *root) {
  cat_batch *b = static_cast<cat_batch *>(calloc(1, sizeof *b));
  if (!b) return nullptr;
  static const char *const args[] = {"cat-file", "--batch", nullptr};
  unsigned long error = 0;
  b->session = spawn_session_start(root, args, &error);
  if (!b->session) {
    free(b);
    return nullptr;
  }
  g_cat_batch_starts++;
  return b;
}

// Reads until the answer holds want bytes; false when the helper ended,
// went silent for the bound, or memory ran out.
static bool read_until(cat_batch *b, size_t want) {
  const unsigned long oom = out_of_memory_count();
  char chunk[65536];
  while (b->got.len < want) {
    const long n = spawn_session_read(b->session, chunk, sizeof chunk, g_cat_batch_wait_ms);
    if (n <= 0 || strbuf_append(&b->got, chunk, (size_t)n) != 0 || out_of_memory_count() != oom)
      return false;
  }
  return true;
}

// Reads until the answer holds a whole first line; its length (without the
// line feed), or -1.
static long header_line(cat_batch *b) {
  for (;;) {
    const char *lf = b->got.len ? static_cast<const char *>(memchr(b->got.data, '\n', b->got.len)) : nullptr;
    if (lf) return (long)(lf - b->got.data);
    if (b->got.len > 4096 || !read_until(b, b->got.len + 1)) return -1;
  }
}

// One question: 1 a blob (its bytes taken), 0 an answer that is no blob
// (the helper still sound), -1 the helper is of no more use.
static int ask(cat_batch *b, const char *name, char **out, size_t *len) {
  b->got.len = 0;
  const size_t n = strlen(name);
  strbuf line = {};
  strbuf_append(&line, name, n);
  strbuf_append(&line, "\n", 1);
  const bool sent = line.data && spawn_session_write(b->session, line.data, line.len, g_cat_batch_wait_ms);
  strbuf_release(&line);
  if (!sent) return -1;
  const long head = header_line(b);
  if (head < 0) return -1;
  // "NAME missing" / "NAME ambiguous" (no contents), or "HASH TYPE SIZE".
  const char *h = b->got.data;
  if ((size_t)head > n && h[n] == ' ' && memcmp(h, name, n) == 0) {
    const char *word = h + n + 1;
    const size_t wl = (size_t)head - n - 1;
    if ((wl == 7 && !memcmp(word, "missing", 7)) || (wl == 9 && !memcmp(word, "ambiguous", 9))) return 0;
  }
  const char *sp1 = static_cast<const char *>(memchr(h, ' ', (size_t)head));
  const char *sp2 = sp1 ? static_cast<const char *>(memchr(sp1 + 1, ' ', (size_t)(h + head - sp1 - 1))) : nullptr;
  if (!sp2) return -1;
  char *end = nullptr;
  const unsigned long long size = strtoull(sp2 + 1, &end, 10);
  if (end != h + head || size > (unsigned long long)(SIZE_MAX / 2)) return -1;
  const bool blob = sp2 - sp1 - 1 == 4 && memcmp(sp1 + 1, "blob", 4) == 0;
  const size_t body = (size_t)head + 1, total = body + (size_t)size + 1;
  // (The reads may move the answer's bytes: nothing above is used below.)
  if (!read_until(b, total) || b->got.data[total - 1] != '\n') return -1;
  if (b->got.len != total) return -1;  // more than one answer: out of step
  if (!blob) return 0;
  char *bytes = static_cast<char *>(malloc((size_t)size + 1));
  if (!bytes) {
    note_out_of_memory();
    return -1;
  }
  memcpy(bytes, b->got.data + body, (size_t)size);
  bytes[size] = '\0';
  *out = bytes;
  *len = (size_t)size;
  return 1;
}

int cat_batch_blob(cat_batch **b, const char *root, const char *name, char **out, size_t *len) {
  // A name is a line of the helper's input: one that holds a line break
  // (or is empty) is git's to read.
  if (!*name || strpbrk(name, "\r\n")) return 0;
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!*b) *b = start(root);
    if (!*b) return 0;
    const int r = ask(*b, name, out, len);
    if (r >= 0) {
      // A big answer is not kept between reads.
      if ((*b)->got.cap > (1u << 20)) strbuf_release(&(*b)->got);
      return r;
    }
    // Dead, hung or out of step: ended, and started again once.
    cat_batch_end(b);
  }
  return 0;
}
