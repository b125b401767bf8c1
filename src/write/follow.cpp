#include "write/follow.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/runner.h"
#include "store/fs.h"
#include "store/index_hold.h"
#include "store/journal.h"
#include "store/represent.h"

// How long a git that holds the index is waited for, in all.
enum { INDEX_WAIT_MS = 5000 };

// Reads the blobs of entries whose text is not known, with one cat-file.
static int read_missing_texts(const wikidb_handle *h, follow_entry *entries, size_t n,
                              git_output *raw) {
  const unsigned long oom = out_of_memory_count();
  strbuf input = {};
  size_t wanted = 0;
  for (size_t i = 0; i < n; i++)
    if (entries[i].present && !entries[i].content && !entries[i].index_only) {
      strbuf_append(&input, entries[i].hex, strlen(entries[i].hex) + 1);
      wanted++;
    }
  if (!wanted) return 0;
  if (!input.data || out_of_memory_count() != oom) {
    strbuf_release(&input);
    set_error("Memory allocation failed");
    return -1;
  }
  int rc = git_cat_file_batch(h->root, input.data, input.len, raw);
  strbuf_release(&input);
  if (rc != 0) return -1;
  size_t pos = 0;
  for (size_t i = 0; i < n; i++) {
    follow_entry &e = entries[i];
    if (!e.present || e.content || e.index_only) continue;
    // "<hash> blob <size>\n<bytes>\n"
    const char *p = raw->out ? raw->out + pos : nullptr;
    const char *eol = p ? static_cast<const char *>(memchr(p, '\n', raw->out_len - pos)) : nullptr;
    const char *sp = eol ? static_cast<const char *>(memchr(p, ' ', (size_t)(eol - p))) : nullptr;
    sp = sp ? static_cast<const char *>(memchr(sp + 1, ' ', (size_t)(eol - sp - 1))) : nullptr;
    if (!sp) {
      set_error("Unexpected output from git cat-file");
      return -1;
    }
    unsigned long long size = strtoull(sp + 1, nullptr, 10);
    size_t start = (size_t)(eol + 1 - raw->out);
    if (size > raw->out_len - start) {
      set_error("Unexpected output from git cat-file");
      return -1;
    }
    e.content = raw->out + start;
    e.content_len = (size_t)size;
    pos = start + (size_t)size + 1;
  }
  return 0;
}

// Runs an index update, waiting for a person's git that holds the index
// for a moment as the writer lock does, then giving up with git's message.
static int update_index_waiting(const char *root, const strbuf *input,
                                int (*update)(const char *, const char *, size_t)) {
  int rc = -1, waited = 0;
  for (int pause = 5;; pause *= 2) {
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    rc = update(root, input->data, input->len);
    if (rc == 0) restore_error(saved);
    if (rc == 0 || waited >= INDEX_WAIT_MS) break;
    if (pause > 250) pause = 250;
    sleep_us(pause * 1000L);
    waited += pause;
  }
  return rc;
}

// The file of a page that is gone, or is no file here any more (a link, a
// submodule, a name the wiki cannot hold), and the directories it empties.
// Other paths were never written by the library: what is there is a
// person's.
static void remove_page_file(const wikidb_handle *h, const char *repo) {
  if (!wiki_page_path(repo)) return;
  pagefs_remove(h->root, repo);
  pagefs_remove_empty_dirs(h->root, repo);
}

// The index line of e: "MODE HASH\tPATH\0", zeros for an absent entry.
static void append_index_line(strbuf *info, const follow_entry &e, const char *zeros) {
  if (e.present) {
    strbuf_append_str(info, e.mode);
    strbuf_append(info, " ", 1);
    strbuf_append_str(info, e.hex);
  } else {
    strbuf_append_str(info, "0 ");
    strbuf_append_str(info, zeros);
  }
  strbuf_append(info, "\t", 1);
  strbuf_append(info, e.repo, strlen(e.repo) + 1);
}

// The index lines of the entries, and the names to mark skip-worktree.
static void index_lines(const follow_entry *entries, size_t n, size_t hash_len, strbuf *info,
                        strbuf *hidden) {
  char zeros[HASH_HEX_CAP];
  memset(zeros, '0', 2 * hash_len);
  zeros[2 * hash_len] = '\0';
  for (size_t i = 0; i < n; i++) {
    const follow_entry &e = entries[i];
    if (e.present && e.index_only) strbuf_append(hidden, e.repo, strlen(e.repo) + 1);
    append_index_line(info, e, zeros);
  }
}

int follow_index(const wikidb_handle *h, const follow_entry *entries, size_t n, size_t hash_len) {
  // A line cut by a failed append would set or remove another entry.
  const unsigned long oom = out_of_memory_count();
  strbuf info = {}, hidden = {};
  index_lines(entries, n, hash_len, &info, &hidden);
  int rc = -1;
  if (!info.data || out_of_memory_count() != oom) {
    set_error("Memory allocation failed");
  } else {
    rc = update_index_waiting(h->root, &info, git_update_index_info);
    if (rc == 0 && hidden.len) rc = update_index_waiting(h->root, &hidden, git_update_index_skip_worktree);
  }
  strbuf_release(&info);
  strbuf_release(&hidden);
  return rc;
}

// The files part; *read false when the texts could not be read (nothing
// was then touched).
static int files_part(const wikidb_handle *h, follow_entry *entries, size_t n, bool *read) {
  git_output raw = {};
  *read = read_missing_texts(h, entries, n, &raw) == 0;
  if (!*read) {
    git_output_release(&raw);
    return -1;
  }
  int rc = 0;
  // Removals first, so that a directory they empty is gone before anything
  // is added.
  for (size_t i = 0; i < n; i++)
    if (!entries[i].present || entries[i].index_only) remove_page_file(h, entries[i].repo);
  for (size_t i = 0; i < n; i++) {
    const follow_entry &e = entries[i];
    if (e.present && !e.index_only &&
        pagefs_write(h->root, e.repo, e.content, e.content_len) != PAGEFS_OK) {
      set_error("Failed to write content to: %s/%s", h->root, e.repo);
      rc = -1;
    }
  }
  git_output_release(&raw);
  return rc;
}

int follow_files(const wikidb_handle *h, follow_entry *entries, size_t n) {
  bool read = false;
  return files_part(h, entries, n, &read);
}

int follow_entries(const wikidb_handle *h, follow_entry *entries, size_t n, size_t hash_len) {
  bool read = false;
  const int rc = files_part(h, entries, n, &read);
  if (!read) return -1;
  const int index_rc = follow_index(h, entries, n, hash_len);
  return rc == 0 && index_rc == 0 ? 0 : -1;
}

int follow_index_shown(const wikidb_handle *h, const follow_entry *entries, size_t n,
                       size_t hash_len) {
  int rc = follow_index(h, entries, n, hash_len);
  // The journal, synced meanwhile, is on the disk before the index shows
  // the commit and the branch moves.
  if (rc == 0) rc = journal_durable(h);
  if (rc == 0 && !index_hold_show(nullptr)) {
    set_error("Failed to update the index: %s/.git/index", h->root);
    rc = -1;
  }
  return rc;
}
