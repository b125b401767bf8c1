// The decisions of a write's commit, each a plain function of what was read,
// so that each can be tested on its own table of cases.
#pragma once

#include <stddef.h>

// Rounds of rebuilding on a tip that moved: each is caused by a commit that
// landed meanwhile, so a busy branch still lets the write through. A tip
// that stays while its compare-and-swap keeps failing (another git holds
// the branch's lock) gets fewer rounds, with a pause before each.
enum { MOVED_ROUNDS = 100, STUCK_ROUNDS = 10 };

// Whether a page is as the write expected: the tip holds the very text it
// held at the expected revision (then_found, then_hex; expecting "", no
// page: expected_page false), so a change undone since loses nothing.
// at_tip and tip_hex say what the tip holds at the page's path.
bool commit_page_as_expected(bool expected_page, bool then_found, const char *then_hex,
                             bool at_tip, const char *tip_hex);

// Whether the commit is the tip's own tree again, so nothing is published:
// on a born branch, the tree equals the tip's; on an unborn one, no path
// is added.
bool commit_unchanged(bool born, const char *tree, const char *tip_tree, bool adds);

// What a round does after the tip moved while it was read or merged into:
// moved counts such rounds, this one included.
bool commit_read_again(int moved);

// What the write does after its compare-and-swap of the branch failed.
enum commit_retry {
  COMMIT_RETRY,              // the tip moved: build again on the new one
  COMMIT_RETRY_AFTER_PAUSE,  // the same tip as last time: another git holds the lock
  COMMIT_GIVE_UP,
};
// same_tip: the tip this round built on is the one the last failed round
// built on. moved and stuck count the failed rounds of each kind, this one
// included.
commit_retry commit_after_failed_swap(bool same_tip, int moved, int stuck);
