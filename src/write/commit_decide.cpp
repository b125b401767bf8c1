/*
 * Pure functions that decide a commit's next step from what was read: whether a page matches its
 * expected revision, whether the tree changes nothing, and whether to retry, pause or give up.
 */
#include "write/commit_decide.h"

#include <string.h>

bool commit_page_as_expected(bool expected_page, bool then_found, const char *then_hex,
                             bool at_tip, const char *tip_hex) {
  if (!expected_page) return !at_tip;
  return at_tip && then_found && strcmp(then_hex, tip_hex) == 0;
}

bool commit_unchanged(bool born, const char *tree, const char *tip_tree, bool adds) {
  return born ? strcmp(tree, tip_tree) == 0 : !adds;
}

bool commit_read_again(int moved) { return moved < MOVED_ROUNDS; }

commit_retry commit_after_failed_swap(bool same_tip, int moved, int stuck) {
  if (same_tip) return stuck >= STUCK_ROUNDS ? COMMIT_GIVE_UP : COMMIT_RETRY_AFTER_PAUSE;
  return moved >= MOVED_ROUNDS ? COMMIT_GIVE_UP : COMMIT_RETRY;
}
