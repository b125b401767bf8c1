// Every message format the library sets with set_error, and its code.
#pragma once

#include <stddef.h>

struct error_entry {
  const char *format;
  int code;
};

// The table, for the tests that compare it with the sources and the header.
const error_entry *error_catalogue(size_t *n);

// The code of a format; WIKIDB_ERR_OTHER for one the table lacks (the
// contract tests fail before such a library ships).
int error_catalogue_code(const char *format);
