/*
 * Exposes the build's version text and number through the library's C interface.
 */
#include "wikidb.h"

static const char s_version[] = WIKIDB_VERSION_TEXT;

extern "C" WIKIDB_API const char *wikidb_version(void) { return s_version; }

extern "C" WIKIDB_API int wikidb_version_number(void) { return WIKIDB_VERSION_NUMBER; }
