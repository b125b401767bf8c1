// The record behind the opaque wikidb_handle.
#pragma once

#include <stddef.h>

#include "wikidb.h"

enum { WIKIDB_ROOT_CAP = 1024 };
// The derived index's answers, one slot each (src/index/answer.h).
enum { WIKIDB_INDEX_SLOTS = 8 };

struct wikidb_handle {
  char root[WIKIDB_ROOT_CAP];
  // Result slots: each owns the latest text its query returned, or is null.
  char *page_buf;
  char *history_buf;
  char *revision_buf;
  char *diff_buf;
  char *list_buf;
  char *recent_buf;
  // The paged reads, one slot each.
  char *history_page_buf;
  char *recent_page_buf;
  char *search_buf;
  char *deleted_buf;
  char *blame_buf;
  // Whether the history behind commit merges_from holds a merge (the page
  // histories then walk every side of it); merges_from "" when unknown.
  char merges_from[72];
  bool merges_behind;
  // Commits this handle made since it last refreshed git's commit-graph.
  unsigned commits_since_graph;
  // Filters the next step computes while an imported history still lacks
  // some (0: not measured yet; see commit_graph_fill_step).
  int graph_step;
  // The write API: the page-revision and conflict-report slots, the commit
  // the last write made ("" for none), and the batch begun, if any.
  char *page_revision_buf;
  char *conflict_buf;
  char last_commit[72];
  struct write_ops *batch;
  void (*release_batch)(wikidb_handle *h);  // frees batch; set with it
  // Sync: the last report, and the host's transport settings for this
  // handle ("KEY\0VALUE\0" pairs, sync_config_len bytes).
  char *sync_buf;
  // wikidb_sync_state_json's text.
  char *sync_state_buf;
  char *sync_config;
  size_t sync_config_len;
  // wikidb_read_blob's bytes (with a NUL after them).
  char *blob_buf;
  // The bounds of a search's gits set by wikidb_search_limits (0: the
  // defaults).
  int search_ms;
  int search_mb;
  // Attached files: the largest accepted (0: the default, 100 MiB), and
  // the last file read and files listing.
  unsigned long long max_file_size;
  char *file_buf;
  char *files_buf;
  // WIKIDB_OPEN_BATCH_READS: object reads go through one long-lived
  // cat-file (git/cat_batch.h), started at the first read, ended by close.
  bool batch_reads;
  struct cat_batch *objects;
  // The derived index (src/index): its connection, opened at first use and
  // closed by release_index, and its answers.
  struct index_conn *index;
  void (*release_index)(wikidb_handle *h);
  char *index_bufs[WIKIDB_INDEX_SLOTS];
};

// Frees the slot's old text and stores the new one (which may be null).
void replace_slot(char **slot, char *text);

// Creates a directory and its missing parents; paths of 1024 bytes or more
// are left alone. Reports nothing: a missing directory shows up later.
void mkdir_p(const char *path);
