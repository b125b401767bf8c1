#include "index/build.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/grow.h"
#include "git/invocations.h"
#include "index/db.h"
#include "index/fill.h"
#include "reports/parse_log.h"

namespace {

// A text to read: its title (an offset into the titles), object and size.
struct blob_job {
  size_t title;
  char blob[72];
  long long size;
  bool page;
};

struct job_list {
  blob_job *jobs = nullptr;
  size_t n = 0, cap = 0;
  strbuf titles = {};
  ~job_list() {
    free(jobs);
    strbuf_release(&titles);
  }
};

}  // namespace

static bool add_job(job_list *l, const strbuf &title, const char *blob, size_t blob_n,
                    long long size, bool page) {
  if (blob_n >= sizeof l->jobs->blob || !grow_array(&l->jobs, &l->cap, l->n + 1, 256)) return false;
  blob_job &j = l->jobs[l->n];
  j.title = l->titles.len;
  memcpy(j.blob, blob, blob_n);
  j.blob[blob_n] = '\0';
  j.size = size;
  j.page = page;
  if (strbuf_append(&l->titles, title.data, title.len + 1) != 0) return false;
  l->n++;
  return true;
}

// "HASH TYPE SIZE\n" BYTES "\n" for each job of [from, to), in order.
static bool fill_batch(index_fill *f, const job_list &l, size_t from, size_t to, const git_output &out) {
  const char *p = out.out, *end = out.out + out.out_len;
  for (size_t i = from; i < to; i++) {
    const blob_job &j = l.jobs[i];
    const char *nl = p < end ? static_cast<const char *>(memchr(p, '\n', (size_t)(end - p))) : nullptr;
    const size_t hn = strlen(j.blob);
    if (!nl || (size_t)(nl - p) < hn + 6 || memcmp(p, j.blob, hn) != 0 || memcmp(p + hn, " blob ", 6) != 0)
      break;
    const long long size = strtoll(p + hn + 6, nullptr, 10);
    if (size < 0 || size > end - nl - 1) break;
    const char *text = nl + 1;
    const char *title = l.titles.data + j.title;
    bool ok = j.page ? fill_page(f, {title, j.blob, size, text, (size_t)size})
                     : fill_redirect(f, title, text, (size_t)size);
    if (!ok) return false;
    p = text + size + 1;
    if (i + 1 == to) return true;
  }
  set_error("Unexpected output from git cat-file");
  return false;
}

// Reads and fills the jobs in batches bounded in count and bytes.
static bool fill_jobs(const char *root, index_fill *f, const job_list &l) {
  for (size_t from = 0; from < l.n;) {
    size_t to = from;
    long long bytes = 0;
    strbuf input = {};
    while (to < l.n && to - from < INDEX_BATCH_OBJECTS &&
           (to == from || bytes + l.jobs[to].size <= INDEX_BATCH_BYTES)) {
      bytes += l.jobs[to].size;
      strbuf_append(&input, l.jobs[to].blob, strlen(l.jobs[to].blob) + 1);
      to++;
    }
    git_output out;
    bool ok = input.data && git_cat_file_batch(root, input.data, input.len, &out) == 0;
    if (!input.data) set_error("Out of memory");
    ok = ok && fill_batch(f, l, from, to, out);
    if (input.data) git_output_release(&out);
    strbuf_release(&input);
    if (!ok) return false;
    from = to;
  }
  return true;
}

// Records each page's newest change in the log's records (only where none
// is set).
static bool apply_last_changes(index_fill *f, const log_records &recs) {
  strbuf title = {};
  bool ok = true;
  for (size_t i = 0; ok && i < recs.n; i++) {
    const log_record &r = recs.recs[i];
    const last_change c = {r.hash.p, r.author.p, r.email.p, r.date.p, r.subject.p,
                           r.hash.n, r.author.n, r.email.n, r.date.n, r.subject.n,
                           strtoll(r.time.p, nullptr, 10)};
    for (size_t k = 0; ok && k < r.n_changes; k++) {
      const log_change &ch = recs.changes[r.first_change + k];
      bool page = false;
      if (ch.status == 'D' || !indexed_title(ch.path.p, ch.path.n, &title, &page) || !page) continue;
      ok = fill_last_change(f, title.data, title.len, c);
    }
  }
  strbuf_release(&title);
  return ok;
}

static bool fill_last_changes(const char *root, index_fill *f, const char *commit, const char *since) {
  git_output out;
  if (git_log_last_changes(root, commit, since, &out) != 0) {
    git_output_release(&out);
    return false;
  }
  log_records recs = {};
  bool ok = parse_log_z(out.out, out.out_len, &recs);
  if (!ok) set_error("Out of memory");
  ok = ok && apply_last_changes(f, recs);
  log_records_release(&recs);
  git_output_release(&out);
  return ok;
}

// A regular file's mode: a link or submodule at a page's path is no page.
static bool regular(const char *mode, size_t n) {
  return (n == 6 && (memcmp(mode, "100644", 6) == 0 || memcmp(mode, "100755", 6) == 0));
}

// "MODE TYPE HASH SIZE\tPATH" records of ls-tree -l into jobs.
static bool tree_jobs(const git_output &out, job_list *l) {
  const char *p = out.out, *end = out.out + out.out_len;
  strbuf title = {};
  bool ok = true;
  span rec;
  while (ok && next_z_field(&p, end, &rec)) {
    const char *tab = static_cast<const char *>(memchr(rec.p, '\t', rec.n));
    const char *sp1 = static_cast<const char *>(memchr(rec.p, ' ', rec.n));
    if (!tab || !sp1 || tab - rec.p < 50) {
      set_error("Unexpected output from git ls-tree");
      ok = false;
      break;
    }
    const char *hash = static_cast<const char *>(memchr(sp1 + 1, ' ', (size_t)(tab - sp1 - 1)));
    const char *hash_end = hash ? static_cast<const char *>(memchr(hash + 1, ' ', (size_t)(tab - hash - 1))) : nullptr;
    bool page = false;
    const char *path = tab + 1;
    const size_t path_n = (size_t)(rec.p + rec.n - path);
    if (!hash_end || !regular(rec.p, (size_t)(sp1 - rec.p)) ||
        !indexed_title(path, path_n, &title, &page))
      continue;
    ok = add_job(l, title, hash + 1, (size_t)(hash_end - hash - 1), strtoll(hash_end + 1, nullptr, 10), page);
    if (!ok) set_error("Out of memory");
  }
  strbuf_release(&title);
  return ok;
}

bool index_rebuild(const char *root, sqlite3 *db, const char *commit) {
  if (!db_exec(db, "DELETE FROM pages; DELETE FROM links; DELETE FROM redirects;"
                   "DELETE FROM aliases; DELETE FROM tags; DELETE FROM fts;"))
    return false;
  if (!*commit) return true;
  git_output out;
  if (git_ls_tree_indexed(root, commit, &out) != 0) {
    git_output_release(&out);
    return false;
  }
  job_list jobs;
  bool ok = tree_jobs(out, &jobs);
  git_output_release(&out);
  index_fill f;
  if (!ok || !fill_begin(db, &f)) return false;
  ok = fill_jobs(root, &f, jobs) && fill_last_changes(root, &f, commit, nullptr);
  fill_end(&f);
  return ok;
}

// One raw change ":OLDMODE NEWMODE OLD NEW STATUS" and its path: the old
// rows go, the new text is queued. -1 on output that cannot be read.
static int take_change(index_fill *f, span head, span path, job_list *l, strbuf *title) {
  if (head.n < 2 || head.p[0] != ':') return -1;
  const char *f1 = static_cast<const char *>(memchr(head.p, ' ', head.n));
  const char *f2 = f1 ? static_cast<const char *>(memchr(f1 + 1, ' ', (size_t)(head.p + head.n - f1 - 1))) : nullptr;
  const char *f3 = f2 ? static_cast<const char *>(memchr(f2 + 1, ' ', (size_t)(head.p + head.n - f2 - 1))) : nullptr;
  const char *f4 = f3 ? static_cast<const char *>(memchr(f3 + 1, ' ', (size_t)(head.p + head.n - f3 - 1))) : nullptr;
  if (!f4) return -1;
  bool page = false;
  if (!indexed_title(path.p, path.n, title, &page)) return 0;
  if (!(page ? drop_page(f, title->data) : drop_redirect(f, title->data))) return -2;
  if (f4[1] == 'D' || !regular(f1 + 1, (size_t)(f2 - f1 - 1))) return 0;
  // Sizes are not in diff-tree's output: the batch bound counts objects only.
  return add_job(l, *title, f3 + 1, (size_t)(f4 - f3 - 1), 0, page) ? 0 : -3;
}

// Whether a page has no last change recorded.
static bool unchanged_left(sqlite3 *db) {
  sqlite3_stmt *st = db_prepare(db, "SELECT 1 FROM pages WHERE hash IS NULL LIMIT 1");
  const bool left = st && sqlite3_step(st) == SQLITE_ROW;
  sqlite3_finalize(st);
  return left;
}

// The new mode of a raw change ":MODE MODE OLD NEW S" (OLD as long as NEW,
// whose place the parser gives); null when the record is not shaped so.
static const char *new_mode(const char *text, const log_change &c) {
  if (!c.blob.p || (size_t)(c.blob.p - text) < c.blob.n + 16) return nullptr;
  const char *head = c.blob.p - c.blob.n - 16;
  const bool shaped = head[0] == ':' && head[7] == ' ' && head[14] == ' ' && c.blob.p[-1] == ' ';
  return shaped ? head + 8 : nullptr;
}

static bool same_path(const log_change &a, const log_change &b) {
  return a.path.n == b.path.n && memcmp(a.path.p, b.path.p, a.path.n) == 0;
}

// By path, and for one path newest first (the log's order, which is the
// order of the changes array).
static int by_path_newest_first(const void *x, const void *y) {
  const log_change *a = *static_cast<const log_change *const *>(x);
  const log_change *b = *static_cast<const log_change *const *>(y);
  const int c = memcmp(a->path.p, b->path.p, a->path.n < b->path.n ? a->path.n : b->path.n);
  if (c || a->path.n != b->path.n) return c ? c : a->path.n < b->path.n ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Each indexed path's newest change: old rows dropped, the text it has at
// the tip queued. 0 done; 1 more paths than a catch-up takes; -1 failed.
static int take_newest(index_fill *f, const char *text, const log_records &recs, job_list *jobs) {
  const log_change **order =
      static_cast<const log_change **>(calloc(recs.n_changes + 1, sizeof *order));
  if (!order) return (set_error("Out of memory"), -1);
  for (size_t i = 0; i < recs.n_changes; i++) order[i] = &recs.changes[i];
  qsort(order, recs.n_changes, sizeof *order, by_path_newest_first);
  strbuf title = {};
  size_t distinct = 0;
  int rc = 0;
  for (size_t i = 0; rc == 0 && i < recs.n_changes; i++) {
    const log_change &c = *order[i];
    bool page = false;
    if ((i && same_path(*order[i - 1], c)) || !indexed_title(c.path.p, c.path.n, &title, &page))
      continue;
    const char *mode = new_mode(text, c);
    if (++distinct > INDEX_CATCH_UP_MAX) rc = 1;
    else if (!mode) rc = (set_error("Unexpected output from git log"), -1);
    else if (!(page ? drop_page(f, title.data) : drop_redirect(f, title.data))) rc = -1;
    else if (c.status != 'D' && regular(mode, 6) && !add_job(jobs, title, c.blob.p, c.blob.n, 0, page))
      rc = (set_error("Out of memory"), -1);
  }
  strbuf_release(&title);
  free(order);
  return rc;
}

// Commits one log reads at most in a catch-up; beyond, the tree diff.
enum { CATCH_UP_COMMITS = 200 };

// Whether the oldest commit listed has old_commit as its first parent: the
// log then holds every change from old_commit, along the one line whose
// diffs add up to the diff of the two trees.
static bool reaches(const log_records &recs, const char *old_commit) {
  if (recs.n == 0 || recs.n > CATCH_UP_COMMITS) return false;
  const span p = recs.recs[recs.n - 1].parents;
  const char *sp = static_cast<const char *>(memchr(p.p, ' ', p.n));
  const size_t n = sp ? (size_t)(sp - p.p) : p.n;
  return n == strlen(old_commit) && memcmp(p.p, old_commit, n) == 0;
}

// The common catch-up (a few saves since the index's commit) from one git
// log, which gives both the changed paths and their last changes: 1 done,
// 0 a full build is due, 2 the log does not reach old_commit along first
// parents (the tree diff decides), -1 failed.
static int catch_up_by_log(const char *root, sqlite3 *db, const char *old_commit, const char *commit) {
  git_output out;
  if (git_log_catch_up(root, commit, old_commit, CATCH_UP_COMMITS + 1, &out) != 0) {
    // old_commit may be gone (a rewritten history collected): the tree
    // diff's path decides, and builds again.
    git_output_release(&out);
    clear_error();
    return 2;
  }
  log_records recs = {};
  int rc = parse_log_z(out.out, out.out_len, &recs) ? 0 : (set_error("Out of memory"), -1);
  if (rc == 0 && !reaches(recs, old_commit)) rc = 2;
  index_fill f;
  if (rc == 0 && !fill_begin(db, &f)) rc = -1;
  else if (rc == 0) {
    job_list jobs;
    rc = take_newest(&f, out.out, recs, &jobs);
    if (rc == 0 && !(fill_jobs(root, &f, jobs) && apply_last_changes(&f, recs))) rc = -1;
    fill_end(&f);
    // A page the log gave no last change (see index_catch_up): a full build.
    rc = rc == 0 ? (unchanged_left(db) ? 0 : 1) : rc == 1 ? 0 : -1;
  }
  log_records_release(&recs);
  git_output_release(&out);
  return rc;
}

int index_catch_up(const char *root, sqlite3 *db, const char *old_commit, const char *commit) {
  if (!*old_commit || !*commit) return 0;
  const int by_log = catch_up_by_log(root, db, old_commit, commit);
  if (by_log != 2) return by_log;
  if (git_is_ancestor(root, old_commit, commit) != 0) {
    clear_error();
    return 0;
  }
  git_output out;
  if (git_diff_tree_indexed(root, old_commit, commit, &out) != 0) {
    git_output_release(&out);
    return -1;
  }
  const char *p = out.out, *end = out.out + out.out_len;
  size_t changes = 0;
  span head, path;
  for (const char *q = p; next_z_field(&q, end, &head) && next_z_field(&q, end, &path);) changes++;
  index_fill f;
  if (changes > INDEX_CATCH_UP_MAX || !fill_begin(db, &f)) {
    git_output_release(&out);
    return changes > INDEX_CATCH_UP_MAX ? 0 : -1;
  }
  job_list jobs;
  strbuf title = {};
  int rc = 0;
  while (rc == 0 && next_z_field(&p, end, &head) && next_z_field(&p, end, &path))
    rc = take_change(&f, head, path, &jobs, &title);
  if (rc == -1) set_error("Unexpected output from git diff-tree");
  if (rc == -3) set_error("Out of memory");
  bool ok = rc == 0 && fill_jobs(root, &f, jobs) && fill_last_changes(root, &f, commit, old_commit);
  strbuf_release(&title);
  fill_end(&f);
  git_output_release(&out);
  // A changed page the new commits' first-parent line does not show (old
  // reached through a merge's other side): the full build finds it.
  if (ok && unchanged_left(db)) return 0;
  return ok ? 1 : -1;
}
