// Search in a 38,000-page wiki: common, rare and many-word queries at
// limits 100 and 10,000, each timed side by side with git grep over the
// work tree (every hit), and with a git grep stopped after as many hits as
// the limit (read through a pipe that is closed then, as "| head" does).
//
// usage: wikidb_search_bench [--quick] [CACHE_DIR]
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

const int kPages = 38000;

void die(const std::string &what) {
  fprintf(stderr, "wikidb_search_bench: %s (%s)\n", what.c_str(), wikidb_last_error());
  exit(1);
}

// Every 5th page holds "the"; page i holds "alpha" when i%2, "beta" when
// i%3, "gamma" when i%4 is 0 (1 in 12 holds all three); page 12345 alone
// holds "zyxwvu".
std::string text_of(int i) {
  std::string t = "= Topic " + std::to_string(i) + " =\n";
  for (int k = 0; k < 8; k++) t += "Some plain words of line " + std::to_string(k) + " in a page.\n";
  if (i % 5 == 0) t += "A line with the common word.\nAnd the same again.\n";
  if (i % 2 == 0) t += "alpha\n";
  if (i % 3 == 0) t += "beta here\n";
  if (i % 4 == 0) t += "gamma there\n";
  if (i == 12345) t += "zyxwvu\n";
  return t;
}

std::string build_or_reuse(const std::string &cache) {
  const std::string root = cache + "/wiki38k";
  struct stat st;
  if (stat((root + "/.git/wikidb-search-bench-ready").c_str(), &st) == 0) return root;
  remove_tree(root);
  mkdir(cache.c_str(), 0777);
  import_commit c{"alice", 1600000000, "Import", {}};
  for (int i = 0; i < kPages; i++)
    c.files.push_back({"pages/Topic-" + std::to_string(i) + ".wiki", text_of(i)});
  double t = time_ms([&] { import_wiki(root, {c}); });
  fprintf(stderr, "fixture: %d pages: %.1f s\n", kPages, t / 1000);
  refresh_index(root);
  write_file(root + "/.git/wikidb-search-bench-ready", "1\n");
  return root;
}

// git grep read through a pipe until `lines` lines came, then closed: git
// dies of SIGPIPE at its next write, as under "| head -n LINES".
void grep_stopped(const std::string &root, const std::string &args, int lines) {
  std::string cmd = "git --no-pager -C '" + root + "' grep " + args + " -- pages/";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) die("popen");
  char buf[8192];
  int n = 0;
  while (n < lines && fgets(buf, sizeof buf, p))
    if (strchr(buf, '\n')) n++;
  pclose(p);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
  std::string cache = argc > 1 + quick ? argv[1 + quick] : "search-bench-cache";
  const int reps = quick ? 3 : 9;
  const std::string root = build_or_reuse(cache);
  wikidb_handle *h = wikidb_open(root.c_str());
  if (!h) die("open");
  struct query {
    const char *name, *text, *grep_args;
  } queries[] = {
      {"common word \"the\" (7,600 pages)", "the", "-I -i -F -e the"},
      {"rare word (1 page)", "zyxwvu", "-I -i -F -e zyxwvu"},
      {"three words (3,167 pages hold all)", "alpha beta gamma",
       "-I -i -F --all-match -e alpha -e beta -e gamma"},
  };
  std::string out;
  for (const query &q : queries) {
    for (int limit : {100, 10000}) {
      auto lib = [&](int) {
        if (!wikidb_search_json(h, q.text, limit, 0)) die("search");
      };
      std::vector<std::string> args = {"grep"};
      std::string a = q.grep_args, word;
      for (char ch : a + " ") {
        if (ch == ' ') {
          if (!word.empty()) args.push_back(word);
          word.clear();
        } else {
          word += ch;
        }
      }
      args.push_back("--");
      args.push_back("pages/");
      pair_times t = time_pair(reps, lib, [&](int) { bare_git(root, args, &out); });
      add_row("search " + std::string(q.name) + ", limit " + std::to_string(limit), reps, t,
              "floor: one git grep over the work tree, every hit");
      t = time_pair(reps, lib, [&](int) { grep_stopped(root, q.grep_args, limit); });
      add_row("search " + std::string(q.name) + ", limit " + std::to_string(limit), reps, t,
              "floor: the same git grep stopped after " + std::to_string(limit) + " hits (pipe closed)");
    }
  }
  wikidb_close(h);
  print_tables(stdout);
  return 0;
}
