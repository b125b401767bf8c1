// How a sync settles conflicts when the host asks for a policy instead of
// a report: keep ours, take theirs, keep both (a page's texts merged with
// conflict markers; a file keeps ours, theirs named in the report), or
// reset to the remote with the local commits kept on a backup ref.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"
#include "store/handle.h"

enum sync_policy {
  SYNC_POLICY_NONE,  // report the conflicts, change nothing
  SYNC_POLICY_OURS,
  SYNC_POLICY_THEIRS,
  SYNC_POLICY_BOTH,
  SYNC_POLICY_RESET,
};

// The policy the flags ask for; SYNC_POLICY_NONE also for a combination
// sync_policy_flags_ok refuses.
sync_policy sync_policy_of(int flags);
// Reset combined with keep-ours or take-theirs is no policy.
bool sync_policy_flags_ok(int flags);
// "ours", "theirs", "both", "reset"; null for none.
const char *sync_policy_name(sync_policy p);

// Which side's entry a conflicted path takes under p (ours or theirs;
// "both" keeps ours, or theirs when ours deleted the path). present_*:
// whether each side holds the path.
enum sync_side { SYNC_SIDE_OURS, SYNC_SIDE_THEIRS };
sync_side sync_policy_side(sync_policy p, bool present_ours, bool present_theirs);

// "Keep both" for a page both sides hold: git's merge of the three texts,
// markers and all, stored as a blob; its index line ("MODE HASH\tPATH\0",
// ours' mode) appended to info. 0, or -1 with the message.
int sync_both_line(const char *root, const char *base, const char *local, const char *remote,
                   const char *path, strbuf *info);

// Keeps local on refs/wikidb/backup/REMOTE/SECONDS (a suffix "-N" when a
// backup of that second exists), the ref's name in out. 0, or -1.
int sync_backup(const wikidb_handle *h, const char *remote, const char *local, char *out,
                size_t cap);
