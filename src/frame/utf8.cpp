/*
 * Cuts, encodes and checks UTF-8. utf8_whole uses sequence_length to read lead bytes and drops a
 * trailing sequence that the end of the bytes leaves incomplete. utf8_copy_cut applies that cut
 * when text overflows the buffer. utf8_valid walks a buffer with utf8_sequence_len, which checks
 * one well-formed multi-byte sequence.
 */
#include "frame/utf8.h"


#include <string.h>

// The length of the sequence a lead byte starts (1 for ASCII and for bytes
// that start none).
static size_t sequence_length(unsigned char c) {
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

size_t utf8_whole(const char *text, size_t n) {
  // Look back at most one sequence for the byte that starts the last one.
  for (size_t back = 1; back <= 4 && back <= n; back++) {
    const unsigned char c = (unsigned char)text[n - back];
    if ((c & 0xC0) == 0x80) continue;
    // For text ending E2 82, back 1 hits a continuation byte and back 2 hits lead E2 with length 3
    // > 2, so n - 2 is returned; a whole E2 82 AC gives back 3, not cut.
    return sequence_length(c) > back ? n - back : n;
  }
  // Reached when four continuation bytes end the text, or all n bytes are continuations: nothing
  // is cut.
  return n;
}

size_t utf8_copy_cut(char *out, size_t cap, const char *text, size_t n) {
  if (n > cap - 1) n = utf8_whole(text, cap - 1);
  memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

size_t utf8_encode(uint32_t cp, char b[4]) {
  size_t n;
  if (cp < 0x80) {
    b[0] = (char)cp, n = 1;
  } else if (cp < 0x800) {
    b[0] = (char)(0xc0 | (cp >> 6)), b[1] = (char)(0x80 | (cp & 0x3f)), n = 2;
  } else if (cp < 0x10000) {
    b[0] = (char)(0xe0 | (cp >> 12)), b[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
    b[2] = (char)(0x80 | (cp & 0x3f)), n = 3;
  } else {
    b[0] = (char)(0xf0 | (cp >> 18)), b[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
    b[2] = (char)(0x80 | ((cp >> 6) & 0x3f)), b[3] = (char)(0x80 | (cp & 0x3f)), n = 4;
  }
  return n;
}

size_t utf8_sequence_len(const unsigned char *p, size_t n) {
  const unsigned char c = p[0];
  size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
  if (len == 0 || len > n) return 0;
  for (size_t i = 1; i < len; i++)
    if ((p[i] & 0xc0) != 0x80) return 0;
  // Rejects overlong three- and four-byte forms, surrogates under ED, and F4 sequences past
  // U+10FFFF.
  if ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] > 0x9f) || (c == 0xf0 && p[1] < 0x90) ||
      (c == 0xf4 && p[1] > 0x8f))
    return 0;
  return len;
}

bool utf8_valid(const char *text, size_t n) {
  const unsigned char *p = (const unsigned char *)text;
  for (size_t i = 0; i < n;) {
    // ASCII is taken here because utf8_sequence_len gives 0 for it.
    size_t len = p[i] < 0x80 ? 1 : utf8_sequence_len(p + i, n - i);
    if (!len) return false;
    i += len;
  }
  return true;
}
