#include "store/commit.h"

#include "store/index_hold.h"
#include "store/journal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "git/commit_graph.h"
#include "git/invocations.h"
#include "git/merge_mark.h"
#include "git/ref_files.h"
#include "store/lock_wait.h"

void note_commit(wikidb_handle *h) {
  if (++h->commits_since_graph >= GRAPH_REFRESH_COMMITS) {
    h->commits_since_graph = 0;
    // Loose objects are packed here, once per refresh and in the
    // foreground, rather than left to git's automatic maintenance, a
    // child of every commit that is meant to be switched off for the
    // library's git processes (maintenance.auto=false).
    git_gc_auto(h->root);
    const graph_upkeep upkeep = commit_graph_upkeep(h->root, true);
    if (upkeep == GRAPH_FILL) h->graph_step = commit_graph_fill_step(h->root, h->graph_step);
    else if (upkeep != GRAPH_KEEP) git_update_commit_graph(h->root, false);
  }
}

void remember_head(wikidb_handle *h) {
  h->last_commit[0] = '\0';
  // Still under the writer lock and git's index lock: HEAD's files name
  // the commit just made, as git would.
  char hash[65];
  if (head_from_files(h->root, hash)) {
    memcpy(h->last_commit, hash, strlen(hash) + 1);
    return;
  }
  char *out = nullptr;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  // Still under the writer lock: HEAD is the commit just made.
  if (git_rev_parse_head(h->root, &out) == 0 && out) {
    size_t n = strcspn(out, "\n");
    if (n < sizeof h->last_commit) {
      memcpy(h->last_commit, out, n);
      h->last_commit[n] = '\0';
    }
  }
  free(out);
  restore_error(saved);
}

int commit_with_acceptance(wikidb_handle *h, const char *message, const char *author) {
  h->last_commit[0] = '\0';
  // What is staged shows in the index before git moves HEAD (see
  // index_hold_show).
  // The journal is on the disk before the index shows what a power cut
  // would leave for its repair.
  if (journal_durable(h) != 0) return -1;
  if (!index_hold_show(nullptr)) {
    set_error("Failed to update the index: %s/.git/index", h->root);
    return -1;
  }
  // The tip the commit is made on, for the merge answer it carries.
  char before[65];
  if (!head_from_files(h->root, before)) before[0] = '\0';
  char *out = nullptr;
  int rc, waited = 0;
  // A person's git holding HEAD's or the branch's lock for a moment.
  while ((rc = git_commit(h->root, message, author, &out)) != 0 && writer_retry_git_lock(&waited)) {
    free(out);
    out = nullptr;
  }
  if (rc == 0) {
    free(out);
    remember_head(h);
    // git's reflog confirms the commit's one parent is the tip read above
    // (another git may have moved the branch in between).
    if (before[0] && h->last_commit[0] && reflog_ends_with_commit(h->root, before, h->last_commit))
      merge_mark_carry(h->root, before, h->last_commit);
    clear_error();
    note_commit(h);
    return 0;
  }
  if (!out) return -1;
  free(out);
  // Ask git whether anything is staged rather than reading its wording,
  // which depends on the language and on untracked files.
  char commit_message[WIKIDB_ERROR_CAP];
  save_error(commit_message);
  if (git_staged_changes(h->root) == 0) {
    clear_error();
    return 0;
  }
  restore_error(commit_message);
  return -1;
}

