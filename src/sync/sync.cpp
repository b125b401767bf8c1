// One sync: ls-remote, fetch into refs/wikidb/fetch/NAME, integrate under
// the writer lock (fast-forward or a merge built in objects, published by a
// compare-and-swap of the branch, the changed pages' files and index entries
// then brought in line), push, and again when the remote moved meanwhile.
#include <chrono>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/grow.h"
#include "frame/clock.h"
#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "reports/json.h"
#include "store/commit.h"
#include "store/fs.h"
#include "store/git_path_rules.h"
#include "store/index_hold.h"
#include "store/journal.h"
#include "store/represent.h"
#include "store/writer_lock.h"
#include "sync/decide.h"
#include "sync/merge_tree.h"
#include "sync/record.h"
#include "sync/policy.h"
#include "sync/refusal.h"
#include "sync/report.h"
#include "sync/sync_files.h"
#include "sync/conflict_entry.h"
#include "sync/sync.h"
#include "write/commit_ops.h"
#include "write/conflict.h"
#include "write/follow.h"

namespace {

// merge_sides' answer when the reset policy meets a conflict.
enum { SYNC_RESET_NEEDED = 2 };

// A hash from git's first line, or false.
bool take_hash(const char *text, char out[HASH_HEX_CAP]) {
  size_t n = text ? hex_run(text, strlen(text)) : 0;
  if (n != 40 && n != 64) return false;
  memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

// The commit rev names, "" when none. 0, or -1 with git's message.
int resolve_commit(const char *root, const char *rev, char out[HASH_HEX_CAP]) {
  git_output res;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  int rc = git_resolve_commit(root, rev, &res);
  out[0] = '\0';
  if (rc == 0 && !take_hash(res.out, out)) rc = 2;  // a status 0 without a hash
  git_output_release(&res);
  if (rc == 1) {
    restore_error(saved);
    return 0;
  }
  if (rc != 0 && rc != -1) set_error("Unexpected output from git rev-parse");
  return rc == 0 ? 0 : -1;
}

// Exit status 0/1 of a yes-or-no git, the error slot untouched for 1.
int ask(int rc, const char *saved) {
  if (rc == 1) restore_error(saved);
  return rc;
}

// Sets one of the sync's private refs. Call under the writer lock: only its
// holders write these refs, so a lock file of the ref found then was left by
// a sync that died (killed while its update-ref ran), and would fail every
// later sync.
int set_private_ref(const wikidb_handle *h, const char *ref, const char *hash) {
  char lock_path[WIKIDB_ROOT_CAP + SYNC_NAME_CAP + 64];
  int n = snprintf(lock_path, sizeof lock_path, "%s/.git/%s.lock", h->root, ref);
  int waited = 0;
  if (n > 0 && (size_t)n < sizeof lock_path) writer_remove_dead_lock(lock_path, &waited);
  return git_update_ref_plain(h->root, ref, hash);
}

// The changed paths between two commits as follow entries (old "" for every
// file of new). entries point into raw. 0 or -1.
int changed_entries(const char *root, const char *old_commit, const char *new_commit,
                    git_output *raw, follow_entry **out, size_t *n_out) {
  *out = nullptr;
  *n_out = 0;
  if (git_diff_raw(root, *old_commit ? old_commit : nullptr, new_commit, raw) != 0) return -1;
  size_t cap = 0;
  const char *p = raw->out, *end = raw->out ? raw->out + raw->out_len : nullptr;
  while (p && p < end) {
    const char *z = static_cast<const char *>(memchr(p, '\0', (size_t)(end - p)));
    if (!z) break;
    follow_entry e = {};
    const char *path = nullptr;
    if (*old_commit) {
      // ":OLDMODE NEWMODE OLDHASH NEWHASH STATUS\0PATH\0"
      if (*p != ':') break;
      const char *f[5];
      const char *q = p + 1;
      for (int i = 0; i < 5; i++) {
        f[i] = q;
        q = static_cast<const char *>(memchr(q, i < 4 ? ' ' : '\0', (size_t)(z + 1 - q)));
        if (!q) break;
        q++;
      }
      if (!q) break;
      path = z + 1;
      const char *pz = path < end ? static_cast<const char *>(memchr(path, '\0', (size_t)(end - path))) : nullptr;
      if (!pz) break;
      size_t ml = (size_t)(f[2] - f[1] - 1), hl = (size_t)(f[4] - f[3] - 1);
      e.present = f[4][0] != 'D';
      if (ml >= sizeof e.mode || hl >= sizeof e.hex) break;
      memcpy(e.mode, f[1], ml);
      memcpy(e.hex, f[3], hl);
      p = pz + 1;
    } else {
      // "MODE TYPE HASH\tPATH\0"
      const char *sp1 = static_cast<const char *>(memchr(p, ' ', (size_t)(z - p)));
      const char *sp2 = sp1 ? static_cast<const char *>(memchr(sp1 + 1, ' ', (size_t)(z - sp1 - 1))) : nullptr;
      const char *tab = sp2 ? static_cast<const char *>(memchr(sp2, '\t', (size_t)(z - sp2))) : nullptr;
      if (!tab) break;
      size_t ml = (size_t)(sp1 - p), hl = (size_t)(tab - sp2 - 1);
      if (ml >= sizeof e.mode || hl >= sizeof e.hex) break;
      memcpy(e.mode, p, ml);
      memcpy(e.hex, sp2 + 1, hl);
      e.present = true;
      path = tab + 1;
      p = z + 1;
    }
    // What the wiki root cannot hold as a page file (links, submodules,
    // files outside the pages, names the title rules refuse or that are not
    // UTF-8) never reaches the disk, but its index entry follows: left
    // behind, the next commit of the index would undo it.
    // A path git itself would refuse (".git", "..", their other spellings)
    // can only come from a crafted commit: it would write into the
    // repository or outside the wiki.
    if (!git_accepts_path(path)) {
      set_error("The remote's commit holds a path git refuses: %s", path);
      return -1;
    }
    e.repo = path;
    e.index_only = e.present && !wiki_takes_from_remote(path, e.mode);
    if (!grow_array(out, &cap, *n_out + 1, 16)) {
      set_error("Memory allocation failed");
      return -1;
    }
    (*out)[(*n_out)++] = e;
  }
  if (p && p < end) {
    set_error("Unexpected output from git diff-tree");
    return -1;
  }
  return 0;
}

// A path this sync may not write: something that is not the wiki's (a
// person's directory or file, a link) stands where a page of new_commit
// goes. Checked before anything changes, so the sync stops whole.
int check_in_the_way(const wikidb_handle *h, const follow_entry *entries, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (!entries[i].present || entries[i].index_only) continue;
    if (!pagefs_in_the_way(h->root, entries[i].repo)) continue;
    set_error("Sync cannot write %s/%s: something that is not a page of the wiki is in its way "
              "(a person must move it)",
              h->root, entries[i].repo);
    return -1;
  }
  return 0;
}

// Moves the branch from old_commit to new_commit with git's index held and
// the new entries shown in it first, as the write API does: a person's git
// commit -a meanwhile fails on git's lock, or reads an index that already
// holds the sync's entries (or a HEAD that has not moved yet, and then
// fails git's own check). 0, 1 when the branch moved meanwhile, or -1.
int move_branch(wikidb_handle *h, const char *old_commit, const char *new_commit,
                const follow_entry *entries, size_t n) {
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  if (n && follow_index_shown(h, entries, n, strlen(new_commit) / 2) != 0) return -1;
  if (git_update_ref_cas(h->root, new_commit, old_commit, "wikidb: sync") != 0) {
    restore_error(saved);
    return 1;
  }
  return 0;
}

// The branch moved and its pages' files brought in line, under the journal
// and git's index lock. 0, 1 when the branch moved meanwhile (nothing
// done), or -1.
int publish_held(wikidb_handle *h, const char *old_commit, const char *new_commit,
                 follow_entry *entries, const char *const *paths, size_t n, sync_report *rep) {
  index_hold hold;
  if (index_hold_begin(h, &hold) != 0) return -1;
  const bool journalled = journal_begin(h, 'T', paths, n) == 0;
  int rc = journalled ? move_branch(h, old_commit, new_commit, entries, n) : -1;
  if (rc != 0) {
    // Not published: the index is as it was, and so are the pages.
    index_hold_end(&hold, false);
    if (journalled) journal_end(h);
    return rc;
  }
  // A link named like a page is no page: it is never on the disk here.
  for (size_t i = 0; i < n; i++)
    sync_report_path(rep, entries[i].repo, entries[i].index_only, entries[i].present);
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  // The commit stands either way; pages left behind are brought in line
  // by the next writer, through the journal, and this sync fails.
  if (n) rc = follow_files(h, entries, n);
  index_hold_end(&hold, true);
  if (rc == 0) {
    journal_end(h);
    restore_error(saved);
  }
  return rc;
}

// Publishes new_commit in place of old (compare-and-swap of the branch),
// then brings the changed pages' files and index entries in line, journalled
// so that a sync killed in between is repaired by the next writer.
// 0, 1 when the branch moved meanwhile (nothing done), or -1.
int publish(wikidb_handle *h, const char *old_commit, const char *new_commit, sync_report *rep) {
  git_output raw = {};
  follow_entry *entries = nullptr;
  size_t n = 0;
  int rc = changed_entries(h->root, old_commit, new_commit, &raw, &entries, &n);
  const char **paths = rc == 0 ? static_cast<const char **>(calloc(n + 1, sizeof *paths)) : nullptr;
  if (rc == 0 && !paths) {
    set_error("Memory allocation failed");
    rc = -1;
  }
  for (size_t i = 0; rc == 0 && i < n; i++) paths[i] = entries[i].repo;
  if (rc == 0) rc = check_in_the_way(h, entries, n);
  if (rc == 0) rc = publish_held(h, old_commit, new_commit, entries, paths, n, rep);
  free(paths);
  free(entries);
  git_output_release(&raw);
  return rc;
}

// The host's resolution of path, when the record holds one that still
// stands: the remote's side unchanged since the report (theirs), and the
// page here descending from the resolution's commit.
const record_entry *resolved_by_host(const char *root, const record_entry *rec, size_t n,
                                     const char *path, const char *ours_rev,
                                     const char *theirs_rev) {
  for (size_t i = 0; i < n; i++) {
    if (strcmp(rec[i].path, path) != 0) continue;
    if (strcmp(rec[i].theirs, theirs_rev) != 0 || !*rec[i].resolved) return nullptr;
    if (!strcmp(rec[i].resolved, ours_rev)) return &rec[i];
    if (!*ours_rev) return nullptr;
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    int a = git_is_ancestor(root, rec[i].resolved, ours_rev);
    restore_error(saved);
    return a == 0 ? &rec[i] : nullptr;
  }
  return nullptr;
}

// git merge-tree of the two tips, parsed (conflicted paths listed in
// res): 0, or -1.
int run_merge_tree(wikidb_handle *h, const char *local, const char *remote, bool allow_unrelated,
                   merge_tree_result *res) {
  git_output raw = {};
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  int mt = git_merge_tree(h->root, local, remote, allow_unrelated, &raw);
  if (mt != 0 && mt != 1) {
    git_output_release(&raw);
    return -1;
  }
  restore_error(saved);
  int rc = parse_merge_tree(raw.out, raw.out_len, res);
  git_output_release(&raw);
  // A conflict git reports must name its paths.
  if (rc != 0 || (mt == 1 && res->n_paths == 0)) {
    if (rc == 0) merge_tree_release(res);
    set_error("Unexpected output from git merge-tree");
    return -1;
  }
  return 0;
}

// What the merge of the conflicted paths gathers: the record of reported
// conflicts read and the one to write, and the index lines of the pages
// the host resolved.
struct merge_paths {
  char record_name[SYNC_NAME_CAP + 40];
  char *record;
  size_t record_len;
  record_entry *rec;
  size_t n_rec;
  strbuf info, next_record;
  size_t unresolved;
  sync_policy policy;
  const char *base;  // the common commit, "" for none
};

void merge_paths_begin(const wikidb_handle *h, const sync_remote *r, merge_paths *m) {
  *m = merge_paths{};
  record_file(r->name, m->record_name, sizeof m->record_name);
  // A record that cannot be read counts as empty: every page is reported.
  if (pagefs_read(h->root, m->record_name, &m->record, &m->record_len) == PAGEFS_OK)
    record_parse(m->record, m->record_len, &m->rec, &m->n_rec);
}

void merge_paths_release(merge_paths *m) {
  free(m->rec);
  free(m->record);
  strbuf_release(&m->info);
  strbuf_release(&m->next_record);
}

// The index line ("MODE HASH\tPATH\0") of path as the wiki holds it at
// local, or its absence (mode 0, hash of zeros), appended to info. 0 or -1.
int append_index_line(const char *root, const char *local, const char *path, strbuf *info) {
  git_output entry = {};
  const char *one[] = {path};
  if (git_ls_tree(root, local, one, 1, &entry) != 0) {
    git_output_release(&entry);
    return -1;
  }
  // "MODE TYPE HASH\tPATH": the page as the wiki holds it, or its absence.
  const char *tab = entry.out ? static_cast<const char *>(memchr(entry.out, '\t', entry.out_len)) : nullptr;
  const char *sp = tab ? static_cast<const char *>(memchr(entry.out, ' ', (size_t)(tab - entry.out))) : nullptr;
  const char *sp2 = tab ? tab : nullptr;
  while (sp2 && sp2 > entry.out && sp2[-1] != ' ') sp2--;
  int rc = 0;
  if (entry.out && entry.out_len && (!sp || !sp2 || sp2 <= sp + 1)) {
    set_error("Unexpected output from git ls-tree");
    rc = -1;
  } else if (entry.out && entry.out_len) {
    strbuf_append(info, entry.out, (size_t)(sp - entry.out));
    strbuf_append_str(info, " ");
    strbuf_append(info, sp2, (size_t)(tab - sp2));
  } else {
    strbuf_append_str(info, "0 ");
    for (size_t z = strlen(local); z > 0; z--) strbuf_append(info, "0", 1);
  }
  if (rc == 0) {
    strbuf_append(info, "\t", 1);
    strbuf_append(info, path, strlen(path) + 1);
  }
  git_output_release(&entry);
  return rc;
}

// A conflicted path settled by the policy: its index line from the side
// the policy takes, or for "both" on a page both sides hold, git's merge of
// the texts with its markers. 0 or -1.
int settle_by_policy(const char *root, const char *local, const char *remote,
                     const path_revisions *pr, merge_paths *m) {
  const bool ours = *pr->ro, theirs = *pr->rt;
  if (m->policy == SYNC_POLICY_BOTH && ours && theirs && wiki_page_path(pr->path))
    return sync_both_line(root, m->base, local, remote, pr->path, &m->info);
  const bool take_theirs = sync_policy_side(m->policy, ours, theirs) == SYNC_SIDE_THEIRS;
  return append_index_line(root, take_theirs ? remote : local, pr->path, &m->info);
}

// Each conflicted path: resolved by the host since it was reported (its
// index line taken as the wiki holds it), or reported again. 0 or -1.
int sort_conflicted_paths(wikidb_handle *h, const char *local, const char *remote,
                          const merge_tree_result *res, merge_paths *m, sync_report *rep) {
  const char *base = m->base;
  for (size_t i = 0; i < res->n_paths; i++) {
    path_revisions pr = {};
    pr.path = res->paths[i];
    if ((*base && page_revision_at(h->root, base, pr.path, pr.rb) != 0) ||
        page_revision_at(h->root, local, pr.path, pr.ro) != 0 ||
        page_revision_at(h->root, remote, pr.path, pr.rt) != 0)
      return -1;
    if (const record_entry *done = resolved_by_host(h->root, m->rec, m->n_rec, pr.path, pr.ro, pr.rt)) {
      // Kept: another page may still hold this merge back.
      record_append(&m->next_record, done->path, done->ours, done->theirs, done->resolved);
      if (append_index_line(h->root, local, pr.path, &m->info) != 0) return -1;
      continue;
    }
    const char *settled = sync_policy_name(m->policy);
    if (m->policy != SYNC_POLICY_NONE && m->policy != SYNC_POLICY_RESET) {
      if (settle_by_policy(h->root, local, remote, &pr, m) != 0) return -1;
    } else {
      m->unresolved++;
      record_append(&m->next_record, pr.path, pr.ro, pr.rt, "");
    }
    if (append_conflict(h->root, base, local, remote, &pr, settled, &rep->conflicts,
                        rep->n_conflicts++) != 0)
      return -1;
  }
  return 0;
}

// The merged tree with the host's resolutions in place of git's conflicted
// entries, written through a private index. 0 with tree replaced, or -1.
// info_whole: no append to the index lines failed (a line cut by a failed
// append would set or remove another entry).
int tree_with_resolutions(wikidb_handle *h, const strbuf *info, bool info_whole,
                          char tree[HASH_HEX_CAP]) {
  // Relative to the root, where git runs.
  const char *index_file = ".git/wikidb-sync-index";
  char *out = nullptr;
  const bool whole = info->data && info_whole;
  int rc = 0;
  if (!whole || git_tree_with_entries(h->root, index_file, tree, info->data, info->len, &out) != 0 ||
      !take_hash(out, tree)) {
    if (!whole) set_error("Memory allocation failed");
    rc = -1;
  }
  free(out);
  pagefs_remove(h->root, ".git/wikidb-sync-index");
  return rc;
}

// The conflicted paths of a merge: the tree when the host resolved them
// all or the policy settled them; SYNC_RESET_NEEDED when the reset policy
// meets one the host did not resolve; WIKIDB_CONFLICT (the record written
// for the next sync; the branch, index and files stay) when some are
// unresolved; or -1.
int settle_conflicts(wikidb_handle *h, const sync_remote *r, const char *base, const char *local,
                     const char *remote, sync_policy policy, const merge_tree_result *res,
                     sync_report *rep, char tree[HASH_HEX_CAP]) {
  merge_paths m;
  merge_paths_begin(h, r, &m);
  m.policy = policy;
  m.base = base;
  const unsigned long info_oom = out_of_memory_count();
  int rc = sort_conflicted_paths(h, local, remote, res, &m, rep);
  if (rc == 0 && m.unresolved && policy == SYNC_POLICY_RESET) {
    rc = SYNC_RESET_NEEDED;
  } else if (rc == 0 && m.unresolved) {
    if (pagefs_write(h->root, m.record_name, m.next_record.data ? m.next_record.data : "",
                     m.next_record.len) != PAGEFS_OK) {
      set_error("Failed to write the conflict record: %s/%s", h->root, m.record_name);
      rc = -1;
    } else {
      rc = WIKIDB_CONFLICT;
    }
  } else if (rc == 0) {
    rc = tree_with_resolutions(h, &m.info, out_of_memory_count() == info_oom, tree);
  }
  merge_paths_release(&m);
  return rc;
}

// The merge commit of tree with both tips as parents. 0 or -1.
int commit_merge(wikidb_handle *h, const sync_remote *r, const char *tree, const char *local,
                 const char *remote, char merged_commit[HASH_HEX_CAP]) {
  char message[SYNC_NAME_CAP + SYNC_BRANCH_CAP + 40];
  int ml = snprintf(message, sizeof message, "Sync with %s/%s\n", r->name, r->branch);
  char *out = nullptr;
  int rc = git_commit_tree_merge(h->root, tree, local, remote, message, (size_t)ml, &out);
  if (rc == 0 && !take_hash(out, merged_commit)) {
    set_error("Unexpected hash from git");
    rc = -1;
  }
  free(out);
  return rc == 0 ? 0 : -1;
}

// Both sides moved: merge in objects. 0 with merged_commit set, or
// WIKIDB_CONFLICT (the report filled), SYNC_RESET_NEEDED, or -1.
int merge_sides(wikidb_handle *h, const sync_remote *r, const char *local, const char *remote,
                bool allow_unrelated, sync_policy policy, sync_report *rep,
                char merged_commit[HASH_HEX_CAP]) {
  merge_tree_result res;
  if (run_merge_tree(h, local, remote, allow_unrelated, &res) != 0) return -1;
  char base[HASH_HEX_CAP] = "";
  char *mb = nullptr;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  if (git_merge_base(h->root, local, remote, &mb) == 0) take_hash(mb, base);
  restore_error(saved);
  free(mb);
  // Attached files are never merged as text, whatever git made of them.
  int rc = add_file_conflicts(h->root, base, local, remote, &res);
  char tree[HASH_HEX_CAP];
  snprintf(tree, sizeof tree, "%s", res.tree);
  if (rc == 0 && res.n_paths)
    rc = settle_conflicts(h, r, base, local, remote, policy, &res, rep, tree);
  merge_tree_release(&res);
  if (rc != 0) return rc;
  return commit_merge(h, r, tree, local, remote, merged_commit);
}

long count_of(const char *text, int which) {
  if (!text) return 0;
  const char *p = text;
  if (which) p = strchr(text, '\t');
  return p ? strtol(p + (which ? 1 : 0), nullptr, 10) : 0;
}

// Whether the remote's tip is here with everything it reaches: in the
// history of HEAD or of the last fetch, refs set only once their objects
// were complete. A fetch killed while unpacking can leave the commit
// without its trees, and a sync taking it as fetched would fail on them
// from then on.
bool tip_is_complete(const char *root, const char *tip, const char *fetch_ref) {
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  const bool yes = git_is_ancestor(root, tip, "HEAD") == 0 || git_is_ancestor(root, tip, fetch_ref) == 0;
  restore_error(saved);
  return yes;
}

// The refs one round works with.
struct round_refs {
  char ref[SYNC_BRANCH_CAP + 16];         // the branch at the remote
  char fetch_ref[SYNC_NAME_CAP + 32];     // what was fetched, kept reachable
  char sync_ref[SYNC_NAME_CAP + 32];      // what the remote held at the last sync
};

void round_refs_make(const sync_remote *r, round_refs *refs) {
  snprintf(refs->ref, sizeof refs->ref, "refs/heads/%s", r->branch);
  snprintf(refs->fetch_ref, sizeof refs->fetch_ref, "refs/wikidb/fetch/%s", r->name);
  snprintf(refs->sync_ref, sizeof refs->sync_ref, "refs/wikidb/sync/%s", r->name);
}

// The hash ls-remote's output gives for ref exactly, or "" when none.
void ls_remote_tip(const char *out, size_t len, const char *ref, char tip[HASH_HEX_CAP]) {
  tip[0] = '\0';
  for (const char *p = out; p && p < out + len;) {
    const char *eol = static_cast<const char *>(memchr(p, '\n', (size_t)(out + len - p)));
    size_t n = eol ? (size_t)(eol - p) : (size_t)(out + len - p);
    const char *tab = static_cast<const char *>(memchr(p, '\t', n));
    if (tab && (size_t)(p + n - tab - 1) == strlen(ref) && !memcmp(tab + 1, ref, strlen(ref)))
      take_hash(p, tip);
    p += n + 1;
  }
}

// What the remote holds now: its tip, "" for no branch. 0 or -1.
int read_remote_tip(wikidb_handle *h, const sync_remote *r, const round_refs *refs,
                    const sync_env *env, char remote[HASH_HEX_CAP]) {
  git_output ls = {};
  if (int lrc = git_ls_remote(h->root, r->url, refs->ref, env->entries, &ls)) {
    if (lrc > 0) retag_error(WIKIDB_ERR_NETWORK);  // git ran: the remote did not answer
    git_output_release(&ls);
    return -1;
  }
  ls_remote_tip(ls.out, ls.out_len, refs->ref, remote);
  git_output_release(&ls);
  return 0;
}

// Fetches the remote's tip unless it is here whole. Fetched into a private
// ref, never the user's remote-tracking ones. 0 (*again when the remote
// moved between the two reads), or -1.
int fetch_remote_tip(wikidb_handle *h, const sync_remote *r, const round_refs *refs,
                     const sync_env *env, const char *remote, bool *again) {
  char have[HASH_HEX_CAP];
  if (resolve_commit(h->root, remote, have) != 0) return -1;
  if (*have && tip_is_complete(h->root, remote, refs->fetch_ref)) return 0;
  // Objects only: the ref is set under the writer lock, since two syncs of
  // one wiki may fetch at once.
  git_output fo = {};
  int frc = git_fetch_refspec(h->root, r->url, refs->ref, env->entries, &fo);
  git_output_release(&fo);
  if (frc > 0) retag_error(WIKIDB_ERR_NETWORK);
  if (frc != 0) return -1;
  if (resolve_commit(h->root, remote, have) != 0) return -1;
  if (!*have) *again = true;  // read it again
  return 0;
}

// Notes in the report whether the remote's branch was rewritten since the
// last sync. 0 or -1.
int note_rewrite(wikidb_handle *h, const round_refs *refs, const char *remote, sync_report *rep) {
  char last_seen[HASH_HEX_CAP];
  if (resolve_commit(h->root, refs->sync_ref, last_seen) != 0) return -1;
  int a = 0;
  if (*last_seen && *remote) {
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    a = ask(git_is_ancestor(h->root, last_seen, remote), saved);
    if (a != 0 && a != 1) return -1;
  }
  if (sync_rewritten(*last_seen != '\0', *remote != '\0', a)) rep->rewritten = true;
  return 0;
}

// The report's ahead and behind. 0 or -1.
int count_ahead_behind(wikidb_handle *h, const char *local, const char *remote, sync_report *rep) {
  rep->ahead = rep->behind = 0;
  const sync_count kind = sync_count_kind(*local != '\0', *remote != '\0', !strcmp(local, remote));
  if (kind == SYNC_COUNT_NONE) return 0;
  const char *left = kind == SYNC_COUNT_REMOTE_ONLY ? remote : local;
  const char *right = kind == SYNC_COUNT_BOTH ? remote : nullptr;
  char *counts = nullptr;
  int rc = git_count_left_right(h->root, left, right, &counts) != 0 ? -1 : 0;
  if (kind == SYNC_COUNT_REMOTE_ONLY)
    rep->behind = count_of(counts, 0);
  else
    rep->ahead = count_of(counts, 0);
  if (kind == SYNC_COUNT_BOTH) rep->behind = count_of(counts, 1);
  free(counts);
  return rc;
}

// How the remote's tip goes into the wiki: asks git which history holds
// which tip, as far as that decides.
sync_step choose_step(wikidb_handle *h, const char *local, const char *remote, int flags) {
  const bool same = !strcmp(local, remote);
  int remote_in_local = 1, local_in_remote = *local ? 1 : 0;
  if (*local && *remote && !same) {
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    remote_in_local = ask(git_is_ancestor(h->root, remote, local), saved);
    if (remote_in_local == 1) local_in_remote = ask(git_is_ancestor(h->root, local, remote), saved);
  }
  return sync_integration(*local != '\0', *remote != '\0', same, remote_in_local, local_in_remote,
                          (flags & WIKIDB_SYNC_PUSH_ONLY) != 0);
}

// What integration leaves: the tip to push, and whether to push it.
struct round_tip {
  char result[HASH_HEX_CAP];
  bool push;
};

// Publishes new_tip over local. 0 (*again when the branch moved), or -1.
int publish_step(wikidb_handle *h, const char *local, const char *new_tip, sync_report *rep,
                 bool *again) {
  int p = publish(h, local, new_tip, rep);
  if (p == 1) *again = true;
  return p == 1 ? 0 : p;
}

// The record of reported conflicts goes once the remote's tip is taken in:
// the next conflicts are new ones.
void drop_record(wikidb_handle *h, const sync_remote *r) {
  char record_name[SYNC_NAME_CAP + 40];
  record_file(r->name, record_name, sizeof record_name);
  pagefs_remove(h->root, record_name);
}

// The reset policy met a conflict: the wiki takes the remote's tip, its own
// commits kept first on a backup ref the report names. 0 (*again as
// publish_step), or -1.
int reset_step(wikidb_handle *h, const sync_remote *r, const char *local, const char *remote,
               sync_report *rep, round_tip *tip, bool *again) {
  char backup[SYNC_BACKUP_REF_CAP];
  if (sync_backup(h, r->name, local, backup, sizeof backup) != 0) return -1;
  int rc = publish_step(h, local, remote, rep, again);
  if (rc != 0 || *again) {
    // The branch moved or stayed: nothing was set aside after all (the
    // next round makes its own backup).
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    git_delete_ref(h->root, backup, local);
    restore_error(saved);
    return rc;
  }
  rep->state = rep->changed_here = "reset";
  snprintf(rep->backup_ref, sizeof rep->backup_ref, "%s", backup);
  snprintf(tip->result, sizeof tip->result, "%s", remote);
  tip->push = false;
  drop_record(h, r);
  return 0;
}

// Both moved: merges in objects and publishes the merge. 0 (*again as
// publish_step), WIKIDB_CONFLICT, or -1.
int merge_step(wikidb_handle *h, const sync_remote *r, int flags, const char *local,
               const char *remote, sync_report *rep, round_tip *tip, bool *again) {
  char *mb = nullptr;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  int m = ask(git_merge_base(h->root, local, remote, &mb), saved);
  free(mb);
  const sync_merge kind = sync_merge_kind(m, (flags & WIKIDB_SYNC_ALLOW_UNRELATED) != 0);
  if (kind == SYNC_MERGE_FAILED) return -1;
  if (kind == SYNC_MERGE_REFUSED) {
    char shown[SYNC_URL_CAP];
    set_error("The remote's history is unrelated to the wiki's: %s %s",
              sync_url_shown(r->url, shown, sizeof shown), r->branch);
    return -1;
  }
  char merged[HASH_HEX_CAP];
  // Conflicts a policy settled in a merge that is then not published are
  // no one's: the next round reports its own.
  const size_t listed = rep->conflicts.len, n_listed = rep->n_conflicts;
  int rc = merge_sides(h, r, local, remote, kind == SYNC_MERGE_UNRELATED, sync_policy_of(flags),
                       rep, merged);
  if (rc == SYNC_RESET_NEEDED) rc = reset_step(h, r, local, remote, rep, tip, again);
  if (rc == WIKIDB_CONFLICT) rep->state = "conflict";
  if (rc == 0 && !*again && !strcmp(rep->state, "reset")) return 0;
  if (rc == 0 && !*again) rc = publish_step(h, local, merged, rep, again);
  if (*again) {
    rep->conflicts.len = listed;
    if (rep->conflicts.data) rep->conflicts.data[listed] = '\0';
    rep->n_conflicts = n_listed;
  }
  if (rc != 0 || *again) return rc;
  rep->state = rep->changed_here = "merged";
  note_commit(h);
  snprintf(tip->result, sizeof tip->result, "%s", merged);
  tip->push = true;
  drop_record(h, r);
  return 0;
}

// The remote's tip taken into the wiki, under the writer lock.
// 0 (*again when the branch moved), WIKIDB_CONFLICT, or -1.
int integrate(wikidb_handle *h, const sync_remote *r, int flags, const round_refs *refs,
              const char *remote, sync_report *rep, round_tip *tip, bool *again) {
  char local[HASH_HEX_CAP];
  if (resolve_commit(h->root, "HEAD", local) != 0) return -1;
  // Keeps what was fetched reachable until the next sync.
  if (*remote && set_private_ref(h, refs->fetch_ref, remote) != 0) return -1;
  snprintf(tip->result, sizeof tip->result, "%s", local);
  if (count_ahead_behind(h, local, remote, rep) != 0) return -1;
  switch (choose_step(h, local, remote, flags)) {
    case SYNC_STEP_FAILED:
      return -1;
    case SYNC_STEP_NOTHING:
      rep->state = "up_to_date";
      return 0;
    case SYNC_STEP_PUSH:
      rep->state = "up_to_date";
      tip->push = true;
      return 0;
    case SYNC_STEP_PUSH_ONLY_REFUSED:
      set_error("The remote has changes the wiki lacks: sync without push-only first");
      return -1;
    case SYNC_STEP_FAST_FORWARD: {
      int rc = publish_step(h, local, remote, rep, again);
      if (rc != 0 || *again) return rc;
      rep->state = rep->changed_here = "fast_forward";
      snprintf(tip->result, sizeof tip->result, "%s", remote);
      return 0;
    }
    case SYNC_STEP_MERGE:
      return merge_step(h, r, flags, local, remote, rep, tip, again);
  }
  return -1;
}

// Pushes the tip. 0 (*again when the branch moved under the push), or -1.
int push_tip(wikidb_handle *h, const sync_remote *r, const round_refs *refs, const sync_env *env,
             const char *result, sync_report *rep, bool *again) {
  char refspec[HASH_HEX_CAP + SYNC_BRANCH_CAP + 16];
  snprintf(refspec, sizeof refspec, "%s:%s", result, refs->ref);
  git_output po = {};
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  const int prc = git_push_refspec(h->root, r->url, refspec, env->entries, &po);
  const sync_push outcome = sync_push_outcome(prc, po.out);
  // A refusal carries the ref, the server's reason and its own lines.
  push_refusal why;
  const bool told = outcome == SYNC_PUSH_REFUSED &&
                    parse_push_refusal(po.out, po.out_len, po.err, po.err_len, &why) == 0;
  git_output_release(&po);
  switch (outcome) {
    case SYNC_PUSH_DONE:
      return 0;
    case SYNC_PUSH_MOVED:
      restore_error(saved);
      *again = true;
      return 0;
    case SYNC_PUSH_REFUSED:
      if (told) {
        set_refusal_error(&why);
        refusal_json(&why, &rep->refused, &rep->remote_lines);
      } else
        retag_error(WIKIDB_ERR_REMOTE_REFUSED);
      return -1;
    case SYNC_PUSH_UNREACHED:
      retag_error(WIKIDB_ERR_NETWORK);
      return -1;
    case SYNC_PUSH_NOT_RUN:
      return -1;
  }
  return -1;
}

// What the remote held when this sync ended, for telling a rewrite next
// time. Set under the writer lock, as the fetched ref is; when the wiki is
// busy, the value an earlier sync set stays.
void remember_remote(wikidb_handle *h, const round_refs *refs, const char *remote) {
  if (!*remote) return;
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  wiki_lock lock;
  if (writer_begin(h, &lock) == 0) {
    if (set_private_ref(h, refs->sync_ref, remote) != 0) restore_error(saved);
    writer_end(&lock);
  } else {
    restore_error(saved);
  }
}

// One round. 0 (done, or *again when the push found the remote moved),
// WIKIDB_CONFLICT, or -1.
int sync_round(wikidb_handle *h, const sync_remote *r, int flags, const sync_env *env,
               sync_report *rep, bool *again) {
  *again = false;
  round_refs refs;
  round_refs_make(r, &refs);
  char remote[HASH_HEX_CAP];
  if (read_remote_tip(h, r, &refs, env, remote) != 0) return -1;
  if (*remote && fetch_remote_tip(h, r, &refs, env, remote, again) != 0) return -1;
  if (*again) return 0;
  if (note_rewrite(h, &refs, remote, rep) != 0) return -1;

  wiki_lock lock;
  if (writer_begin(h, &lock) != 0) return -1;
  round_tip tip = {};
  int rc = integrate(h, r, flags, &refs, remote, rep, &tip, again);
  writer_end(&lock);
  if (rc != 0 || *again) return rc;
  if (tip.push && !(flags & WIKIDB_SYNC_PULL_ONLY)) {
    if (push_tip(h, r, &refs, env, tip.result, rep, again) != 0) return -1;
    if (*again) return 0;
    if (!strcmp(rep->state, "up_to_date")) rep->state = "pushed";
    snprintf(remote, sizeof remote, "%s", tip.result);
  }
  remember_remote(h, &refs, remote);
  return 0;
}

}  // namespace

int sync_run(wikidb_handle *h, const sync_remote *r, int flags) {
  replace_slot(&h->sync_buf, nullptr);
  if (sync_url_runs_helper(r->url) && !(flags & WIKIDB_SYNC_ALLOW_COMMANDS)) {
    char shown[SYNC_URL_CAP];
    set_error("Remote URL names a transport that may run commands: %s",
              sync_url_shown(r->url, shown, sizeof shown));
    return -1;
  }
  sync_env env;
  if (sync_env_build(h, (flags & WIKIDB_SYNC_ALLOW_COMMANDS) != 0, &env) != 0) return -1;
  // Every git of this sync, on every transport, ends by the deadline: a
  // server that accepts and never answers holds no one longer.
  const long long deadline = run_git_now_ms() + 1000LL * env.timeout_s;
  run_git_set_deadline_ms(deadline);
  sync_report rep = {};
  rep.state = "up_to_date";
  const unsigned long oom = out_of_memory_count();
  int rc = 0;
  bool again = true;
  for (int round = 0; again && rc == 0; round++) {
    if (!sync_another_round(round, SYNC_ROUNDS)) {
      set_error("The remote kept moving during the sync");
      rc = -1;
      break;
    }
    // Several clones pushing at once: a short pause, varied by the clock's
    // low digits (rand() would give every process the same sequence, and
    // would move the host's), spreads them.
    if (round) {
      const long jitter_ms =
          static_cast<long>(std::chrono::steady_clock::now().time_since_epoch().count() % 50);
      sleep_us((20L * round + jitter_ms) * 1000);
    }
    rc = sync_round(h, r, flags, &env, &rep, &again);
  }
  run_git_set_deadline_ms(0);
  if (rc == -1 && run_git_now_ms() >= deadline) {
    char shown[SYNC_URL_CAP];
    set_error("Sync with remote %s (%s) gave up after %d s", r->name,
                   sync_url_shown(r->url, shown, sizeof shown), env.timeout_s);
  }
  sync_env_release(&env);
  // A refused push is reported too: what the integration did here stands,
  // and the host learns which refs the server refused and why. So is any
  // other failure after a round changed this wiki (the push failed, the
  // remote kept moving): the pages it changed, and those a policy settled
  // with markers, are the host's to know.
  const bool refused = rc == -1 && rep.refused.len;
  const bool changed = rc == -1 && rep.changed_here;
  if (refused)
    rep.state = "refused";
  else if (changed)
    rep.state = rep.changed_here;
  if (rc == 0 || rc == WIKIDB_CONFLICT || refused || changed) {
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    char *json = out_of_memory_count() == oom ? sync_report_json(&rep) : nullptr;
    if (!json) {
      set_error("Memory allocation failed");
      rc = -1;
    } else {
      replace_slot(&h->sync_buf, json);
      if (refused || changed) restore_error(saved);
    }
  }
  sync_report_release(&rep);
  return rc;
}
