// The small calls a host makes most, each against the bare git commands it
// stands for, side by side in one run: the durable save, the first page of
// a page's history (kept handle, and a handle opened per request), recent
// changes, rollback, a revision with and without the handle's long-lived
// cat-file, and the page list split into git's scan and the library's own
// share. Wikis of 100 pages (2,000 commits) and, for the list, 10,000 and
// (with --big) 100,000 pages, made with git fast-import below $TMPDIR.
//
// usage: wikidb_calls_bench [--quick] [--big]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bare_git.h"
#include "fixtures.h"
#include "measure.h"
#include "wikidb.h"

namespace {

void die(const std::string &what) {
  fprintf(stderr, "wikidb_calls_bench: %s (%s)\n", what.c_str(), wikidb_last_error());
  exit(1);
}

// (Built against a library before wikidb_open_flags too, to compare: the
// rows of the long-lived reader are then left out.)
wikidb_handle *open_or_die(const std::string &root, int flags = 0) {
#ifdef WIKIDB_OPEN_BATCH_READS
  wikidb_handle *h = wikidb_open_flags(root.c_str(), flags);
#else
  (void)flags;
  wikidb_handle *h = wikidb_open(root.c_str());
#endif
  if (!h) die("open " + root);
  return h;
}

// The durable bare save: a synced file, git add, git commit.
void floor_save(const std::string &root, const std::string &title, const std::string &text) {
  floor_settings settings;
  write_file_synced(root + "/pages", title + ".wiki", text);
  const std::string path = "pages/" + title + ".wiki";
  bare_git(root, {"add", path});
  bare_git(root, {"commit", "-q", "-m", "Update " + title, "--author", library_identity("bench")});
}

// The first page of a page's history, bare: the log of 50, then every size
// in one cat-file --batch-check.
void floor_history(const std::string &root, const std::string &path) {
  std::string log, sizes;
  bare_git(root, {"log", "-n50", "--format=%H%x1f%an%x1f%ae%x1f%at%x1f%s", "--", path}, &log);
  std::string input;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    input += log.substr(at, 40) + ":" + path + "\n";
    at = end + 1;
  }
  bare_git(root, {"cat-file", "--batch-check=%(objectsize)"}, &sizes, &input);
}

std::string make_wiki(const std::string &root, const std::vector<import_commit> &commits) {
  import_wiki(root, commits);
  sleep(1);
  refresh_index(root);
  // Settings and the commit-graph with every filter, so that no call below
  // computes a share of them.
  wikidb_handle *h = open_or_die(root);
  for (int i = 0; i < 200 && wikidb_history_index_progress(h) < 100; i++)
    wikidb_history_page_json(h, "P0", nullptr, 1, nullptr, nullptr, nullptr, 0);
  if (wikidb_history_index_progress(h) < 100) die("the filters were not completed");
  wikidb_close(h);
  return root;
}

// Alternating runs where only part of each library run is timed: lib
// returns the milliseconds that count.
pair_times time_pair_parts(int reps, const std::function<double(int)> &lib,
                           const std::function<void(int)> &floor) {
  pair_times t;
  for (int i = 0; i < reps; i++) {
    if (i % 2 == 0) t.lib.push_back(lib(i));
    t.floor.push_back(time_ms([&] { floor(i); }));
    if (i % 2 == 1) t.lib.push_back(lib(i));
  }
  return t;
}

void bench_saves(const std::string &work, int reps) {
  fprintf(stderr, "saves\n");
  const std::string lib_root = make_wiki(work + "/save-lib", big_history(100, 2000));
  const std::string floor_root = make_wiki(work + "/save-floor", big_history(100, 2000));
  // Below the library's 50-commit housekeeping: neither side runs gc.
  wikidb_handle *h = open_or_die(lib_root);
  sync();
  pair_times t = time_pair(
      reps,
      [&](int i) {
        if (wikidb_save_page(h, "P7", page_text("P7", 5000 + i).c_str(), "bench", nullptr) != 0) die("save");
      },
      [&](int i) { floor_save(floor_root, "P7", page_text("P7", 5000 + i)); });
  add_row("durable save vs a synced file + git add + git commit, 100 pages", reps, t,
          "both sync the page, its directory, git's objects, index and ref");
  wikidb_close(h);
}

void bench_reads(const std::string &work, int reps) {
  fprintf(stderr, "reads\n");
  const std::string root = make_wiki(work + "/reads", big_history(100, 2000));
  const std::string path = "pages/P7.wiki";
#ifdef WIKIDB_OPEN_BATCH_READS
  wikidb_handle *batch = open_or_die(root, WIKIDB_OPEN_BATCH_READS);
#else
  wikidb_handle *batch = nullptr;
#endif
  wikidb_handle *h = open_or_die(root);
  std::string out;
  sync();
  auto page = [&](wikidb_handle *x) {
    if (!wikidb_history_page_json(x, "P7", nullptr, 50, nullptr, nullptr, nullptr, 0)) die("history page");
  };
  page(h);
  pair_times t = time_pair(reps, [&](int) { page(h); }, [&](int) { floor_history(root, path); });
  add_row("first history page (50), kept handle", reps, t, "floor: git log -n50 -- PATH + cat-file --batch-check");
  // A host that opens a handle per request: the page's own time, the open
  // apart.
  t = time_pair_parts(
      reps,
      [&](int) {
        wikidb_handle *fresh = open_or_die(root);
        const double ms = time_ms([&] { page(fresh); });
        wikidb_close(fresh);
        return ms;
      },
      [&](int) { floor_history(root, path); });
  add_row("first history page (50), a new handle each time", reps, t,
          "floor: git log -n50 -- PATH + cat-file --batch-check");
  t = time_pair(reps, [&](int) { if (!wikidb_recent_page_json(h, nullptr, 50, nullptr, nullptr)) die("recent"); },
                [&](int) { bare_git(root, {"log", "-n50", "--name-status", "--", "pages/"}, &out); });
  add_row("recent changes, first page of 50", reps, t, "floor: git log -n50 --name-status -- pages/");

  // Revisions: a git per read against the long-lived reader.
  std::vector<std::string> revs;
  out.clear();  // bare_git appends
  bare_git(root, {"log", "--format=%H", "--", path}, &out);
  for (size_t at = 0; at + 40 <= out.size(); at += 41) revs.push_back(out.substr(at, 40));
  auto revision = [&](wikidb_handle *x, int i) {
    if (!wikidb_get_revision(x, "P7", revs[(size_t)i % revs.size()].c_str())) die("revision");
  };
  t = time_pair(reps, [&](int i) { revision(h, i); },
                [&](int i) { bare_git(root, {"show", revs[(size_t)i % revs.size()] + ":" + path}, &out); });
  add_row("revision, a git per read", reps, t, "floor: git show HASH:PATH");
  if (batch) revision(batch, 0);  // the helper is started by the first read
  if (batch) t = time_pair(reps, [&](int i) { revision(batch, i); },
                [&](int i) { bare_git(root, {"show", revs[(size_t)i % revs.size()] + ":" + path}, &out); });
  if (batch) {
    add_row("revision, long-lived cat-file (WIKIDB_OPEN_BATCH_READS)", reps, t, "floor: git show HASH:PATH");
    t = time_pair(reps * 5, [&](int i) { revision(batch, i); }, [&](int i) { revision(h, i); });
    add_row("revision, long-lived cat-file vs a git per read", reps * 5, t,
            "floor column: the library without the flag");
  }

  // Rollback against its bare commands: the old text out of git, written
  // synced, add, commit.
  const std::string old_rev = revs.back();
  t = time_pair(
      reps,
      [&](int) { if (wikidb_rollback(h, "P7", old_rev.c_str(), "bench") != 0) die("rollback"); },
      [&](int i) {
        std::string text;
        bare_git(root, {"cat-file", "blob", old_rev + ":" + path}, &text);
        floor_save(work + "/save-floor", "P7", text + std::to_string(i));
      });
  add_row("rollback vs cat-file + a synced file + git add + git commit", reps, t,
          "the floor commits in a twin wiki");
  wikidb_close(batch);
  wikidb_close(h);
}

void bench_list(const std::string &work, int pages, int reps) {
  fprintf(stderr, "list of %d pages\n", pages);
  const std::string root = make_wiki(work + "/list" + std::to_string(pages), flat_pages(pages));
  wikidb_handle *h = open_or_die(root);
  std::string out;
  sync();
  pair_times t = time_pair(reps, [&](int) { if (!wikidb_list_pages_json(h, "")) die("list"); },
                           [&](int) {
                             bare_git(root, {"ls-files", "-t", "--cached", "--others", "--exclude-standard", "pages/"},
                                      &out);
                           });
  const double lib = median(t.lib), git = median(t.floor);
  char note[160];
  snprintf(note, sizeof note, "git's scan %.2f ms, the library's own %.2f ms (%.1f%% of the call)", git,
           lib - git, 100 * (lib - git) / lib);
  add_row("list of " + std::to_string(pages) + " pages vs its ls-files -t --cached --others", reps, t, note);
  wikidb_close(h);
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false, big = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--quick") == 0) quick = true;
    else if (strcmp(argv[i], "--big") == 0) big = true;
    else {
      fprintf(stderr, "usage: %s [--quick] [--big]\n", argv[0]);
      return 2;
    }
  }
  const int reps = quick ? 10 : 40;
  const std::string work = make_work_dir();
  bench_saves(work, reps);
  bench_reads(work, reps);
  bench_list(work, 100, reps);
  bench_list(work, 10000, quick ? 5 : 20);
  if (big) bench_list(work, 100000, 5);
  print_tables(stdout);
  remove_tree(work);
  return 0;
}
