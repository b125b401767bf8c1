#include "sync/decide.h"

#include <string.h>

sync_count sync_count_kind(bool have_local, bool have_remote, bool same) {
  if (have_local && have_remote) return same ? SYNC_COUNT_NONE : SYNC_COUNT_BOTH;
  if (have_local) return SYNC_COUNT_LOCAL_ONLY;
  return have_remote ? SYNC_COUNT_REMOTE_ONLY : SYNC_COUNT_NONE;
}

bool sync_rewritten(bool have_last_seen, bool have_remote, int last_in_remote) {
  if (!have_last_seen) return false;
  // A branch deleted at the remote since the last sync is a rewrite too:
  // it is pushed again, and the host is told.
  return !have_remote || last_in_remote == 1;
}

sync_step sync_integration(bool have_local, bool have_remote, bool same, int remote_in_local,
                           int local_in_remote, bool push_only) {
  if (!have_remote) return have_local ? SYNC_STEP_PUSH : SYNC_STEP_NOTHING;
  if (same) return SYNC_STEP_NOTHING;
  // An empty wiki holds nothing of the remote and lies in its history.
  if (!have_local) remote_in_local = 1, local_in_remote = 0;
  if (remote_in_local != 0 && remote_in_local != 1) return SYNC_STEP_FAILED;
  if (remote_in_local == 0) return SYNC_STEP_PUSH;
  if (local_in_remote != 0 && local_in_remote != 1) return SYNC_STEP_FAILED;
  if (push_only) return SYNC_STEP_PUSH_ONLY_REFUSED;
  return local_in_remote == 0 ? SYNC_STEP_FAST_FORWARD : SYNC_STEP_MERGE;
}

sync_merge sync_merge_kind(int merge_base_rc, bool allow_unrelated) {
  if (merge_base_rc == 0) return SYNC_MERGE_RELATED;
  if (merge_base_rc != 1) return SYNC_MERGE_FAILED;
  return allow_unrelated ? SYNC_MERGE_UNRELATED : SYNC_MERGE_REFUSED;
}

sync_push sync_push_outcome(int push_rc, const char *output) {
  if (push_rc == 0) return SYNC_PUSH_DONE;
  if (push_rc == -1) return SYNC_PUSH_NOT_RUN;
  // "[rejected]": the remote moved since it was read; "[remote rejected]":
  // the server refused the commits themselves. "[remote rejected] (failed
  // to update ref)": another push took the branch between the server's
  // check and its update; also a move.
  const char *o = output ? output : "";
  const bool moved = strstr(o, "\t[rejected]") || strstr(o, "(fetch first)") ||
                     strstr(o, "(non-fast-forward)") || strstr(o, "(failed to update ref)") ||
                     strstr(o, "(failed to lock)");
  const bool refused = strstr(o, "[remote rejected]") && !strstr(o, "(failed to update ref)") &&
                       !strstr(o, "(failed to lock)");
  if (moved && !refused) return SYNC_PUSH_MOVED;
  // A refusal names the ref; without one the remote was not reached.
  return refused ? SYNC_PUSH_REFUSED : SYNC_PUSH_UNREACHED;
}

bool sync_another_round(int round, int rounds_max) { return round < rounds_max; }
