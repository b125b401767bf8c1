// What every exported write shares, for the write calls kept in files of
// their own (attach.cpp).
#pragma once

#include "store/handle.h"
#include "write/ops.h"

// Clears the error slot and the last commit, refuses a null handle and
// unknown flags; leaves the message and returns false.
bool write_entry(wikidb_handle *h, int flags);

// Checks the identities and dates, then commits ops as one commit (the
// result of commit_ops).
int run_ops(wikidb_handle *h, write_ops *ops, const char *author, const char *author_date,
            const char *committer, const char *committer_date, const char *message, int flags);

// Adds to ops the moves of the page from's attached files at HEAD to the
// page to (or their deletions, when to is null): each file put at to,
// expecting none there, and deleted at from. Links and submodules among
// them stay. 0, or -1 with the message.
int carry_page_files(wikidb_handle *h, write_ops *ops, const char *from, const char *to);
