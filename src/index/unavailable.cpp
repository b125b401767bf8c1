// The index's exported functions where the library was built without
// SQLite and libyaml (the Windows cross-build): each fails the same way.
#include <stddef.h>

#include "frame/error.h"
#include "wikidb.h"

// Clears any earlier message and sets the one text that every stub reports alongside its null
// result.
static const char *unavailable(void) {
  clear_error();
  set_error("Index not built into this library");
  return nullptr;
}

// The parameters are unnamed because no stub reads them. Each stub returns null through
// unavailable, whatever it is given.
extern "C" WIKIDB_API const char *wikidb_links_json(wikidb_handle *, const char *) {
  return unavailable();
}
extern "C" WIKIDB_API const char *wikidb_backlinks_json(wikidb_handle *, const char *) {
  return unavailable();
}
extern "C" WIKIDB_API const char *wikidb_wanted_json(wikidb_handle *, int, const char *) {
  return unavailable();
}
extern "C" WIKIDB_API const char *wikidb_orphans_json(wikidb_handle *, int, const char *) {
  return unavailable();
}
// The title lookup, which returns plain text rather than JSON, fails the same way.
extern "C" WIKIDB_API const char *wikidb_resolve_title(wikidb_handle *, const char *) {
  return unavailable();
}
extern "C" WIKIDB_API const char *wikidb_pages_json(wikidb_handle *, const char *, const char *,
                                                   const char *, int, const char *) {
  return unavailable();
}
extern "C" WIKIDB_API const char *wikidb_ranked_search_json(wikidb_handle *, const char *, int,
                                                           const char *) {
  return unavailable();
}
