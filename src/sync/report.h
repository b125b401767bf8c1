// The sync report a round fills and the JSON the handle's slot gets.
#pragma once

#include <stddef.h>

#include "frame/strbuf.h"

enum { SYNC_BACKUP_REF_CAP = 160 };

struct sync_report {
  const char *state;
  // The state of the last round that moved this wiki's branch ("merged",
  // "fast_forward", "reset"), null when none did: what a sync that then
  // fails still reports.
  const char *changed_here;
  long ahead, behind;
  bool rewritten;
  strbuf pages;            // JSON array items, comma-separated
  strbuf files;            // likewise: {"page":T,"name":N} of attached files changed here
  strbuf conflicts;        // likewise
  strbuf unrepresentable;  // likewise: paths not written here
  strbuf refused;          // likewise: {"ref":R,"reason":W} of a refused push
  strbuf remote_lines;     // likewise: the server's lines of that refusal
  size_t n_pages, n_files, n_conflicts, n_unrepresentable;
  // The ref holding the local commits a reset set aside, "" when none.
  char backup_ref[SYNC_BACKUP_REF_CAP];
};

// Notes a changed path in pages, files or unrepresentable: index_only when
// the root does not hold it as a file, present unless it was deleted.
void sync_report_path(sync_report *rep, const char *repo, bool index_only, bool present);

// The report as JSON: a new string (the caller frees), or null when memory
// ran out.
char *sync_report_json(const sync_report *rep);
void sync_report_release(sync_report *rep);
