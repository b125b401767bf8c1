#include "git/commit_graph.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frame/clock.h"
#include "frame/files.h"
#include "git/invocations.h"
#include "git/graph_file.h"

// The time of a reflog line ("OLD NEW NAME <EMAIL> TIME ZONE\tMESSAGE"), or
// -1 when it has none.
static int64_t reflog_line_time(const char *line, const char *end) {
  const char *tab = static_cast<const char *>(memchr(line, '\t', (size_t)(end - line)));
  const char *p = tab ? tab : end;
  while (p > line && p[-1] != ' ') p--;  // the zone
  if (p == line) return -1;
  p--;
  const char *digits_end = p;
  while (p > line && p[-1] >= '0' && p[-1] <= '9') p--;
  if (p == digits_end || p == line || p[-1] != ' ') return -1;
  int64_t t = 0;
  for (; p < digits_end; p++) t = t * 10 + (*p - '0');
  return t;
}

// Lines at the end of HEAD's reflog written after `since`, counted up to
// `limit`. Only the log's tail is read: when all of it is newer, the count
// is taken as reached.
static unsigned reflog_entries_after(const char *root, int64_t since, unsigned limit) {
  char path[1200];
  int n = snprintf(path, sizeof path, "%s/.git/logs/HEAD", root);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  FILE *f = file_open_read(path);
  if (!f) return 0;
  char tail[16384];
  long start = 0;
  size_t len = 0;
  if (fseek(f, 0, SEEK_END) == 0) {
    long size = ftell(f);
    if (size > 0) {
      start = size > (long)sizeof tail ? size - (long)sizeof tail : 0;
      if (fseek(f, start, SEEK_SET) == 0) len = fread(tail, 1, (size_t)(size - start), f);
    }
  }
  fclose(f);
  unsigned count = 0;
  const char *end = tail + len;
  while (end > tail && end[-1] == '\n') end--;
  while (end > tail && count < limit) {
    const char *line = end;
    while (line > tail && line[-1] != '\n') line--;
    // The first line of a cut tail is partial.
    if (line == tail && start > 0) return limit;
    int64_t t = reflog_line_time(line, end);
    if (t >= 0 && t <= since) break;
    if (t > since) count++;
    end = line;
    while (end > tail && end[-1] == '\n') end--;
  }
  if (end == tail && start > 0 && count < limit) return limit;
  return count;
}

// Whether HEAD names a commit: its branch exists (loose or packed), or HEAD
// is detached.
bool head_has_commits(const char *root) {
  char path[1200], ref[300];
  int n = snprintf(path, sizeof path, "%s/.git/HEAD", root);
  if (n < 0 || (size_t)n >= sizeof path) return false;
  FILE *f = file_open_read(path);
  if (!f) return false;
  size_t len = fread(ref, 1, sizeof ref - 1, f);
  fclose(f);
  ref[len] = '\0';
  if (strncmp(ref, "ref: ", 5) != 0) return len > 0;
  ref[strcspn(ref, "\r\n")] = '\0';
  n = snprintf(path, sizeof path, "%s/.git/%s", root, ref + 5);
  if (n > 0 && (size_t)n < sizeof path && file_exists(path)) return true;
  n = snprintf(path, sizeof path, "%s/.git/packed-refs", root);
  return n > 0 && (size_t)n < sizeof path && file_exists(path);
}

// Feeds the filter index of an open graph file to fn in whole reads of up to
// 4 KiB, until fn says stop or the index ends; a short read ends it, as git
// would not read a graph cut short.
template <typename Fn> static void read_filter_index(FILE *f, uint64_t offset, uint64_t size, Fn fn) {
  if (fseek(f, (long)offset, SEEK_SET) != 0) return;
  unsigned char chunk[4096];
  uint32_t previous = 0;
  while (size > 0) {
    const size_t want = size < sizeof chunk ? (size_t)size : sizeof chunk;
    if (fread(chunk, 1, want, f) != want || !fn(chunk, want, &previous)) return;
    size -= want;
  }
}

// Whether the graph file at path gives each of its commits a filter; true
// when it cannot be read as a graph.
static bool layer_complete(const char *path) {
  FILE *f = file_open_read(path);
  if (!f) return true;
  unsigned char head[GRAPH_HEAD_CAP];
  const size_t head_len = fread(head, 1, sizeof head, f);
  uint64_t offset = 0, size = 0;
  bool complete = true;
  if (graph_filter_index(head, head_len, &offset, &size)) {
    complete = offset != 0;  // offset 0: a layer written without any filter
    if (complete)
      read_filter_index(f, offset, size, [&](const unsigned char *c, size_t n, uint32_t *prev) {
        return complete = graph_filters_complete(c, n, prev);
      });
  }
  fclose(f);
  return complete;
}

// Adds the layer's commits and those with a filter; false when the file
// cannot be read as a graph.
static bool layer_counts(const char *path, uint64_t *with, uint64_t *total) {
  FILE *f = file_open_read(path);
  if (!f) return false;
  unsigned char head[GRAPH_HEAD_CAP], fan[1024];
  const size_t head_len = fread(head, 1, sizeof head, f);
  uint64_t fan_at = 0, offset = 0, size = 0;
  bool ok = graph_fanout(head, head_len, &fan_at) &&
            graph_filter_index(head, head_len, &offset, &size) &&
            fseek(f, (long)fan_at, SEEK_SET) == 0 && fread(fan, 1, sizeof fan, f) == sizeof fan;
  if (ok) {
    const unsigned char *last = fan + sizeof fan - 4;
    *total += (uint64_t)last[0] << 24 | (uint64_t)last[1] << 16 | (uint64_t)last[2] << 8 | last[3];
  }
  if (ok && offset)
    read_filter_index(f, offset, size, [&](const unsigned char *c, size_t n, uint32_t *prev) {
      *with += graph_filters_count(c, n, prev);
      return true;
    });
  fclose(f);
  return ok;
}

// Calls layer(path) for the single graph file git reads first, or else for
// each layer of the split chain, base first, while it returns true; gives
// unreadable when there is neither or a path does not fit, and otherwise the
// last answer.
template <typename Fn> static bool each_layer(const char *root, bool unreadable, Fn layer) {
  char path[1200];
  int n = snprintf(path, sizeof path, "%s/.git/objects/info/commit-graph", root);
  if (n < 0 || (size_t)n >= sizeof path) return unreadable;
  if (file_exists(path)) return layer(path);
  n = snprintf(path, sizeof path, "%s/.git/objects/info/commit-graphs/commit-graph-chain", root);
  if (n < 0 || (size_t)n >= sizeof path) return unreadable;
  FILE *chain = file_open_read(path);
  if (!chain) return unreadable;
  char line[128];  // one layer's hash per line
  bool going = true;
  while (going && fgets(line, sizeof line, chain)) {
    line[strcspn(line, "\r\n")] = '\0';
    if (!*line) continue;
    n = snprintf(path, sizeof path, "%s/.git/objects/info/commit-graphs/graph-%s.graph", root, line);
    going = n > 0 && (size_t)n < sizeof path ? layer(path) : unreadable;
  }
  fclose(chain);
  return going;
}

bool commit_graph_filters_complete(const char *root) {
  return each_layer(root, true, [](const char *path) { return layer_complete(path); });
}

bool commit_graph_filter_counts(const char *root, uint64_t *with, uint64_t *total) {
  *with = *total = 0;
  return each_layer(root, false, [&](const char *path) { return layer_counts(path, with, total); });
}

static bool graph_written(const char *root, int64_t *written) {
  char path[1200];
  // git reads the single graph file before a split chain.
  int n = snprintf(path, sizeof path, "%s/.git/objects/info/commit-graph", root);
  if (n > 0 && (size_t)n < sizeof path && file_mtime(path, written)) return true;
  n = snprintf(path, sizeof path, "%s/.git/objects/info/commit-graphs/commit-graph-chain", root);
  return n > 0 && (size_t)n < sizeof path && file_mtime(path, written);
}

int commit_graph_fill_step(const char *root, int step) {
  if (step < GRAPH_MIN_STEP) step = GRAPH_NEW_FILTERS;
  int64_t written = 0;
  if (!graph_written(root, &written) || commit_graph_filters_complete(root)) return step;
  const long long start = monotonic_ms();
  git_update_commit_graph_n(root, true, step);
  long long took = monotonic_ms() - start;
  if (took < 1) took = 1;
  // The rewrite has a fixed part too: growth is bounded, so that a step
  // that was cheap for its fixed part alone does not overshoot.
  long long next = (long long)step * GRAPH_STEP_TARGET_MS / took;
  if (next > 4LL * step) next = 4LL * step;
  if (next < GRAPH_MIN_STEP) next = GRAPH_MIN_STEP;
  if (next > GRAPH_MAX_STEP) next = GRAPH_MAX_STEP;
  return (int)next;
}

graph_upkeep commit_graph_upkeep(const char *root, bool due) {
  int64_t written = 0;
  if (!graph_written(root, &written)) return head_has_commits(root) ? GRAPH_ADD : GRAPH_KEEP;
  if (!commit_graph_filters_complete(root)) return GRAPH_FILL;
  // Commits in the same second as the graph count as in it.
  if (due || reflog_entries_after(root, written, GRAPH_REFRESH_COMMITS) >= GRAPH_REFRESH_COMMITS)
    return GRAPH_ADD;
  return GRAPH_KEEP;
}
