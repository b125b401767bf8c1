// The process-wide error slot every exported call reports through.
#pragma once

#include <stddef.h>

// The slot holds 2047 bytes of message and its terminator; a saved error
// (save_error) holds the slot and the message's code behind it.
enum { WIKIDB_ERROR_SLOT = 2048, WIKIDB_ERROR_CAP = WIKIDB_ERROR_SLOT + 4 };

// GCC and clang check the arguments of printf-style calls; other
// compilers do without.
#if defined(__GNUC__)
#define WIKIDB_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define WIKIDB_PRINTF_LIKE(fmt, args)
#endif

// printf-style into the slot, cut to fit. The message's code (a WIKIDB_ERR_*
// of wikidb.h) is the one the catalogue (frame/error_catalogue.cpp) gives
// its format: every format passed here must be listed there, which the
// contract tests check.
void set_error(const char *format, ...) WIKIDB_PRINTF_LIKE(1, 2);

// The same with the code given, for a format whose meaning depends on where
// it is set (git's text passed on, a failure the caller has classified).
void set_error_code(int code, const char *format, ...) WIKIDB_PRINTF_LIKE(2, 3);

// Keeps the message and changes its code: for a failure of git whose
// meaning the library established by itself (a revision git could not
// resolve is a missing one), without reading git's localized words.
void retag_error(int code);

// Empties the slot: the first thing every exported operation does.
void clear_error(void);

// Copy out and put back the slot, for code that runs a helper git command
// whose failure must not replace the message the caller already holds.
void save_error(char out[WIKIDB_ERROR_CAP]);
void restore_error(const char saved[WIKIDB_ERROR_CAP]);

// Every allocation the library could not make is counted here. An operation
// that reads the count before and after its work knows whether its result
// may be missing a part: it then gives its failure value instead.
void note_out_of_memory(void);
unsigned long out_of_memory_count(void);
