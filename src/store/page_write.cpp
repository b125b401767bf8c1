#include "store/page_write.h"

#include "frame/error.h"
#include "store/files_layout.h"
#include "store/index_hold.h"
#include "store/journal.h"
#include "store/writer_lock.h"

// Puts the write's index in place on success and checks that its commit
// is in HEAD as the write returns; the write's result.
static int end_index_hold(wikidb_handle *h, index_hold *hold, int rc) {
  if (!index_hold_end(hold, rc == 0) && rc == 0) {
    set_error("Failed to update the index: %s/.git/index", h->root);
    rc = -1;
  }
  return rc == 0 ? commit_in_head(h->root, h->last_commit) : rc;
}

// The step inside git's index hold and the page's journal.
static int held_step(wikidb_handle *h, const page_path *p, const page_write *w) {
  // The page's files too: a delete unstages them and a rollback stages
  // them again, and a writer killed once its index was shown must not
  // leave either change for the next commit to take.
  char files[WIKIDB_REPO_PATH_CAP];
  const char *paths[] = {p->repo, files};
  const size_t n = files_dir_of_page(p->repo, files, sizeof files) ? 2 : 1;
  index_hold hold;
  int rc = index_hold_begin(h, &hold);
  if (rc == 0) rc = journal_begin_overlapped(h, 'I', paths, n);
  if (rc != 0) {
    index_hold_end(&hold, false);
    return rc;
  }
  bool staged = false;
  rc = w->step(h, p, w->arg, &staged);
  // The index is put in place while the journal stands: a writer killed
  // before that leaves its page to the repair.
  rc = end_index_hold(h, &hold, rc);
  // On failure after staging, the page's index entry goes back to HEAD so
  // that no later commit records it.
  if (rc != 0 && staged)
    journal_abandon(h);
  else
    journal_end(h);
  return rc;
}

int page_write_run(wikidb_handle *h, const page_path *p, const page_write *w) {
  wiki_lock lock;
  if (writer_begin(h, &lock) != 0) return -1;
  int rc = w->guard ? w->guard(h, p, w->arg) : 0;
  if (rc == 0) rc = held_step(h, p, w);
  writer_end(&lock);
  return rc;
}
