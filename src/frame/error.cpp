/*
 * Keeps one process-wide error, a message slot and its code, set by set_error (code found from the
 * format's text in the catalogue) or by set_error_code, and read through the two exported calls.
 * An empty message means no error, so wikidb_error_code then answers WIKIDB_OK whatever
 * s_last_code holds. save_error and restore_error copy the slot as its message bytes followed by
 * the code's int.
 */
#include "frame/error.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "frame/error_catalogue.h"
#include "frame/utf8.h"
#include "wikidb.h"

// The code is stored in the bytes after the message, so those bytes must hold an int.
static_assert(sizeof(int) <= WIKIDB_ERROR_CAP - WIKIDB_ERROR_SLOT, "a saved error keeps its code");

static char s_last_error[WIKIDB_ERROR_SLOT];
static int s_last_code;

static void format_into_slot(const char *format, va_list ap) {
  // vsnprintf always terminates and never writes past the slot; a cut
  // message (long git output) ends before a character it would split.
  int n = vsnprintf(s_last_error, sizeof s_last_error, format, ap);
  // vsnprintf returns the full length the message would need; reaching the slot size means it was
  // cut.
  if (n >= (int)sizeof s_last_error)
    s_last_error[utf8_whole(s_last_error, sizeof s_last_error - 1)] = '\0';
}

void set_error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  format_into_slot(format, ap);
  va_end(ap);
  s_last_code = error_catalogue_code(format);
}

void set_error_code(int code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  format_into_slot(format, ap);
  va_end(ap);
  s_last_code = code;
}

void retag_error(int code) {
  if (s_last_error[0]) s_last_code = code;
}

void clear_error(void) {
  s_last_error[0] = '\0';
  s_last_code = WIKIDB_OK;
}

void save_error(char out[WIKIDB_ERROR_CAP]) {
  memcpy(out, s_last_error, WIKIDB_ERROR_SLOT);
  memcpy(out + WIKIDB_ERROR_SLOT, &s_last_code, sizeof s_last_code);
}

void restore_error(const char saved[WIKIDB_ERROR_CAP]) {
  memcpy(s_last_error, saved, WIKIDB_ERROR_SLOT);
  memcpy(&s_last_code, saved + WIKIDB_ERROR_SLOT, sizeof s_last_code);
}

static unsigned long s_out_of_memory;

void note_out_of_memory(void) { s_out_of_memory++; }

unsigned long out_of_memory_count(void) { return s_out_of_memory; }

extern "C" WIKIDB_API const char *wikidb_last_error(void) { return s_last_error; }

extern "C" WIKIDB_API int wikidb_error_code(void) {
  return s_last_error[0] ? s_last_code : WIKIDB_OK;
}
