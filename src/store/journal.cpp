#include "store/journal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/fs.h"
#include "store/index_hold.h"
#include "store/repo_state.h"
#include "store/represent.h"
#include "store/tree_entry.h"
#include "store/lock_wait.h"

// Relative to the root, so that it is reached through the no-follow walk.
static const char k_journal[] = ".git/wikidb-journal";
static const char k_magic[] = "wikidb-journal 1\n";

// The lock files of git present when the write began, one per entry after
// the paths, each entry starting with this byte (no repository path does):
// they belong to other gits, never to this writer.
static const char k_foreign = '\x01';

// The deaths of this thread's gits when its write began (see journal_end).
static thread_local unsigned long s_deaths_at_begin;

static void clear_locks_of_dead_gits(const wikidb_handle *h);

// The sync of the journal just written, while the write goes on (see
// journal_begin_overlapped); null when none is pending.
static thread_local pagefs_sync_task *s_pending;

// Waits for a pending sync; its result.
static bool settle(void) {
  if (!s_pending) return true;
  const bool ok = pagefs_sync_end(s_pending);
  s_pending = nullptr;
  return ok;
}

int journal_begin_overlapped(const wikidb_handle *h, char mode, const char *const *repo_paths,
                             size_t n) {
  settle();
  // Another round of the same write: a git of the round before that died
  // left its locks, which would now be taken for another git's.
  clear_locks_of_dead_gits(h);
  s_deaths_at_begin = run_git_deaths();
  strbuf b = {};
  const char head[] = {mode, '\n'};
  bool ok = strbuf_append_str(&b, k_magic) == 0 && strbuf_append(&b, head, 2) == 0;
  for (size_t i = 0; ok && i < n; i++) ok = strbuf_append(&b, repo_paths[i], strlen(repo_paths[i]) + 1) == 0;
  char locks[REPO_LOCKS_MAX][REPO_LOCK_PATH_CAP];
  const size_t k = repo_git_locks(h->root, true, locks);
  for (size_t i = 0; ok && i < k; i++)
    if (fs_exists(locks[i]) && !index_hold_is_ours(locks[i]))
      ok = strbuf_append(&b, &k_foreign, 1) == 0 && strbuf_append(&b, locks[i], strlen(locks[i]) + 1) == 0;
  // The rename in pagefs_write makes the journal appear whole or not at all;
  // it reaches the disk on a thread of its own meanwhile.
  ok = ok && pagefs_write_unsynced(h->root, k_journal, b.data, b.len) == PAGEFS_OK;
  strbuf_release(&b);
  if (ok) {
    s_pending = pagefs_sync_begin(h->root, k_journal);
    ok = s_pending != nullptr;
  }
  if (!ok) {
    settle();
    pagefs_remove(h->root, k_journal);
    set_error("Failed to write the journal: %s/%s", h->root, k_journal);
    return -1;
  }
  return 0;
}

int journal_durable(const wikidb_handle *h) {
  if (settle()) return 0;
  set_error("Failed to write the journal: %s/%s", h->root, k_journal);
  return -1;
}

int journal_begin(const wikidb_handle *h, char mode, const char *const *repo_paths, size_t n) {
  if (journal_begin_overlapped(h, mode, repo_paths, n) != 0) return -1;
  if (journal_durable(h) == 0) return 0;
  pagefs_remove(h->root, k_journal);
  return -1;
}

// A journal read back: its mode and the paths it lists (pointing into text).
struct journal_record {
  char *text;
  char mode;
  const char **paths;
  size_t n;
  const char **foreign;  // lock files present when the write began
  size_t n_foreign;
};

static int read_journal(const wikidb_handle *h, journal_record *r);
static void release(journal_record *r);
static void clear_dead_locks(const wikidb_handle *h, const journal_record *r);

// A lock file of git is not removed at the end of an ordinary write: any
// there then may be a live git's (a person's gc holding packed-refs.lock).
// Only when a git of this write died by a signal (its locks stay behind)
// are the locks that were not there when the write began cleared, as
// after a dead writer.
void journal_end(const wikidb_handle *h) {
  settle();
  clear_locks_of_dead_gits(h);
  pagefs_remove(h->root, k_journal);
}

static void clear_locks_of_dead_gits(const wikidb_handle *h) {
  if (run_git_deaths() == s_deaths_at_begin) return;
  char failure[WIKIDB_ERROR_CAP];
  save_error(failure);
  journal_record r;
  if (read_journal(h, &r) == 1) clear_dead_locks(h, &r);
  release(&r);
  restore_error(failure);
  s_deaths_at_begin = run_git_deaths();
}

static void release(journal_record *r) {
  free(r->text);
  free(r->paths);
  free(r->foreign);
  *r = {};
}

// 1 with the record filled, 0 when there is no journal, -1 when it cannot
// be read whole. A journal of another shape is read as listing nothing.
static int read_journal(const wikidb_handle *h, journal_record *r) {
  *r = {};
  char full[WIKIDB_ROOT_CAP + 32];
  snprintf(full, sizeof full, "%s/%s", h->root, k_journal);
  if (!fs_exists(full)) return 0;
  size_t len = 0;
  pagefs_status st = pagefs_read(h->root, k_journal, &r->text, &len);
  if (st == PAGEFS_NO_MEMORY) {
    set_error("Out of memory reading page");
    return -1;
  }
  if (st != PAGEFS_OK) {
    set_error("Failed to read the journal: %s", full);
    return -1;
  }
  const size_t magic = sizeof k_magic - 1;
  if (len < magic + 2 || memcmp(r->text, k_magic, magic) != 0 || r->text[magic + 1] != '\n')
    return 1;
  r->mode = r->text[magic];
  const char *p = r->text + magic + 2, *const end = r->text + len;
  size_t count = 0;
  for (const char *q = p; q < end; q++)
    if (!*q) count++;
  r->paths = static_cast<const char **>(malloc((count ? count : 1) * sizeof *r->paths));
  r->foreign = static_cast<const char **>(malloc((count ? count : 1) * sizeof *r->foreign));
  if (!r->paths || !r->foreign) {
    note_out_of_memory();
    set_error("Out of memory reading page");
    release(r);
    return -1;
  }
  for (size_t i = 0; p < end && i < count; i++) {
    if (*p == k_foreign)
      r->foreign[r->n_foreign++] = p + 1;
    else
      r->paths[r->n++] = p;
    p += strlen(p) + 1;
  }
  return 1;
}

// The blob of HEAD at path, from ls-tree's records; null when HEAD has none.
static const char *head_blob(const git_output *tree, const char *path, tree_entry *e) {
  size_t pos = 0;
  const size_t want = strlen(path);
  while (next_tree_entry(tree->out, tree->out_len, &pos, e))
    if (e->path_len == want && memcmp(e->path, path, want) == 0 && strcmp(e->type, "blob") == 0)
      return e->hash;
  return nullptr;
}

// Mode 'T': each file as HEAD has it, through the no-follow walk. A path
// the root does not hold as a file (store/represent.h) is not written: its
// NUL-terminated name goes to hidden, to be marked skip-worktree.
static int restore_files(const wikidb_handle *h, const char *const *paths, size_t n,
                         strbuf *hidden) {
  const int head = git_head_exists(h->root);
  if (head != 0 && head != 1) return -1;
  git_output tree = {};
  if (head == 0 && git_ls_tree(h->root, "HEAD", paths, n, &tree) != 0) {
    git_output_release(&tree);
    return -1;
  }
  int rc = 0;
  for (size_t i = 0; i < n && rc == 0; i++) {
    tree_entry e;
    const char *hash = head == 0 ? head_blob(&tree, paths[i], &e) : nullptr;
    // Only a page's file: other paths were never written by the library.
    if (!hash || !wiki_materialises(paths[i], e.mode)) {
      if (wiki_page_path(paths[i])) pagefs_remove(h->root, paths[i]);
      if (hash) strbuf_append(hidden, paths[i], strlen(paths[i]) + 1);
      continue;
    }
    git_output blob = {};
    rc = git_cat_blob(h->root, hash, &blob) == 0 ? 0 : -1;
    // A page file that cannot be written (a person's directory or file in
    // its way) is left for a person: its index entry still follows HEAD
    // below, so nothing wrong is ever committed, and writes of other pages
    // go on. A save or sync of that page names it.
    if (rc == 0) pagefs_write(h->root, paths[i], blob.out ? blob.out : "", blob.out_len);
    git_output_release(&blob);
  }
  git_output_release(&tree);
  return rc;
}

int journal_restore(const wikidb_handle *h, char mode, const char *const *repo_paths, size_t n) {
  if (n == 0) return 0;
  strbuf hidden = {};
  int rc = mode == 'T' ? restore_files(h, repo_paths, n, &hidden) : 0;
  int waited = 0;
  if (rc == 0) {
    while ((rc = git_reset_paths(h->root, repo_paths, n)) != 0 && writer_retry_git_lock(&waited)) {
    }
  }
  if (rc == 0 && hidden.len) rc = git_update_index_skip_worktree(h->root, hidden.data, hidden.len);
  strbuf_release(&hidden);
  return rc == 0 ? 0 : -1;
}

void journal_abandon(const wikidb_handle *h) {
  settle();
  char failure[WIKIDB_ERROR_CAP];
  save_error(failure);
  journal_record r;
  if (read_journal(h, &r) == 1) {
    if (run_git_deaths() != s_deaths_at_begin) clear_dead_locks(h, &r);
    if (journal_restore(h, r.mode, r.paths, r.n) == 0) journal_end(h);
  }
  release(&r);
  restore_error(failure);
}

// Removes the lock files of git that the dead writer's gits may have left:
// those not there when it began, still there after the grace (a git of
// that writer still finishing, or another git's short hold, lets go of
// its own within it). git maintenance, which the library never runs, is
// never taken for the writer's.
static void clear_dead_locks(const wikidb_handle *h, const journal_record *r) {
  char locks[REPO_LOCKS_MAX][REPO_LOCK_PATH_CAP];
  const size_t n = repo_git_locks(h->root, true, locks);
  int waited = 0;
  for (size_t i = 0; i < n; i++) {
    // The dead writer's own hold of the index goes at once.
    if (index_hold_is_ours(locks[i])) fs_remove_file(locks[i]);
    bool foreign = strstr(locks[i], "/objects/maintenance.lock") != nullptr;
    for (size_t k = 0; k < r->n_foreign && !foreign; k++)
      foreign = strcmp(r->foreign[k], locks[i]) == 0;
    if (!foreign) writer_remove_dead_lock(locks[i], &waited);
  }
}

int journal_recover(const wikidb_handle *h) {
  journal_record r;
  const int found = read_journal(h, &r);
  if (found <= 0) return found;
  clear_dead_locks(h, &r);
  // The dead writer may have been cut off between writing a page's text and
  // renaming it into place.
  for (size_t i = 0; i < r.n; i++) pagefs_remove_temps(h->root, r.paths[i]);
  int rc = journal_restore(h, r.mode, r.paths, r.n);
  if (rc == 0) journal_end(h);
  release(&r);
  return rc;
}
