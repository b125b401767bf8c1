#include "frame/regex_check.h"

// The C runtime has no POSIX matcher to ask.
bool regex_refused(const char *, size_t, char *, size_t) { return false; }
