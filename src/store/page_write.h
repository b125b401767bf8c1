// The frame the three 1.0 writers (save, delete, rollback) share: one page
// written under the writer lock, with git's index held and the page
// journalled until the commit is in HEAD and the index in place.
#pragma once

#include "store/handle.h"
#include "store/paths.h"

// What a writer does inside the frame. guard runs under the writer lock
// before anything is held (null: none); step makes the change and the
// commit, setting *staged once the index may hold the new entry (a failure
// after that brings the page's entry back to HEAD). Each returns 0, or -1
// with the message set.
struct page_write {
  int (*guard)(wikidb_handle *h, const page_path *p, void *arg);
  int (*step)(wikidb_handle *h, const page_path *p, void *arg, bool *staged);
  void *arg;
};

// Runs w on page p. 0, or -1 with the message set: writer_begin's, the
// guard's or the step's, "Failed to update the index: %s/.git/index", or
// commit_in_head's.
int page_write_run(wikidb_handle *h, const page_path *p, const page_write *w);
