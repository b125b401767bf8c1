// A freshly imported wiki (20,000 commits, 2,000 pages, no commit-graph)
// read by one handle: page history after 1, 2, 5 and 10 calls, while each
// call computes a step of the missing changed-path filters, against the
// same walk with every filter present and with no graph at all.
//
// usage: wikidb_graph_fill_bench [CACHE_DIR]
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bare_git.h"
#include "fixtures.h"
#include "measure.h"
#include "wikidb.h"

namespace {

const int kPages = 2000, kCommits = 20000;

void die(const std::string &what) {
  fprintf(stderr, "wikidb_graph_fill_bench: %s (%s)\n", what.c_str(), wikidb_last_error());
  exit(1);
}

std::string build_or_reuse(const std::string &cache) {
  const std::string root = cache + "/wiki20k";
  struct stat st;
  if (stat((root + "/.git/wikidb-fill-bench-ready").c_str(), &st) == 0) return root;
  remove_tree(root);
  mkdir(cache.c_str(), 0777);
  double t = time_ms([&] { import_wiki(root, big_history(kPages, kCommits)); });
  fprintf(stderr, "fixture: %d commits: %.1f s\n", kCommits, t / 1000);
  refresh_index(root);
  write_file(root + "/.git/wikidb-fill-bench-ready", "1\n");
  return root;
}

// The page's whole history walked by git: what the filters speed up.
double walk_ms(const std::string &root) {
  std::vector<double> v;
  for (int i = 0; i < 3; i++)
    v.push_back(time_ms([&] { bare_git(root, {"log", "--format=%H", "--", "pages/P7.wiki"}); }));
  return median(v);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string root = build_or_reuse(argc > 1 ? argv[1] : "graph-fill-bench-cache");
  graph_remove(root);
  const double no_graph = walk_ms(root);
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
    const double walk = walk_ms(root);
    pair_times t;
    t.lib = {walk};
    t.floor = {no_graph};
    add_row("page history walk after " + std::to_string(target) + " call(s), " +
                std::to_string(wikidb_history_index_progress(h)) + "% filtered (vs no graph)",
            3, t, "last call itself, with its step: " + std::to_string((int)call) + " ms");
  }
  while (wikidb_history_index_progress(h) < 100 && calls < 1000) {
    wikidb_history_page_json(h, "P7", nullptr, 50, nullptr, nullptr, nullptr, 0);
    calls++;
  }
  const double full = walk_ms(root);
  pair_times t;
  t.lib = {full};
  t.floor = {no_graph};
  add_row("page history walk, every filter present after " + std::to_string(calls) + " calls (vs no graph)", 3, t, "");
  wikidb_close(h);
  print_tables(stdout);
  return 0;
}
