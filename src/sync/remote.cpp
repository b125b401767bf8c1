// Remotes: names, URLs and branches checked before git sees them, stored in
// the repository's own configuration, and the environment of network gits.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "frame/error.h"
#include "frame/strbuf.h"
#include "git/invocations.h"
#include "git/spawn.h"
#include "sync/sync.h"

bool sync_name_ok(const char *name) {
  if (!name || !*name || *name == '-' || *name == '.') return false;
  size_t n = 0;
  for (const char *p = name; *p; p++, n++) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  // The name becomes a component of refs (refs/wikidb/backup/NAME/...):
  // what git refuses there is refused here, before anything is stored.
  if (strstr(name, "..") || name[n - 1] == '.') return false;
  if (n >= 5 && !memcmp(name + n - 5, ".lock", 5)) return false;
  return n < SYNC_NAME_CAP;
}

const char *sync_branch_short(const char *b) {
  static const char heads[] = "refs/heads/";
  return b && !strncmp(b, heads, sizeof heads - 1) ? b + sizeof heads - 1 : b;
}

// One '/'-separated component of a branch name, as git check-ref-format
// takes it: not empty, not starting with '.', not ending with ".lock".
static bool branch_component_ok(const char *c, size_t n) {
  if (n == 0 || c[0] == '.') return false;
  return !(n >= 5 && !memcmp(c + n - 5, ".lock", 5));
}

bool sync_branch_ok(const char *b) {
  if (!b || !*b || *b == '-' || strlen(b) >= SYNC_BRANCH_CAP - 12) return false;
  // git check-ref-format --branch refuses these two whole names.
  if (!strcmp(b, "@") || !strcmp(b, "HEAD")) return false;
  if (strstr(b, "..") || strstr(b, "@{")) return false;
  size_t n = strlen(b);
  if (b[n - 1] == '.') return false;
  for (const char *p = b; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c <= ' ' || c == 0x7f || strchr("~^:?*[\\", c)) return false;
  }
  for (const char *c = b;;) {
    const char *slash = strchr(c, '/');
    size_t len = slash ? (size_t)(slash - c) : strlen(c);
    if (!branch_component_ok(c, len)) return false;
    if (!slash) return true;
    c = slash + 1;
  }
}

bool sync_url_ok(const char *url) {
  if (!url || !*url || *url == '-' || strlen(url) >= SYNC_URL_CAP) return false;
  for (const char *p = url; *p; p++)
    if ((unsigned char)*p < ' ' || *p == 0x7f) return false;
  return true;
}

// The user part of "SCHEME://USER[:PASSWORD]@HOST/...": its start (after
// "://") and the '@' ending it; false when the URL has none.
static bool url_userinfo(const char *url, const char **start, const char **at) {
  const char *sep = strstr(url, "://");
  if (!sep) return false;
  *start = sep + 3;
  size_t host_len = strcspn(*start, "/?#");
  *at = nullptr;
  for (const char *p = *start; p < *start + host_len; p++)
    if (*p == '@') *at = p;
  return *at != nullptr;
}

bool sync_url_has_password(const char *url) {
  const char *start, *at;
  return url && url_userinfo(url, &start, &at) && memchr(start, ':', (size_t)(at - start));
}

const char *sync_url_shown(const char *url, char *out, size_t cap) {
  const char *start, *at;
  if (!url || !url_userinfo(url, &start, &at)) return url ? url : "";
  snprintf(out, cap, "%.*s%s", (int)(start - url), url, at + 1);
  return out;
}

bool sync_url_runs_helper(const char *url) {
  // "TRANSPORT::ADDRESS": git hands the address to git-remote-TRANSPORT, and
  // "ext::" runs it as a command.
  const char *sep = strstr(url, "::");
  if (!sep) return false;
  for (const char *p = url; p < sep; p++)
    if (*p == '/' || *p == ':') return false;
  return sep > url;
}

static int config_key(char *out, size_t cap, const char *name, const char *field) {
  int n = snprintf(out, cap, "wikidb-remote.%s.%s", name, field);
  return n > 0 && (size_t)n < cap ? 0 : -1;
}

int sync_remote_store(const wikidb_handle *h, const char *name, const char *url,
                      const char *branch) {
  char key[SYNC_NAME_CAP + 40];
  if (config_key(key, sizeof key, name, "url") != 0 || git_config_set(h->root, key, url) != 0)
    return -1;
  if (config_key(key, sizeof key, name, "branch") != 0 ||
      git_config_set(h->root, key, branch ? sync_branch_short(branch) : "") != 0)
    return -1;
  return 0;
}

// The configuration value (first line), or false when unset.
static bool config_value(const char *root, const char *key, char *out, size_t cap) {
  char saved[WIKIDB_ERROR_CAP];
  save_error(saved);
  char *text = nullptr;
  int rc = git_config_get(root, key, &text);
  restore_error(saved);
  bool ok = rc == 0 && text;
  if (ok) {
    size_t n = strcspn(text, "\r\n");
    ok = n < cap;
    if (ok) {
      memcpy(out, text, n);
      out[n] = '\0';
    }
  } else if (rc == 0) {
    out[0] = '\0';
    ok = true;
  }
  free(text);
  return ok;
}

int sync_remote_load(const wikidb_handle *h, const char *name, sync_remote *r) {
  *r = {};
  snprintf(r->name, sizeof r->name, "%s", name);
  char key[SYNC_URL_CAP + 40];
  char stored[SYNC_URL_CAP] = "";
  config_key(key, sizeof key, name, "url");
  bool have = config_value(h->root, key, stored, sizeof stored);
  if (have) {
    config_key(key, sizeof key, name, "branch");
    if (!config_value(h->root, key, r->branch, sizeof r->branch)) r->branch[0] = '\0';
  }
  // A remote of the user's own configuration, by its name (the stored value
  // may name one, or the name itself does).
  const char *by_name = have ? stored : name;
  char user_url[SYNC_URL_CAP];
  if (sync_name_ok(by_name) && strlen(by_name) + 12 < sizeof key) {
    snprintf(key, sizeof key, "remote.%s.url", by_name);
    if (config_value(h->root, key, user_url, sizeof user_url) && *user_url) {
      snprintf(r->url, sizeof r->url, "%s", user_url);
      have = true;
    }
  }
  if (!*r->url && have) snprintf(r->url, sizeof r->url, "%s", stored);
  if (!have || !*r->url) {
    set_error("Unknown remote: %s", name);
    return -1;
  }
  if (!*r->branch) {
    char *cur = nullptr;
    char saved[WIKIDB_ERROR_CAP];
    save_error(saved);
    int rc = git_current_branch(h->root, &cur);
    restore_error(saved);
    size_t n = cur ? strcspn(cur, "\r\n") : 0;
    if (rc == 0 && n && n < sizeof r->branch) {
      memcpy(r->branch, cur, n);
      r->branch[n] = '\0';
    }
    free(cur);
    if (!*r->branch) {
      set_error("Wiki repository has a detached HEAD");
      return -1;
    }
  }
  if (!sync_url_ok(r->url)) {
    char shown[SYNC_URL_CAP];
    set_error("Invalid remote URL: %s", sync_url_shown(r->url, shown, sizeof shown));
    return -1;
  }
  if (sync_url_has_password(r->url)) {
    set_error_code(WIKIDB_ERR_INVALID, "%s", SYNC_PASSWORD_MESSAGE);
    return -1;
  }
  // An old stored "refs/heads/X" names branch X.
  memmove(r->branch, sync_branch_short(r->branch), strlen(sync_branch_short(r->branch)) + 1);
  if (!sync_branch_ok(r->branch)) {
    set_error("Invalid remote branch: %s", r->branch);
    return -1;
  }
  return 0;
}

bool sync_bound_key(const char *key) {
  return key && (!strcasecmp(key, SYNC_TIMEOUT_KEY) || !strcasecmp(key, SYNC_LOW_SPEED_KEY));
}

int sync_bound_value(const char *value) {
  if (!value || !*value || strlen(value) > 5) return 0;
  long n = 0;
  for (const char *p = value; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
  }
  return n >= 1 && n <= SYNC_BOUND_MAX_S ? (int)n : 0;
}

// The bounds the handle's settings give (the last of each key wins; values
// were checked when set).
static void sync_bounds(const wikidb_handle *h, sync_env *env) {
  env->timeout_s = SYNC_TIMEOUT_S;
  env->low_speed_s = SYNC_LOW_SPEED_S;
  for (size_t i = 0; h->sync_config && i < h->sync_config_len;) {
    const char *key = h->sync_config + i;
    const char *value = key + strlen(key) + 1;
    int v = sync_bound_value(value);
    if (v && !strcasecmp(key, SYNC_TIMEOUT_KEY)) env->timeout_s = v;
    if (v && !strcasecmp(key, SYNC_LOW_SPEED_KEY)) env->low_speed_s = v;
    i = (size_t)(value - h->sync_config) + strlen(value) + 1;
  }
}

// git reads these variables after its configuration, so the host's
// environment (GIT_SSL_CAINFO set for the whole process, say) would silently
// outrank the handle's setting of the same meaning: the handle's last value
// is given in the variable too.
static const char *const env_twins[][2] = {
    {"http.sslCAInfo", "GIT_SSL_CAINFO"},       {"http.sslCAPath", "GIT_SSL_CAPATH"},
    {"http.sslCert", "GIT_SSL_CERT"},           {"http.sslKey", "GIT_SSL_KEY"},
    {"http.sslVersion", "GIT_SSL_VERSION"},     {"http.sslCipherList", "GIT_SSL_CIPHER_LIST"},
    {"http.sslBackend", "GIT_SSL_BACKEND"},     {"http.userAgent", "GIT_HTTP_USER_AGENT"},
    {"http.proxyAuthMethod", "GIT_HTTP_PROXY_AUTHMETHOD"},
};

// Appends "NAME=VALUE" and its NUL; counts it in *n.
static void add_var(strbuf *text, size_t *n, const char *name, const char *value) {
  strbuf_append_str(text, name);
  strbuf_append(text, "=", 1);
  strbuf_append(text, value, strlen(value) + 1);
  (*n)++;
}

// The variables that would outrank the bounds and the handle's settings.
static void add_env_twins(const wikidb_handle *h, const char *low_speed, strbuf *text,
                          size_t *n) {
  add_var(text, n, "GIT_HTTP_LOW_SPEED_LIMIT", "1000");
  add_var(text, n, "GIT_HTTP_LOW_SPEED_TIME", low_speed);
  for (const auto &twin : env_twins) {
    const char *last = nullptr;
    for (size_t i = 0; h->sync_config && i < h->sync_config_len;) {
      const char *key = h->sync_config + i;
      const char *value = key + strlen(key) + 1;
      if (!strcasecmp(key, twin[0])) last = value;
      i = (size_t)(value - h->sync_config) + strlen(value) + 1;
    }
    if (last) add_var(text, n, twin[1], last);
  }
}

int sync_env_build(const wikidb_handle *h, bool allow_commands, sync_env *env) {
  *env = {};
  sync_bounds(h, env);
  char low_speed[16];
  snprintf(low_speed, sizeof low_speed, "%d", env->low_speed_s);
  // Pinned through git's environment configuration, for these gits only.
  // ssh keeps the user's own settings, host-key checks included.
  const char *const pinned[][2] = {
      {"protocol.allow", allow_commands ? "always" : "never"},
      {"protocol.file.allow", "always"},
      {"protocol.git.allow", "always"},
      {"protocol.http.allow", "always"},
      {"protocol.https.allow", "always"},
      {"protocol.ssh.allow", "always"},
      {"protocol.ext.allow", allow_commands ? "always" : "never"},
      // A transfer slower than 1 KB/s for the no-progress bound is given up
      // (also set in git's variables of the same meaning, which outrank these).
      {"http.lowSpeedLimit", "1000"},
      {"http.lowSpeedTime", low_speed},
      {"core.askPass", ""},
  };
  const size_t n_pinned = sizeof pinned / sizeof pinned[0];
  strbuf text = {};
  // Numbered after the profile's settings, which every git keeps: the
  // entries below replace the profile's GIT_CONFIG_COUNT with the sum.
  const size_t first = git_profile_config_count();
  size_t count = first;
  // An entry cut by a failed append would reopen a transport or drop a
  // setting: any failure fails the sync.
  const unsigned long oom = out_of_memory_count();
  strbuf_append_str(&text, "GIT_TERMINAL_PROMPT=0");
  strbuf_append(&text, "", 1);
  strbuf_append_str(&text, "GIT_ASKPASS=");
  strbuf_append(&text, "", 1);
  strbuf_append_str(&text, "SSH_ASKPASS=");
  strbuf_append(&text, "", 1);
  // Settings the host's environment gives every git ("git -c" of a parent)
  // would be read after the pinned ones and could reopen a transport.
  strbuf_append_str(&text, "GIT_CONFIG_PARAMETERS=");
  strbuf_append(&text, "", 1);
  auto add_pair = [&](const char *key, const char *value) {
    char head[64];
    snprintf(head, sizeof head, "GIT_CONFIG_KEY_%zu=", count);
    strbuf_append_str(&text, head);
    strbuf_append(&text, key, strlen(key) + 1);
    snprintf(head, sizeof head, "GIT_CONFIG_VALUE_%zu=", count);
    strbuf_append_str(&text, head);
    strbuf_append(&text, value, strlen(value) + 1);
    count++;
  };
  // The host's settings first: the pinned ones come later and win.
  for (size_t i = 0; h->sync_config && i < h->sync_config_len;) {
    const char *key = h->sync_config + i;
    const char *value = key + strlen(key) + 1;
    if (!sync_bound_key(key)) add_pair(key, value);
    i = (size_t)(value - h->sync_config) + strlen(value) + 1;
  }
  for (size_t i = 0; i < n_pinned; i++) add_pair(pinned[i][0], pinned[i][1]);
  size_t n_twins = 0;
  add_env_twins(h, low_speed, &text, &n_twins);
  char head[64];
  snprintf(head, sizeof head, "GIT_CONFIG_COUNT=%zu", count);
  strbuf_append(&text, head, strlen(head) + 1);
  size_t n_entries = 5 + 2 * (count - first) + n_twins;
  env->entries = static_cast<const char **>(calloc(n_entries + 1, sizeof *env->entries));
  if (!text.data || !env->entries || out_of_memory_count() != oom) {
    strbuf_release(&text);
    free(env->entries);
    env->entries = nullptr;
    set_error("Memory allocation failed");
    return -1;
  }
  size_t k = 0;
  for (size_t i = 0; i < text.len && k < n_entries; i += strlen(text.data + i) + 1)
    env->entries[k++] = text.data + i;
  env->text = strbuf_detach(&text);
  return 0;
}

void sync_env_release(sync_env *env) {
  free(env->text);
  free(env->entries);
  *env = {};
}
