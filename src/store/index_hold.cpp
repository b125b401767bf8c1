#include "store/index_hold.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "git/invocations.h"
#include "git/ref_files.h"
#include "git/runner.h"
#include "store/fs.h"
#include "store/lock_wait.h"

// What the library writes into the index.lock it holds: git never renames
// it into place (the copy is renamed instead), so it only names its maker.
static const char k_marker[] = "wikidb index hold\n";

bool index_hold_is_ours(const char *path) {
  char full[REPO_LOCK_PATH_CAP + 8];
  snprintf(full, sizeof full, "%s", path);
  int64_t size = 0;
  if (!fs_file_size(path, &size) || size != (int64_t)sizeof k_marker - 1) return false;
  char *text = nullptr;
  size_t len = 0;
  const char *slash = strrchr(full, '/');
  if (!slash) return false;
  full[slash - full] = '\0';
  const bool same = pagefs_read(full, slash + 1, &text, &len) == PAGEFS_OK &&
                    len == sizeof k_marker - 1 && memcmp(text, k_marker, len) == 0;
  free(text);
  return same;
}

// Creates the lock, waiting for another git's. 0, or -1 with the message.
static int take_index_lock(const char *lock) {
  int waited = 0;
  for (int pause = 5;; pause = pause < 250 ? pause * 2 : 250) {
    const int made = fs_create_exclusive(lock, k_marker, sizeof k_marker - 1);
    if (made == 0) return 0;
    if (made < 0) {
      set_error("Failed to lock the index: %s", lock);
      return -1;
    }
    // Under the writer lock no library writer holds it: a dead one left it.
    if (index_hold_is_ours(lock)) {
      fs_remove_file(lock);
      continue;
    }
    if (waited >= writer_git_wait_ms()) {
      set_error("Wiki is busy: %s is locked by another git process", lock);
      return -1;
    }
    sleep_us(pause * 1000L);
    waited += pause;
  }
}

// This thread's hold, for the writers whose steps do not carry it.
static thread_local index_hold *t_hold = nullptr;

int index_hold_begin(const wikidb_handle *h, index_hold *hold) {
  *hold = {};
  snprintf(hold->kept, sizeof hold->kept, "%s/.git/wikidb-index-kept", h->root);
  char index[REPO_LOCK_PATH_CAP];
  snprintf(index, sizeof index, "%s/.git/index", h->root);
  snprintf(hold->lock, sizeof hold->lock, "%s/.git/index.lock", h->root);
  snprintf(hold->copy, sizeof hold->copy, "%s/.git/wikidb-index", h->root);
  if (take_index_lock(hold->lock) != 0) return -1;
  // No index yet (a new wiki): git starts the copy itself. A lock of the
  // copy is a dead writer's git's: only writers, one at a time, use it.
  fs_remove_file(hold->copy);
  char copy_lock[REPO_LOCK_PATH_CAP + 8];
  snprintf(copy_lock, sizeof copy_lock, "%s.lock", hold->copy);
  fs_remove_file(copy_lock);
  fs_remove_file(hold->kept);  // a dead writer's
  // A link, not a copy: git replaces the private index by renaming its
  // lock, never in place, so the index itself stays as it is.
  if (fs_exists(index) && !fs_link_file(index, hold->copy)) {
    fs_remove_file(hold->lock);
    set_error("Failed to lock the index: %s", hold->copy);
    return -1;
  }
  hold->held = true;
  t_hold = hold;
  // Named from the root, where every git of a write runs (git -C ROOT): a
  // root given relative to the host's directory would otherwise be taken
  // from the root a second time.
  run_git_set_index_file(".git/wikidb-index");
  return 0;
}

// The index path beside the hold's lock.
static void index_path(const index_hold *hold, char index[REPO_LOCK_PATH_CAP]) {
  snprintf(index, REPO_LOCK_PATH_CAP, "%.*s/index", (int)(strlen(hold->lock) - 11), hold->lock);
}

bool index_hold_show(index_hold *hold) {
  if (!hold) hold = t_hold;
  if (!hold || !hold->held || !fs_exists(hold->copy)) return true;
  char index[REPO_LOCK_PATH_CAP], next[REPO_LOCK_PATH_CAP + 8];
  index_path(hold, index);
  snprintf(next, sizeof next, "%s-next", hold->copy);
  // The index is never missing, not even for a moment: a git that read no
  // index would take every page for deleted.
  if (!hold->shown) {
    hold->had_index = fs_exists(index);
    if (hold->had_index && !fs_link_file(index, hold->kept)) return false;
  }
  // Links: every file linked here is whole on the disk already (git syncs
  // the index files it writes), so the index shown survives a power cut.
  if (!fs_link_file(hold->copy, next) || !fs_rename(next, index)) {
    fs_remove_file(next);
    return false;
  }
  // Renaming a name over another link of the same file leaves both.
  fs_remove_file(next);
  hold->shown = true;
  return true;
}

bool index_hold_end(index_hold *hold, bool install) {
  if (!hold->held) return true;
  run_git_set_index_file(nullptr);
  if (t_hold == hold) t_hold = nullptr;
  char index[REPO_LOCK_PATH_CAP];
  index_path(hold, index);
  bool ok = !install || !fs_exists(hold->copy) || fs_rename(hold->copy, index);
  // Shown but not installed: the index goes back to what it was.
  if (hold->shown && (!install || !ok)) {
    const bool back = hold->had_index ? fs_rename(hold->kept, index) : fs_remove_file(index);
    if (!install) ok = back;
  }
  fs_remove_file(hold->kept);
  fs_remove_file(hold->copy);
  fs_remove_file(hold->lock);
  hold->held = false;
  return ok;
}

int commit_in_head(const char *root, const char *commit) {
  if (!commit || !*commit) return 0;
  // HEAD's files naming the commit itself answer without a git.
  char head[65];
  if (head_from_files(root, head) && strcmp(head, commit) == 0) return 0;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  const int rc = git_is_ancestor(root, commit, "HEAD");
  if (rc == 1) {
    set_error("The commit %s was undone by another git process (git reset?)", commit);
    return -1;
  }
  // In HEAD, or the check could not run (no memory, no process left): the
  // commit was published by this write's own compare-and-swap, so the write
  // is reported done rather than failed while it stands.
  restore_error(saved);
  return 0;
}
