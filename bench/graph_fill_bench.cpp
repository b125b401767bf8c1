// A freshly imported wiki (20,000 commits over 2,000 pages by default, no
// commit-graph) read by one handle: the page's history walk after 1, 2, 5
// and 10 calls, while each call computes a step of the missing changed-path
// filters, side by side with the same walk in the same repository with the
// graph switched off (core.commitGraph=false) and in a copy whose graph has
// every filter.
//
// usage: wikidb_graph_fill_bench [--commits N] [--reps R] [CACHE_DIR]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bare_git.h"
#include "fixtures.h"
#include "measure.h"
#include "wikidb.h"

namespace {

const int kPages = 2000;
int g_commits = 20000, g_reps = 3;

void die(const std::string &what) {
  fprintf(stderr, "wikidb_graph_fill_bench: %s (%s)\n", what.c_str(), wikidb_last_error());
  exit(1);
}

std::string build_or_reuse(const std::string &cache) {
  const std::string root = cache + "/wiki" + std::to_string(g_commits / 1000) + "k";
  struct stat st;
  if (stat((root + "/.git/wikidb-fill-bench-ready").c_str(), &st) == 0) return root;
  remove_tree(root);
  mkdir(cache.c_str(), 0777);
  double t = time_ms([&] { import_wiki(root, big_history(kPages, g_commits)); });
  fprintf(stderr, "fixture: %d commits: %.1f s\n", g_commits, t / 1000);
  refresh_index(root);
  write_file(root + "/.git/wikidb-fill-bench-ready", "1\n");
  return root;
}

void walk(const std::string &root, bool graph) {
  std::vector<std::string> args = {"log", "--format=%H", "--", "pages/P7.wiki"};
  if (!graph) args.insert(args.begin(), {"-c", "core.commitGraph=false"});
  bare_git(root, args);
}

// The walk now, against no graph and against every filter, alternating.
void row(const std::string &root, const std::string &full, const std::string &what, const std::string &note) {
  pair_times none, filtered;
  for (int i = 0; i < g_reps; i++) {
    const double a = time_ms([&] { walk(root, true); });
    const double b = time_ms([&] { walk(root, false); });
    const double c = time_ms([&] { walk(full, true); });
    none.lib.push_back(a);
    none.floor.push_back(b);
    filtered.lib.push_back(a);
    filtered.floor.push_back(c);
  }
  add_row(what + " (vs no graph)", g_reps, none,
          note + "; " + std::to_string(median(none.floor) / median(none.lib)).substr(0, 5) + "x faster than no graph");
  add_row(what + " (vs every filter)", g_reps, filtered, "floor: a copy whose graph has every filter");
}

}  // namespace

int main(int argc, char **argv) {
  std::string cache = "graph-fill-bench-cache";
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--commits") && i + 1 < argc) g_commits = atoi(argv[++i]);
    else if (!strcmp(argv[i], "--reps") && i + 1 < argc) g_reps = atoi(argv[++i]);
    else cache = argv[i];
  }
  const std::string root = build_or_reuse(cache);
  graph_remove(root);
  // The floor of every filter: a copy with the whole graph written at once.
  const std::string full = root + "-full";
  remove_tree(full);
  if (system(("cp -a '" + root + "' '" + full + "'").c_str()) != 0) die("copy");
  must_git(full, {"commit-graph", "write", "--reachable", "--changed-paths"});
  wikidb_handle *h = wikidb_open(root.c_str());  // writes the graph, a first share of filters
  if (!h) die("open");
  int calls = 0;
  for (int target : {1, 2, 5, 10}) {
    double call = 0;
    while (calls < target) {
      call = time_ms([&] {
        if (!wikidb_history_page_json(h, "P7", nullptr, 50, nullptr, nullptr, nullptr, 0)) die("history");
      });
      calls++;
    }
    row(root, full, "walk after " + std::to_string(target) + " call(s), " +
                        std::to_string(wikidb_history_index_progress(h)) + "% filtered",
        "the last call itself, with its step: " + std::to_string((int)call) + " ms");
  }
  while (wikidb_history_index_progress(h) < 100 && calls < 1000) {
    wikidb_history_page_json(h, "P7", nullptr, 50, nullptr, nullptr, nullptr, 0);
    calls++;
  }
  row(root, full, "walk, every filter present after " + std::to_string(calls) + " calls", "");
  wikidb_close(h);
  remove_tree(full);
  print_tables(stdout);
  return 0;
}
