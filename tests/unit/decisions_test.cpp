// The decisions of a sync round and of a write's commit, each checked over
// its whole table of inputs: a decision changed by accident shows as a row.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "sync/decide.h"
#include "sync/policy.h"
#include "sync/refusal.h"
#include "sync/sync_files.h"
#include "wikidb.h"
#include "write/commit_decide.h"

namespace {

// git's yes-or-no answers, and one that is neither (a failed git).
const int kAnswers[] = {0, 1, -1, 128};

TEST(SyncDecisions, IntegrationOverEveryTipAndAnswer) {
  for (int have_local = 0; have_local < 2; have_local++)
    for (int have_remote = 0; have_remote < 2; have_remote++)
      for (int same = 0; same < 2; same++)
        for (int ril : kAnswers)
          for (int lir : kAnswers)
            for (int push_only = 0; push_only < 2; push_only++) {
              if (same && !(have_local && have_remote)) continue;  // equal tips exist both
              const sync_step got = sync_integration(have_local, have_remote, same, ril, lir, push_only);
              sync_step want;
              const bool ok = ril == 0 || ril == 1;
              const bool ok2 = lir == 0 || lir == 1;
              if (!have_remote)
                want = have_local ? SYNC_STEP_PUSH : SYNC_STEP_NOTHING;
              else if (same)
                want = SYNC_STEP_NOTHING;
              else if (!have_local)  // nothing here: the remote's history is taken whole
                want = push_only ? SYNC_STEP_PUSH_ONLY_REFUSED : SYNC_STEP_FAST_FORWARD;
              else if (!ok)
                want = SYNC_STEP_FAILED;
              else if (ril == 0)  // the remote's tip is in the wiki's history
                want = SYNC_STEP_PUSH;
              else if (!ok2)
                want = SYNC_STEP_FAILED;
              else if (push_only)
                want = SYNC_STEP_PUSH_ONLY_REFUSED;
              else
                want = lir == 0 ? SYNC_STEP_FAST_FORWARD : SYNC_STEP_MERGE;
              EXPECT_EQ(got, want) << "local " << have_local << " remote " << have_remote
                                   << " same " << same << " remote-in-local " << ril
                                   << " local-in-remote " << lir << " push-only " << push_only;
            }
}

TEST(SyncDecisions, CountsAndRewrites) {
  struct {
    bool local, remote, same;
    sync_count want;
  } counts[] = {
      {false, false, false, SYNC_COUNT_NONE},       {true, false, false, SYNC_COUNT_LOCAL_ONLY},
      {false, true, false, SYNC_COUNT_REMOTE_ONLY}, {true, true, false, SYNC_COUNT_BOTH},
      {true, true, true, SYNC_COUNT_NONE},
  };
  for (const auto &c : counts)
    EXPECT_EQ(sync_count_kind(c.local, c.remote, c.same), c.want) << c.local << c.remote << c.same;

  struct {
    bool last_seen, remote;
    int last_in_remote;
    bool want;
  } rewrites[] = {
      {false, false, 0, false}, {false, true, 1, false},  // never synced: nothing to compare
      {true, false, 0, true},                             // the branch was deleted there
      {true, true, 0, false},   {true, true, 1, true},    // the tip seen last is gone
  };
  for (const auto &r : rewrites)
    EXPECT_EQ(sync_rewritten(r.last_seen, r.remote, r.last_in_remote), r.want)
        << r.last_seen << r.remote << r.last_in_remote;
}

TEST(SyncDecisions, MergeOfHistoriesAndRounds) {
  for (int rc : kAnswers)
    for (int allow = 0; allow < 2; allow++) {
      const sync_merge want = rc == 0   ? SYNC_MERGE_RELATED
                              : rc != 1 ? SYNC_MERGE_FAILED
                              : allow   ? SYNC_MERGE_UNRELATED
                                        : SYNC_MERGE_REFUSED;
      EXPECT_EQ(sync_merge_kind(rc, allow), want) << rc << " " << allow;
    }
  EXPECT_TRUE(sync_another_round(0, 3));
  EXPECT_TRUE(sync_another_round(2, 3));
  EXPECT_FALSE(sync_another_round(3, 3));
}

// git push's lines for each way a push ends, as git and servers write them.
TEST(SyncDecisions, PushOutcomeFromEveryKindOfRejection) {
  struct {
    int rc;
    const char *out;
    sync_push want;
  } rows[] = {
      {0, "", SYNC_PUSH_DONE},
      {0, nullptr, SYNC_PUSH_DONE},
      {-1, nullptr, SYNC_PUSH_NOT_RUN},
      {1, "!\trefs/heads/main:refs/heads/main\t[rejected] (fetch first)\n", SYNC_PUSH_MOVED},
      {1, "!\tX:refs/heads/main\t[rejected] (non-fast-forward)\n", SYNC_PUSH_MOVED},
      {1, "!\tX:refs/heads/main\t[remote rejected] (failed to update ref)\n", SYNC_PUSH_MOVED},
      {1, "!\tX:refs/heads/main\t[remote rejected] (failed to lock)\n", SYNC_PUSH_MOVED},
      {1, "!\tX:refs/heads/main\t[remote rejected] (pre-receive hook declined)\n",
       SYNC_PUSH_REFUSED},
      // A refusal of the commits wins over a move reported beside it.
      {1, "!\tX:refs/heads/a\t[rejected] (fetch first)\n!\tX:refs/heads/b\t[remote rejected] (hook)\n",
       SYNC_PUSH_REFUSED},
      {128, "fatal: unable to access 'https://example.invalid/': Could not resolve host\n",
       SYNC_PUSH_UNREACHED},
      {128, nullptr, SYNC_PUSH_UNREACHED},
  };
  for (const auto &r : rows)
    EXPECT_EQ(sync_push_outcome(r.rc, r.out), r.want) << r.rc << " " << (r.out ? r.out : "(null)");
}

// Every combination of the policy bits: which are refused, which policy
// the rest mean, and which side each takes for every presence of a path.
TEST(SyncDecisions, PoliciesOverEveryFlagAndPresence) {
  const int bits[] = {WIKIDB_SYNC_KEEP_OURS, WIKIDB_SYNC_TAKE_THEIRS, WIKIDB_SYNC_RESET};
  for (int m = 0; m < 8; m++) {
    int flags = 0;
    for (int i = 0; i < 3; i++)
      if (m & (1 << i)) flags |= bits[i];
    const bool reset = flags & WIKIDB_SYNC_RESET, ours = flags & WIKIDB_SYNC_KEEP_OURS,
               theirs = flags & WIKIDB_SYNC_TAKE_THEIRS;
    EXPECT_EQ(sync_policy_flags_ok(flags | WIKIDB_SYNC_PULL_ONLY), !(reset && (ours || theirs))) << m;
    const sync_policy want = reset && (ours || theirs) ? SYNC_POLICY_NONE
                             : reset                   ? SYNC_POLICY_RESET
                             : ours && theirs          ? SYNC_POLICY_BOTH
                             : ours                    ? SYNC_POLICY_OURS
                             : theirs                  ? SYNC_POLICY_THEIRS
                                                       : SYNC_POLICY_NONE;
    EXPECT_EQ(sync_policy_of(flags), want) << m;
  }
  for (sync_policy p : {SYNC_POLICY_OURS, SYNC_POLICY_THEIRS, SYNC_POLICY_BOTH})
    for (int here = 0; here < 2; here++)
      for (int there = 0; there < 2; there++) {
        if (!here && !there) continue;
        // Theirs always for "theirs"; for "both", theirs only where ours
        // deleted what theirs kept: no side's content is dropped by it.
        const bool want_theirs = p == SYNC_POLICY_THEIRS || (p == SYNC_POLICY_BOTH && !here);
        EXPECT_EQ(sync_policy_side(p, here, there) == SYNC_SIDE_THEIRS, want_theirs)
            << p << here << there;
      }
}

// Only the paths the library itself writes for a page's files count as
// attached files in a sync; anything else a remote commit holds is not one.
TEST(SyncFiles, AttachedPathsAreExactlyTheLibrarysOwn) {
  const struct {
    const char *repo, *title, *name;
  } rows[] = {
      {"files/Home.wiki/a.png", "Home", "a.png"},
      {"files/Dir/Sub.wiki/x y.pdf", "Dir/Sub", "x y.pdf"},
      {"files/Home.wiki/", nullptr, nullptr},
      {"files/Home/a.png", nullptr, nullptr},
      {"files/.wiki/a.png", nullptr, nullptr},
      {"files/Home.wiki/sub/a.png", nullptr, nullptr},
      {"files/Home.wiki/.gitattributes", nullptr, nullptr},
      {"files/Home.wiki/a:b", nullptr, nullptr},
      {"files/A.wiki/B.wiki/n", nullptr, nullptr},
      {"pages/Home.wiki", nullptr, nullptr},
      {"files/Home.wiki", nullptr, nullptr},
      {"xfiles/Home.wiki/a", nullptr, nullptr},
  };
  for (const auto &r : rows) {
    attached_path f = {};
    const bool ok = attached_path_split(r.repo, &f);
    EXPECT_EQ(ok, r.title != nullptr) << r.repo;
    if (ok && r.title) {
      EXPECT_EQ(std::string(f.title, f.title_len), r.title) << r.repo;
      EXPECT_STREQ(f.name, r.name) << r.repo;
    }
  }
}

// A push refused for several refs names each, in git's order.
TEST(SyncDecisions, EveryRefusedRefIsRead) {
  const char out[] =
      "To /srv/wiki.git\n!\tX:refs/heads/main\t[remote rejected] (pre-receive hook declined)\n"
      "!\tY:refs/heads/other\t[remote rejected] (atomic push failure)\nDone\n";
  const char err[] = "remote: no\r\nremote: \n";
  push_refusal r;
  ASSERT_EQ(parse_push_refusal(out, strlen(out), err, strlen(err), &r), 0);
  ASSERT_EQ(r.n_refs, 2u);
  EXPECT_STREQ(r.refs[0].ref, "refs/heads/main");
  EXPECT_STREQ(r.refs[0].reason, "pre-receive hook declined");
  EXPECT_STREQ(r.refs[1].ref, "refs/heads/other");
  EXPECT_STREQ(r.refs[1].reason, "atomic push failure");
  EXPECT_STREQ(r.lines, "no\n");
}

// The write's check of each expected revision: every combination of what it
// expected, what the revision held and what the tip holds.
TEST(CommitDecisions, PageAsExpected) {
  const char *a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  const char *b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  struct {
    bool expected_page, then_found;
    const char *then_hex;
    bool at_tip;
    const char *tip_hex;
    bool want;
  } rows[] = {
      {false, false, "", false, "", true},  // expected no page, none there
      {false, false, "", true, a, false},   // expected no page, one was made
      {true, true, a, true, a, true},       // the same text at the tip
      {true, true, a, true, b, false},      // changed since
      {true, true, a, false, "", false},    // deleted since
      {true, true, a, false, a, false},     // deleted, whatever the lookup left in its buffer
      {true, false, "", true, a, false},    // the revision held no such page
      {true, false, "", false, "", false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(commit_page_as_expected(r.expected_page, r.then_found, r.then_hex, r.at_tip, r.tip_hex),
              r.want)
        << r.expected_page << r.then_found << r.then_hex << r.at_tip << r.tip_hex;
  EXPECT_TRUE(commit_unchanged(true, a, a, true));
  EXPECT_FALSE(commit_unchanged(true, a, b, false));
  EXPECT_TRUE(commit_unchanged(false, "", "", false));  // unborn, nothing added
  EXPECT_FALSE(commit_unchanged(false, a, "", true));
}

// Retry or give up, over every count up to past both bounds.
TEST(CommitDecisions, RetryOrGiveUp) {
  for (int n = 1; n <= MOVED_ROUNDS + 1; n++) {
    EXPECT_EQ(commit_read_again(n), n < MOVED_ROUNDS) << n;
    EXPECT_EQ(commit_after_failed_swap(false, n, 0), n < MOVED_ROUNDS ? COMMIT_RETRY : COMMIT_GIVE_UP)
        << n;
    // A tip that stays gets the shorter bound, with a pause: its stuck
    // count decides, however far the tip moved before.
    const commit_retry want = n < STUCK_ROUNDS ? COMMIT_RETRY_AFTER_PAUSE : COMMIT_GIVE_UP;
    EXPECT_EQ(commit_after_failed_swap(true, MOVED_ROUNDS - 1, n), want) << n;
    EXPECT_EQ(commit_after_failed_swap(true, 0, n), want) << n;
  }
}

}  // namespace
