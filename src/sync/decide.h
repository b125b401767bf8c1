// The decisions of a sync round, each a plain function of what git
// answered, so that each can be tested on its own table of cases.
#pragma once

// Which commit counts a round asks git for, given which tips exist.
enum sync_count {
  SYNC_COUNT_NONE,         // equal tips, or neither: ahead = behind = 0
  SYNC_COUNT_BOTH,         // both tips, different: left-right count
  SYNC_COUNT_LOCAL_ONLY,   // no remote branch: all of HEAD is ahead
  SYNC_COUNT_REMOTE_ONLY,  // an empty wiki: all of the remote is behind
};
sync_count sync_count_kind(bool have_local, bool have_remote, bool same);

// Whether the remote's branch was rewritten since the last sync: deleted
// there (last seen, none now), or no longer reaching the tip seen last
// (last_in_remote: git merge-base --is-ancestor's answer, 0 yes, 1 no).
bool sync_rewritten(bool have_last_seen, bool have_remote, int last_in_remote);

// How a round integrates the remote's tip into the wiki.
enum sync_step {
  SYNC_STEP_FAILED,         // a git answer that is neither yes nor no
  SYNC_STEP_NOTHING,        // equal tips, or neither has one: nothing to do
  SYNC_STEP_PUSH,           // the remote lacks commits of the wiki, or has no branch
  SYNC_STEP_PUSH_ONLY_REFUSED,  // the remote has changes and push-only was asked
  SYNC_STEP_FAST_FORWARD,   // the wiki's tip is in the remote's history
  SYNC_STEP_MERGE,          // both moved: merge in objects
};
// remote_in_local and local_in_remote are --is-ancestor's answers (0 yes,
// 1 no, anything else a failure); each is read only where it decides.
sync_step sync_integration(bool have_local, bool have_remote, bool same, int remote_in_local,
                           int local_in_remote, bool push_only);

// What a merge of histories does, given git merge-base's answer (0 a base
// found, 1 none: unrelated histories).
enum sync_merge {
  SYNC_MERGE_FAILED,
  SYNC_MERGE_RELATED,
  SYNC_MERGE_UNRELATED,  // allowed by the flag
  SYNC_MERGE_REFUSED,    // unrelated, and the flag was not given
};
sync_merge sync_merge_kind(int merge_base_rc, bool allow_unrelated);

// A push's outcome, from git push's exit (0, -1 when git did not run, else
// failed) and its output.
enum sync_push {
  SYNC_PUSH_DONE,
  SYNC_PUSH_NOT_RUN,         // git did not run: the slot says why
  SYNC_PUSH_MOVED,           // the branch moved under the push: another round
  SYNC_PUSH_REFUSED,         // the server refused the commits themselves
  SYNC_PUSH_UNREACHED,       // no ref named: the remote was not reached
};
sync_push sync_push_outcome(int push_rc, const char *output);

// Whether a sync goes on with another round after round (0 the first) asked
// for one, or gives up: the remote kept moving.
bool sync_another_round(int round, int rounds_max);
