// The sync's exported functions: parameter checks and the report slot; the
// work is done in sync.cpp.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <stdio.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "store/fs.h"
#include "store/handle.h"
#include "store/paths.h"
#include "store/writer_lock.h"
#include "write/tree_edit.h"
#include "sync/policy.h"
#include "sync/record.h"
#include "sync/state.h"
#include "sync/sync.h"

// Checks run in order: handle, name, URL, password, branch. The first failure returns -1 before
// anything is stored. A null or empty branch skips its check; otherwise only its sync_branch_short
// form must pass.
extern "C" WIKIDB_API int wikidb_remote_set(wikidb_handle *h, const char *name, const char *url,
                                            const char *branch) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  if (!sync_name_ok(name)) {
    set_error("Invalid remote name");
    return -1;
  }
  if (!sync_url_ok(url)) {
    char shown[SYNC_URL_CAP];
    set_error("Invalid remote URL: %s", sync_url_shown(url, shown, sizeof shown));
    return -1;
  }
  if (sync_url_has_password(url)) {
    set_error_code(WIKIDB_ERR_INVALID, "%s", SYNC_PASSWORD_MESSAGE);
    return -1;
  }
  if (branch && *branch && !sync_branch_ok(sync_branch_short(branch))) {
    set_error("Invalid remote branch: %s", branch);
    return -1;
  }
  return sync_remote_store(h, name, url, branch);
}

// "protocol." in any letter case, as git reads section names.
static bool is_protocol_key(const char *key) {
  static const char prefix[] = "protocol.";
  // The bound leaves out the prefix's NUL, so nine characters are compared. A shorter key stops at
  // its own terminator: "proto" fails at index 5. "Protocol.file.allow" lowercases to a match.
  for (size_t i = 0; i + 1 < sizeof prefix; i++) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// git's push.pushOption, which the sync's push sends to the server
// ("ci.skip" and the like): one line of text, as git's protocol needs.
static bool is_push_option_key(const char *key) { return !strcasecmp(key, "push.pushOption"); }

// Only control bytes below space and DEL are refused. Bytes of 0x80 and above pass through the
// unsigned cast, and an empty value passes.
static bool push_option_ok(const char *value) {
  for (const char *p = value; *p; p++)
    if ((unsigned char)*p < ' ' || *p == 0x7f) return false;
  return true;
}

// A key needs a dot with something after it, no leading '-' or '.', no trailing '.', no control
// byte or '=', and no protocol section. "http.proxy" passes; "core.", "-c" and "Protocol.allow" do
// not.
static bool key_ok(const char *key) {
  if (!key || !*key || *key == '-' || *key == '.') return false;
  const char *dot = strchr(key, '.');
  if (!dot || !dot[1] || key[strlen(key) - 1] == '.') return false;
  for (const char *p = key; *p; p++)
    if ((unsigned char)*p < ' ' || *p == 0x7f || *p == '=') return false;
  return !is_protocol_key(key);
}

// Settings pile up on the handle as NUL-terminated key and value pairs, back to back, and a key
// set twice is appended again rather than replaced. Adding "http.proxy" with "x" grows the buffer
// by 11 + 2 = 13 bytes.
extern "C" WIKIDB_API int wikidb_sync_config(wikidb_handle *h, const char *key,
                                             const char *value) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  if (!key_ok(key) || !value || (sync_bound_key(key) && !sync_bound_value(value)) ||
      (is_push_option_key(key) && !push_option_ok(value))) {
    set_error("Invalid setting");
    return -1;
  }
  size_t kl = strlen(key) + 1, vl = strlen(value) + 1;
  // The realloc goes into a separate pointer, so on failure the old buffer and length stay as they
  // were.
  char *grown = static_cast<char *>(realloc(h->sync_config, h->sync_config_len + kl + vl));
  if (!grown) {
    note_out_of_memory();
    set_error("Memory allocation failed");
    return -1;
  }
  memcpy(grown + h->sync_config_len, key, kl);
  memcpy(grown + h->sync_config_len + kl, value, vl);
  h->sync_config = grown;
  h->sync_config_len += kl + vl;
  return 0;
}

extern "C" WIKIDB_API int wikidb_sync(wikidb_handle *h, const char *remote, int flags) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  // The report slot is emptied before any check, so a call that fails early never leaves the
  // previous sync's report behind.
  replace_slot(&h->sync_buf, nullptr);
  if ((flags & ~WIKIDB_SYNC_FLAGS) || !sync_policy_flags_ok(flags) ||
      ((flags & WIKIDB_SYNC_PULL_ONLY) && (flags & WIKIDB_SYNC_PUSH_ONLY))) {
    set_error("Invalid flags");
    return -1;
  }
  // A null or empty remote means "origin", and a name that fails sync_name_ok is reported as
  // unknown.
  const char *name = remote && *remote ? remote : "origin";
  if (!sync_name_ok(name)) {
    set_error("Unknown remote: %s", name);
    return -1;
  }
  sync_remote r;
  if (sync_remote_load(h, name, &r) != 0) return -1;
  int rc = sync_run(h, &r, flags);
  // The outcome is noted for success and failure alike, but only once the remote has loaded; a
  // load failure returns before this.
  sync_state_note(h, r.name, rc);
  return rc;
}

extern "C" WIKIDB_API const char *wikidb_sync_state_json(wikidb_handle *h) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  char *data = nullptr;
  size_t len = 0;
  pagefs_status st = pagefs_read(h->root, SYNC_STATE_FILE, &data, &len);
  if (st == PAGEFS_READ_FAILED) {
    set_error("Failed to read the sync state: %s/%s", h->root, SYNC_STATE_FILE);
    return nullptr;
  }
  // No file: no sync has ended here yet.
  strbuf out = {};
  // A no-memory read still goes through sync_state_json with empty input. It only becomes an error
  // afterwards, once data is freed.
  int rc = sync_state_json(st == PAGEFS_OK ? data : "", st == PAGEFS_OK ? len : 0, &out);
  free(data);
  if (rc != 0 || st == PAGEFS_NO_MEMORY) {
    strbuf_release(&out);
    set_error("Memory allocation failed");
    return nullptr;
  }
  replace_slot(&h->sync_state_buf, strbuf_detach(&out));
  return h->sync_state_buf;
}

extern "C" WIKIDB_API const char *wikidb_sync_report(wikidb_handle *h) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  return h->sync_buf;
}

extern "C" WIKIDB_API const char *wikidb_sync_json(wikidb_handle *h, const char *remote,
                                                   int flags) {
  // A refused push leaves its report (state "refused") beside the message;
  // every other failure leaves the slot empty.
  wikidb_sync(h, remote, flags);
  return h ? h->sync_buf : nullptr;
}

// Clears a recorded conflict for one page in three steps. It finds the page's entry in the
// remote's record file and saves content conditionally. It then rewrites the record under the
// writer lock, marking that entry resolved.
extern "C" WIKIDB_API int wikidb_sync_resolve(wikidb_handle *h, const char *remote,
                                              const char *title, const char *content,
                                              const char *author, const char *message) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  const char *name = remote && *remote ? remote : "origin";
  page_path p;
  if (!sync_name_ok(name) || !title || !*title || !page_paths(h->root, title, &p)) {
    set_error(!sync_name_ok(name) ? "Unknown remote: %s" : "Invalid title", name);
    return -1;
  }
  char file[SYNC_NAME_CAP + 40];
  record_file(name, file, sizeof file);
  char *data = nullptr;
  size_t len = 0;
  record_entry *rec = nullptr;
  size_t n = 0;
  const record_entry *hit = nullptr;
  // A missing, unreadable or unparsable record file reads as no entries, which gives the
  // no-conflict message.
  if (pagefs_read(h->root, file, &data, &len) == PAGEFS_OK &&
      record_parse(data, len, &rec, &n) == 0) {
    for (size_t i = 0; i < n && !hit; i++)
      if (!strcmp(rec[i].path, p.repo)) hit = &rec[i];
  }
  int rc = -1;
  if (!hit) {
    set_error("No sync conflict recorded for page: %s", title);
  } else {
    // The conditional save: on top of the page as the report showed it here.
    rc = wikidb_save_page_if(h, title, content, author, message, hit->ours, 0);
    if (rc == 0) {
      char by[sizeof h->last_commit];
      // The resolving commit is last_commit when the save set one, otherwise the ours revision the
      // save was based on.
      snprintf(by, sizeof by, "%s", *h->last_commit ? h->last_commit : hit->ours);
      // ours and theirs are copied out because hit points into rec, which is freed here and parsed
      // afresh under the lock.
      char ours[HASH_HEX_CAP], theirs[HASH_HEX_CAP];
      snprintf(ours, sizeof ours, "%s", hit->ours);
      snprintf(theirs, sizeof theirs, "%s", hit->theirs);
      free(rec);
      free(data);
      rec = nullptr;
      data = nullptr;
      n = 0;
      // The record is read and written again under the writer lock, as a
      // sync writes it: a resolution is never lost to a sync running now.
      wiki_lock lock;
      rc = writer_begin(h, &lock);
      if (rc == 0) {
        // If the re-read fails, n becomes 0 and nothing matches. No write is made, and rc stays 0
        // from writer_begin.
        if (pagefs_read(h->root, file, &data, &len) != PAGEFS_OK ||
            record_parse(data, len, &rec, &n) != 0)
          n = 0;
        strbuf next = {};
        bool found = false;
        for (size_t i = 0; i < n; i++) {
          // An entry matches only when its path, ours and theirs all equal those saved on. Every
          // entry is copied over, and the match takes by as its resolved value.
          bool same = !strcmp(rec[i].path, p.repo) && !strcmp(ours, rec[i].ours) &&
                      !strcmp(theirs, rec[i].theirs);
          found = found || same;
          record_append(&next, rec[i].path, rec[i].ours, rec[i].theirs,
                        same ? by : rec[i].resolved);
        }
        // A record replaced meanwhile (a newer report) keeps the page to be
        // reported again, never taken for resolved.
        if (found && (!next.data || pagefs_write(h->root, file, next.data, next.len) != PAGEFS_OK)) {
          set_error("Failed to write the conflict record: %s/%s", h->root, file);
          rc = -1;
        }
        strbuf_release(&next);
        writer_end(&lock);
      }
    }
  }
  // These frees cover both the no-hit path and the re-read. rec and data were reset to null after
  // the first free, so nothing is freed twice.
  free(rec);
  free(data);
  return rc;
}
