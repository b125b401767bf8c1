// How far the changed-path filters of git's commit-graph are: a host shows
// it while an imported history's filters are completed, a step per call.
#include <stdint.h>

#include "frame/error.h"
#include "git/commit_graph.h"
#include "store/handle.h"

extern "C" WIKIDB_API int wikidb_history_index_progress(wikidb_handle *h) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  uint64_t with = 0, total = 0;
  if (!commit_graph_filter_counts(h->root, &with, &total) || total == 0 || with >= total)
    return 100;
  return (int)(with * 100 / total);
}
