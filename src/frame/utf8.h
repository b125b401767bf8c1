// Cutting text without splitting a UTF-8 character.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The length of text[0, n) less a UTF-8 sequence that the end of those n
// bytes cut short. Valid UTF-8 cut anywhere and then passed through here
// stays valid; bytes that are not UTF-8 are left as they are.
size_t utf8_whole(const char *text, size_t n);

// Copies at most cap - 1 bytes of text[0, n) into out, never the first part
// of a character, and terminates it. Returns the length copied.
size_t utf8_copy_cut(char *out, size_t cap, const char *text, size_t n);

// Writes code point cp (at most 0x10FFFF) as UTF-8 into b; returns the
// bytes written, 1 to 4. (utf8_append, in frame/strbuf.h, appends one to a
// strbuf: kept there so this file needs nothing of the frame.)
size_t utf8_encode(uint32_t cp, char b[4]);

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts text[0, n) (no overlong form, surrogate or code point above
// U+10FFFF), or 0 when none starts there (ASCII included).
size_t utf8_sequence_len(const unsigned char *text, size_t n);

// Whether text[0, n) is well-formed UTF-8.
bool utf8_valid(const char *text, size_t n);
