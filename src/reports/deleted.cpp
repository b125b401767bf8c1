// Pages that existed and do not now.
#include <stdlib.h>
#include <string.h>

#include "frame/grow.h"
#include "frame/error.h"
#include "git/invocations.h"
#include "reports/json.h"
#include "reports/parse_log.h"
#include "reports/reads.h"

// Whether the sorted list of present paths holds path (binary search).
static bool present(const span *paths, size_t n, span path) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    size_t k = paths[mid].n < path.n ? paths[mid].n : path.n;
    int c = memcmp(paths[mid].p, path.p, k);
    if (c == 0) c = paths[mid].n < path.n ? -1 : paths[mid].n > path.n ? 1 : 0;
    if (c == 0) return true;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return false;
}

static int compare_spans(const void *x, const void *y);

namespace {

// One removal of a page file the walk saw, in the walk's order (newest
// first).
struct removal {
  span path;
  size_t order;
  const log_record *rec;
};

int by_path_then_order(const void *x, const void *y) {
  const removal *a = static_cast<const removal *>(x), *b = static_cast<const removal *>(y);
  const int c = compare_spans(&a->path, &b->path);
  return c ? c : a->order < b->order ? -1 : a->order > b->order;
}

int by_order(const void *x, const void *y) {
  const removal *a = static_cast<const removal *>(x), *b = static_cast<const removal *>(y);
  return a->order < b->order ? -1 : a->order > b->order;
}

// Whether HEAD holds a redirect record for the page at path
// ("pages/T.wiki" -> "meta/redirects/T.wiki"): it was renamed away.
bool redirected(const span *now, size_t n_now, span path, strbuf *scratch) {
  scratch->len = 0;
  if (path.n < 6 || strbuf_append_str(scratch, "meta/redirects/") ||
      strbuf_append(scratch, path.p + 6, path.n - 6))
    return false;
  return present(now, n_now, span{scratch->data, scratch->len});
}

// The newest removal of each path HEAD lacks, in the walk's order: sorted
// by path once instead of comparing each with every other (the list of a
// long history holds thousands).
size_t newest_removals(const log_records &recs, const span *now, size_t n_now, removal **out) {
  removal *all = nullptr;
  size_t n = 0, cap = 0;
  for (size_t i = 0; i < recs.n; i++) {
    const log_record &r = recs.recs[i];
    for (size_t c = 0; c < r.n_changes; c++) {
      const log_change &ch = recs.changes[r.first_change + c];
      if (ch.status != 'D' || present(now, n_now, ch.path)) continue;
      if (!grow_array(&all, &cap, n + 1, 256)) {
        free(all);
        *out = nullptr;
        return 0;
      }
      all[n] = {ch.path, n, &r};
      n++;
    }
  }
  if (n) qsort(all, n, sizeof *all, by_path_then_order);
  size_t kept = 0;
  for (size_t i = 0; i < n; i++)
    if (!kept || compare_spans(&all[kept - 1].path, &all[i].path) != 0) all[kept++] = all[i];
  if (kept) qsort(all, kept, sizeof *all, by_order);
  *out = all;
  return kept;
}

}  // namespace

void deleted_json(const log_records &recs, const span *now, size_t n_now, strbuf *out) {
  removal *removals = nullptr;
  const size_t n = newest_removals(recs, now, n_now, &removals);
  strbuf scratch = {}, to = {}, record = {};
  strbuf_append_str(out, "[");
  bool first = true;
  for (size_t i = 0; i < n; i++) {
    const log_record &r = *removals[i].rec;
    const span path = removals[i].path;
    span name;
    if (!page_name_of(path, &scratch, &name)) continue;
    // A page renamed away is no page to restore: its text lives on under
    // the new title (the rename trailer, or a redirect record at HEAD).
    if (find_rename_from(r.body, name, &to) || redirected(now, n_now, path, &record)) continue;
    // The first parent held the page's last text.
    span parent = r.parents;
    const char *sp = static_cast<const char *>(memchr(parent.p, ' ', parent.n));
    if (sp) parent.n = (size_t)(sp - parent.p);
    if (!first) strbuf_append_str(out, ",");
    first = false;
    // The deleting commit with the members every commit entry has, then
    // the page's own.
    append_entry_head(out, r);
    strbuf_append_str(out, ",\"page\":");
    strbuf_append_json_bytes(out, name.p, name.n);
    strbuf_append_str(out, ",\"deleted_in\":");
    strbuf_append_json_bytes(out, r.hash.p, r.hash.n);
    strbuf_append_str(out, ",\"restore_from\":");
    strbuf_append_json_bytes(out, parent.p, parent.n);
    strbuf_append_str(out, "}");
  }
  strbuf_append_str(out, "]");
  free(removals);
  strbuf_release(&scratch);
  strbuf_release(&to);
  strbuf_release(&record);
}

static int compare_spans(const void *x, const void *y) {
  const span *a = static_cast<const span *>(x), *b = static_cast<const span *>(y);
  size_t k = a->n < b->n ? a->n : b->n;
  int c = memcmp(a->p, b->p, k);
  return c ? c : a->n < b->n ? -1 : a->n > b->n ? 1 : 0;
}

extern "C" WIKIDB_API const char *wikidb_deleted_pages_json(wikidb_handle *h) {
  clear_error();
  const unsigned long out_of_memory = out_of_memory_count();
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  char tip[65];
  if (!head_commit(h->root, tip)) return nullptr;
  strbuf json = {};
  if (!tip[0]) {
    strbuf_append_str(&json, "[]");
    return read_finish(&h->deleted_buf, &json, out_of_memory);
  }
  git_output tree, log;
  if (git_ls_tree_pages_redirects(h->root, tip, &tree) != 0) {
    git_output_release(&tree);
    return nullptr;
  }
  if (git_log_deletions(h->root, tip, &log) != 0) {
    git_output_release(&tree);
    git_output_release(&log);
    return nullptr;
  }
  size_t n_now = 0, cap = 0;
  span *now = nullptr;
  const char *p = tree.out, *end = tree.out + tree.out_len;
  span f;
  while (next_z_field(&p, end, &f)) {
    if (!grow_array(&now, &cap, n_now + 1, 256)) break;
    now[n_now++] = f;
  }
  if (n_now) qsort(now, n_now, sizeof *now, compare_spans);
  log_records recs = {};
  if (parse_log_z(log.out, log.out_len, &recs)) deleted_json(recs, now, n_now, &json);
  log_records_release(&recs);
  free(now);
  git_output_release(&tree);
  git_output_release(&log);
  return read_finish(&h->deleted_buf, &json, out_of_memory);
}
