// Full-text search of the pages with git grep, and of their titles.
#include <stdlib.h>
#include <string.h>

#include "frame/clock.h"
#include "frame/error.h"
#include "frame/regex_check.h"
#include "git/invocations.h"
#include "git/spawn.h"
#include "reports/fold.h"
#include "reports/json.h"
#include "reports/parse_log.h"
#include "reports/pattern_cost.h"
#include "reports/reads.h"

enum { DEFAULT_HITS = 100, MAX_HITS = 10000, MAX_TERMS = 32, HIT_TEXT_CAP = 500 };

// The default bounds of one search's gits, and the range a host may set.
enum {
  SEARCH_DEFAULT_MS = 30000,
  SEARCH_MAX_MS = SPAWN_RUN_LIMIT_MS,
  SEARCH_DEFAULT_MB = 1024,
  SEARCH_MIN_MB = 16,
  SEARCH_MAX_MB = 1 << 20,
};

// A regular expression given by the caller gets a locale in which git's
// character classes and letter case know UTF-8; fixed strings need none,
// they are folded here.
static const char *const s_utf8_env[] = {"LC_ALL=C.UTF-8", nullptr};
static const char *const s_c_env[] = {"LC_ALL=C", nullptr};

namespace {
struct terms {
  strbuf words[MAX_TERMS] = {};     // as typed
  strbuf patterns[MAX_TERMS] = {};  // as given to git
  const char *argv[MAX_TERMS + 1] = {};
  size_t n = 0;
  ~terms() {
    for (size_t i = 0; i < MAX_TERMS; i++) {
      strbuf_release(&words[i]);
      strbuf_release(&patterns[i]);
    }
  }
};
}  // namespace

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits the query at white space; false with a message.
static bool split_terms(const char *query, terms *t) {
  t->n = 0;
  const char *p = query;
  while (*p) {
    while (is_space(*p)) p++;
    if (!*p) break;
    const char *start = p;
    while (*p && !is_space(*p)) p++;
    if (t->n == MAX_TERMS) {
      set_error("Too many search words (at most %d)", MAX_TERMS);
      return false;
    }
    if (strbuf_append(&t->words[t->n], start, (size_t)(p - start)) != 0) {
      set_error("Out of memory");
      return false;
    }
    t->n++;
  }
  if (t->n == 0) {
    set_error("Empty search query");
    return false;
  }
  return true;
}

static bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c >= 0x80;
}

// Where the folded needle occurs in the folded hay (as a word when asked),
// or -1.
static long find_in(const strbuf &hay, const strbuf &needle, bool words) {
  if (!needle.len || needle.len > hay.len) return -1;
  for (size_t i = 0; i + needle.len <= hay.len; i++) {
    if (memcmp(hay.data + i, needle.data, needle.len) != 0) continue;
    if (words && ((i > 0 && is_word_byte((unsigned char)hay.data[i - 1])) ||
                  (i + needle.len < hay.len && is_word_byte((unsigned char)hay.data[i + needle.len]))))
      continue;
    return (long)i;
  }
  return -1;
}

// Title hits: every word in the page name. Appends them until the limit.
static bool title_hits(const char *root, const terms &t, bool words, bool exact, int limit,
                       int *count, bool *truncated, strbuf *json) {
  char *out = nullptr;
  if (git_ls_pages(root, &out) != 0) {
    free(out);
    return false;
  }
  strbuf folded_words[MAX_TERMS] = {};
  for (size_t i = 0; i < t.n; i++) {
    if (exact)
      strbuf_append(&folded_words[i], t.words[i].data, t.words[i].len);
    else
      fold_text(t.words[i].data, t.words[i].len, &folded_words[i]);
  }
  strbuf scratch = {}, folded = {};
  span line, name;
  for (const char *p = out; next_line(&p, &line);) {
    if (!page_name_of(line, &scratch, &name)) continue;
    folded.len = 0;
    if (exact)
      strbuf_append(&folded, name.p, name.n);
    else
      fold_text(name.p, name.n, &folded);
    long first = -1;
    bool all = true;
    for (size_t i = 0; i < t.n && all; i++) {
      long at = find_in(folded, folded_words[i], words);
      if (at < 0) all = false;
      if (i == 0) first = at;
    }
    if (!all) continue;
    if (*count == limit) {
      *truncated = true;
      break;
    }
    // Folding keeps the length of most letters; the column is a guide.
    grep_hit hit = {line, name, 0, first + 1};
    if (*count) strbuf_append_str(json, ",");
    append_hit_json(json, &scratch, hit, HIT_TEXT_CAP);
    (*count)++;
  }
  strbuf_release(&scratch);
  strbuf_release(&folded);
  for (size_t i = 0; i < t.n; i++) strbuf_release(&folded_words[i]);
  free(out);
  return true;
}

static bool mentions(const git_output &res, const char *what) {
  return res.err && strstr(res.err, what);
}

// git grep exits 1 when nothing matched: that is an empty answer, unless
// it also complained. A git stopped by the search's bounds gets the
// library's own message.
// took_ms: how long git ran (a git killed for hanging after its output
// keeps git's own message).
static bool grep_ok(int rc, const git_output &res, const git_bounds &b, long long took_ms) {
  if (rc == 0) return true;
  if (rc == 1 && !res.err) {
    clear_error();
    return true;
  }
  if (rc == SPAWN_STILL_ACTIVE && took_ms >= b.run_ms) {
    set_error("Search took longer than its bound (%d ms)", b.run_ms);
  } else if (rc == 128 && (mentions(res, "emory") || mentions(res, "create thread"))) {
    // Out of address space: git's allocation failed ("Out of memory",
    // regcomp's "Memory exhausted", a thread without a stack).
    set_error("Search needed more memory than its bound (%llu MiB)", b.address_space >> 20);
  }
  return false;
}

// A caller's regular expressions within the bounds git is given them
// under; false with a message.
static bool patterns_ok(const terms &t) {
  for (size_t i = 0; i < t.n; i++) {
    if (t.words[i].len > PATTERN_MAX_BYTES) {
      set_error("Search pattern too long (at most %d bytes)", (int)PATTERN_MAX_BYTES);
      return false;
    }
    if (pattern_cost(t.words[i].data, t.words[i].len, PATTERN_MAX_COST) > PATTERN_MAX_COST) {
      set_error("Search pattern too complex (at most %d elements, counted repetitions "
                "multiplied out)",
                (int)PATTERN_MAX_COST);
      return false;
    }
  }
  return true;
}

static git_bounds bounds_of(const wikidb_handle *h) {
  const int ms = h->search_ms ? h->search_ms : SEARCH_DEFAULT_MS;
  const int mb = h->search_mb ? h->search_mb : SEARCH_DEFAULT_MB;
  return {ms, (unsigned long long)mb << 20, nullptr, nullptr};
}

extern "C" WIKIDB_API int wikidb_search_limits(wikidb_handle *h, int milliseconds, int megabytes) {
  clear_error();
  if (!h) {
    set_error("Invalid handle");
    return -1;
  }
  if (milliseconds < 0 || milliseconds > SEARCH_MAX_MS ||
      (megabytes != 0 && (megabytes < SEARCH_MIN_MB || megabytes > SEARCH_MAX_MB))) {
    set_error("Invalid search limits");
    return -1;
  }
  h->search_ms = milliseconds;
  h->search_mb = megabytes;
  return 0;
}

// Counts the page hits in git grep's output so far, complete lines only,
// going on from where it stopped: git is stopped once one more hit than
// the search returns has come (that one tells the answer is truncated).
namespace {
struct hit_counter {
  size_t done = 0;  // bytes of output counted
  size_t hits = 0;
  size_t want;
  strbuf scratch = {};
};
}  // namespace

static bool enough_hits(void *ctx, const char *out, size_t len) {
  hit_counter *c = static_cast<hit_counter *>(ctx);
  size_t stop = len;
  while (stop > c->done && out[stop - 1] != '\n') stop--;
  const char *p = out + c->done;
  grep_hit hit;
  span name;
  while (next_grep_hit(&p, out + stop, &hit))
    if (page_name_of(hit.path, &c->scratch, &name)) c->hits++;
  c->done = stop;
  return c->hits > c->want;
}

// After git refused a search of patterns: a pattern the matcher itself
// refuses is the caller's to mend, and is named as such (git's message
// stays otherwise).
static void name_refused_pattern(const terms &t) {
  char why[160];
  for (size_t i = 0; i < t.n; i++)
    if (regex_refused(t.argv[i], strlen(t.argv[i]), why, sizeof why)) {
      set_error("Invalid regular expression: %s", why);
      return;
    }
}

// The lines of the pages holding every word, in one pass of git grep over
// the pages (its --all-match keeps whole pages out that lack a word) that
// stops as soon as one hit more than the limit has come.
static bool grep_hits(const char *root, const terms &t, bool patterns, const char *const *env,
                      bool exact, bool words, const git_bounds &bounds, int n, int *count,
                      bool *truncated, strbuf *json) {
  hit_counter counter;
  counter.want = (size_t)(n - *count);
  git_bounds b = bounds;
  b.enough = enough_hits;
  b.enough_ctx = &counter;
  git_grep_query q = {t.argv, patterns, !exact, words, false, (long)counter.want + 1, nullptr,
                      env, &b};
  git_output lines;
  const long long started = monotonic_ms();
  const int rc = git_grep(root, &q, &lines);
  const long long took = monotonic_ms() - started;
  strbuf_release(&counter.scratch);
  if (!grep_ok(rc, lines, bounds, took)) {
    if (rc == 128 && patterns) name_refused_pattern(t);
    git_output_release(&lines);
    return false;
  }
  strbuf scratch = {};
  grep_hit hit;
  const char *lp = lines.out, *lend = lines.out + lines.out_len;
  while (next_grep_hit(&lp, lend, &hit)) {
    if (*count == n) {
      *truncated = true;
      break;
    }
    const size_t before = json->len;  // where this hit starts, should it be no page
    if (*count) strbuf_append_str(json, ",");
    if (append_hit_json(json, &scratch, hit, HIT_TEXT_CAP))
      (*count)++;
    else
      json->len = before, json->data[before] = '\0';
  }
  strbuf_release(&scratch);
  git_output_release(&lines);
  return true;
}

extern "C" WIKIDB_API const char *wikidb_search_json(wikidb_handle *h, const char *query, int limit,
                                                     int flags) {
  clear_error();
  const unsigned long out_of_memory = out_of_memory_count();
  if (!h) {
    set_error("Invalid handle");
    return nullptr;
  }
  if (flags & ~WIKIDB_SEARCH_FLAGS) {
    set_error("Invalid flags");
    return nullptr;
  }
  if (!query) {
    set_error("Empty search query");
    return nullptr;
  }
  terms t;
  if (!split_terms(query, &t)) return nullptr;
  const bool regex = flags & WIKIDB_SEARCH_REGEX, exact = flags & WIKIDB_SEARCH_CASE,
             words = flags & WIKIDB_SEARCH_WORDS;
  if (regex && !patterns_ok(t)) return nullptr;
  const git_bounds bounds = bounds_of(h);
  const int n = limit <= 0 ? DEFAULT_HITS : limit > MAX_HITS ? MAX_HITS : limit;
  // Literal words with letters beyond ASCII are searched as patterns that
  // spell out each letter's cases.
  bool use_patterns = false;
  if (!regex && !exact)
    for (size_t i = 0; i < t.n; i++) use_patterns = use_patterns || needs_pattern(t.words[i].data);
  for (size_t i = 0; i < t.n; i++) {
    if (use_patterns)
      term_pattern(t.words[i].data, &t.patterns[i]);
    else
      strbuf_append(&t.patterns[i], t.words[i].data, t.words[i].len);
    t.argv[i] = t.patterns[i].data;
  }
  t.argv[t.n] = nullptr;
  if (out_of_memory_count() != out_of_memory) {
    set_error("Out of memory");
    return nullptr;
  }
  strbuf json = {};
  strbuf_append_str(&json, "{\"hits\":[");
  int count = 0;
  bool truncated = false;
  if ((flags & WIKIDB_SEARCH_TITLES) && !title_hits(h->root, t, words, exact, n, &count, &truncated, &json)) {
    strbuf_release(&json);
    return nullptr;
  }
  if (!truncated && !grep_hits(h->root, t, regex || use_patterns, regex ? s_utf8_env : s_c_env,
                                exact, words, bounds, n, &count, &truncated, &json)) {
    strbuf_release(&json);
    return nullptr;
  }
  strbuf_append_str(&json, truncated ? "],\"truncated\":true}" : "],\"truncated\":false}");
  return read_finish(&h->search_buf, &json, out_of_memory);
}
