// The sync report: which paths a sync changed, and the JSON of it all.
#include "sync/report.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/error.h"
#include "reports/json.h"
#include "sync/sync_files.h"

// Takes only repo paths of the form "pages/TITLE.wiki" with a title of at least one byte: 6 bytes
// of prefix plus 5 of suffix make 11, so n must be at least 12. "pages/Home.wiki" (n = 15) adds
// "Home", that is n - 11 = 4 bytes from repo + 6. Any other path is dropped without a note.
static void add_page(sync_report *rep, const char *repo) {
  size_t n = strlen(repo);
  if (n < 12 || strncmp(repo, "pages/", 6) != 0 || strcmp(repo + n - 5, ".wiki") != 0) return;
  // The post-increment puts a comma before every item but the first, so the buffer stays a bare
  // comma-separated list that append_array wraps in brackets.
  if (rep->n_pages++) strbuf_append(&rep->pages, ",", 1);
  strbuf_append_json_bytes(&rep->pages, repo + 6, n - 11);
}

// Attached files are checked first. Other paths the root holds go through add_page's filter.
// Index-only paths are listed as unrepresentable only while present, so an index-only deletion is
// noted nowhere.
void sync_report_path(sync_report *rep, const char *repo, bool index_only, bool present) {
  attached_path f;
  if (attached_path_split(repo, &f)) {
    // An attached file lives in the objects and the index only, by design:
    // it is the wiki's, not a path the root cannot represent.
    if (rep->n_files++) strbuf_append(&rep->files, ",", 1);
    strbuf_append_str(&rep->files, "{\"page\":");
    strbuf_append_json_bytes(&rep->files, f.title, f.title_len);
    strbuf_append_str(&rep->files, ",\"name\":");
    strbuf_append_json_str(&rep->files, f.name);
    strbuf_append_str(&rep->files, "}");
  } else if (!index_only) {
    add_page(rep, repo);
  } else if (present) {
    if (rep->n_unrepresentable++) strbuf_append(&rep->unrepresentable, ",", 1);
    strbuf_append_json_str(&rep->unrepresentable, repo);
  }
}

// A list that never had an append has null data and gives "[]". The key carries its own leading
// comma and colon.
static void append_array(strbuf *json, const char *key, const strbuf *items) {
  strbuf_append_str(json, key);
  strbuf_append_str(json, "[");
  if (items->data) strbuf_append(json, items->data, items->len);
  strbuf_append_str(json, "]");
}

char *sync_report_json(const sync_report *rep) {
  // A failed append anywhere below raises this counter instead of stopping the build, so one
  // comparison at the end catches a cut document.
  const unsigned long oom = out_of_memory_count();
  strbuf json = {};
  strbuf_append_str(&json, "{\"state\":");
  strbuf_append_json_str(&json, rep->state);
  char nums[96];
  snprintf(nums, sizeof nums, ",\"ahead\":%ld,\"behind\":%ld,\"rewritten\":%s", rep->ahead,
           rep->behind, rep->rewritten ? "true" : "false");
  strbuf_append_str(&json, nums);
  append_array(&json, ",\"pages_changed\":", &rep->pages);
  append_array(&json, ",\"files_changed\":", &rep->files);
  append_array(&json, ",\"conflicts\":", &rep->conflicts);
  append_array(&json, ",\"unrepresentable\":", &rep->unrepresentable);
  append_array(&json, ",\"refused\":", &rep->refused);
  append_array(&json, ",\"remote_lines\":", &rep->remote_lines);
  strbuf_append_str(&json, ",\"backup_ref\":");
  // An empty backup_ref means no reset set commits aside, and it is written as JSON null.
  if (*rep->backup_ref)
    strbuf_append_json_str(&json, rep->backup_ref);
  else
    strbuf_append_str(&json, "null");
  strbuf_append_str(&json, "}");
  if (out_of_memory_count() != oom || !json.data) {
    strbuf_release(&json);
    return nullptr;
  }
  return strbuf_detach(&json);
}

// Only the six lists are freed: state and changed_here point at strings the report does not own.
void sync_report_release(sync_report *rep) {
  strbuf_release(&rep->pages);
  strbuf_release(&rep->files);
  strbuf_release(&rep->conflicts);
  strbuf_release(&rep->unrepresentable);
  strbuf_release(&rep->refused);
  strbuf_release(&rep->remote_lines);
}
