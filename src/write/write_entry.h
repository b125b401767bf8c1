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
