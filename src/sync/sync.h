// Sync of a wiki with a remote repository: fetch into a private ref,
// integrate in objects (fast-forward or a merge made by merge-tree), publish
// by compare-and-swap, push; never a merge or rebase in the work tree.
#pragma once

#include <stddef.h>

#include "store/handle.h"

enum { SYNC_URL_CAP = 1024, SYNC_NAME_CAP = 65, SYNC_BRANCH_CAP = 256 };

// Rounds of fetch-integrate-push when the push is refused because the
// remote moved meanwhile.
enum { SYNC_ROUNDS = 8 };

struct sync_remote {
  char name[SYNC_NAME_CAP];
  char url[SYNC_URL_CAP];
  char branch[SYNC_BRANCH_CAP];
};

// A remote name the library accepts: letters, digits, '.', '_' and '-',
// not starting with '-' or '.', no "..", not ending in '.' or ".lock", at
// most 64 bytes.
bool sync_name_ok(const char *name);
// A branch name git check-ref-format --branch takes, never an option.
bool sync_branch_ok(const char *branch);
// The branch a name given as "refs/heads/X" means (X); other names as given.
const char *sync_branch_short(const char *branch);
// A URL that can never be taken for an option, without control bytes.
bool sync_url_ok(const char *url);
// Whether the URL carries a password ("SCHEME://USER:PASSWORD@HOST..."):
// refused, since git would store and print it.
bool sync_url_has_password(const char *url);
#define SYNC_PASSWORD_MESSAGE                                                         \
  "Remote URL holds a password: give credentials with wikidb_sync_config (e.g. " \
  "http.extraHeader) or a git credential helper"
// The URL as messages show it: without its user part ("SCHEME://HOST...");
// written into out when that differs from url. Returns the text to show.
const char *sync_url_shown(const char *url, char *out, size_t cap);
// Whether url names a transport through a remote helper ("X::ADDRESS"),
// which may run commands ("ext::").
bool sync_url_runs_helper(const char *url);

// Stores the remote. 0, or -1 with the message.
int sync_remote_store(const wikidb_handle *h, const char *name, const char *url,
                      const char *branch);
// Reads the remote: the stored one, or a remote of the user's git config
// by that name. 0, or -1 with the message.
int sync_remote_load(const wikidb_handle *h, const char *name, sync_remote *r);

// The environment entries of every git that reaches the network: no
// terminal prompt, the transports pinned (command-running ones only when
// allowed), time bounds on slow transfers, then the handle's own settings.
struct sync_env {
  char *text;              // the entries, NUL-separated
  const char **entries;    // null-terminated, pointing into text
  int timeout_s;           // the whole sync's bound ("wikidb.timeout")
  int low_speed_s;         // the no-progress bound ("wikidb.lowSpeedTime")
};
// The library's own bounds among the handle's settings, never given to git.
enum { SYNC_TIMEOUT_S = 600, SYNC_LOW_SPEED_S = 60, SYNC_BOUND_MAX_S = 86400 };
#define SYNC_TIMEOUT_KEY "wikidb.timeout"
#define SYNC_LOW_SPEED_KEY "wikidb.lowSpeedTime"
// Whether key is one of them (git's case rules: section and name ignore case).
bool sync_bound_key(const char *key);
// The seconds value holds (1 to SYNC_BOUND_MAX_S), or 0 when it is not one.
int sync_bound_value(const char *value);
int sync_env_build(const wikidb_handle *h, bool allow_commands, sync_env *env);
void sync_env_release(sync_env *env);

// One sync: 0 (h->sync_buf holds the report), WIKIDB_CONFLICT (the report
// lists the conflicts; nothing changed locally), or -1 with the message.
int sync_run(wikidb_handle *h, const sync_remote *r, int flags);
