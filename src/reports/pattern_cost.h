// What a caller's regular expression would cost git's matcher, estimated
// before git sees it. A plain function, unit-tested and fuzzed.
#pragma once

#include <stddef.h>

// The bounds a search pattern must keep: its length in bytes, and its
// elements counted as often as counted repetitions copy them (glibc compiles
// x{1,100} into a hundred copies of x, and the copies of a copy multiply).
enum { PATTERN_MAX_BYTES = 1000, PATTERN_MAX_COST = 2000 };

// The estimated element count of the POSIX extended regular expression
// pattern[0..len), or cap + 1 once it passes cap (it stops counting there);
// a nesting of groups deeper than 64 also counts as past the cap.
size_t pattern_cost(const char *pattern, size_t len, size_t cap);
