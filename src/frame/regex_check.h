// Whether the C library's POSIX regular expressions refuse a pattern: what
// tells a caller's bad pattern from a git that failed, once git has
// refused the search (git compiles its extended patterns with the same
// regcomp where there is one).
#pragma once

#include <stddef.h>

// True when regcomp refuses the extended pattern (len bytes, no NUL) in
// the C.UTF-8 locale git's pattern search runs in, with its reason in why
// (cap bytes). False when it compiles, or where the
// platform has no such matcher (the caller then keeps git's own message).
bool regex_refused(const char *pattern, size_t len, char *why, size_t cap);
