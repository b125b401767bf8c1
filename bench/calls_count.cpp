// How many gits each call starts: a git put first on PATH logs its
// subcommand and runs the real one. Public API only, so the same program
// counts any build of the library (link it against another to compare).
//
// usage: wikidb_calls_count
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wikidb.h"

namespace {

// Path of the file the wrapper git appends to; main sets it before the first count.
std::string g_log;

void die(const std::string &what) {
  fprintf(stderr, "wikidb_calls_count: %s (%s)\n", what.c_str(), wikidb_last_error());
  exit(1);
}

// Returns the command's standard output with trailing newlines removed, or an empty string when
// popen fails.
std::string shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Empties the log, runs fn, then counts the logged lines (one per git started) and prints one
// Markdown table row: call, count, and the names joined by commas.
void count(const char *call, const std::function<void()> &fn) {
  write_file(g_log, "");
  fn();
  std::ifstream in(g_log);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (line != "--version") names.push_back(line);
  std::string list;
  for (const auto &n : names) list += (list.empty() ? "" : ", ") + n;
  printf("| %s | %zu | %s |\n", call, names.size(), list.c_str());
}

}  // namespace

int main() {
  const std::string work = make_work_dir(), root = work + "/wiki", bin = work + "/bin";
  g_log = work + "/gits.log";
  wikidb_handle *h = wikidb_open(root.c_str());
  if (!h) die("open");
  if (wikidb_save_page(h, "Home", "one\n", nullptr, nullptr) != 0) die("save");
  if (wikidb_save_page(h, "Other", "x\n", nullptr, nullptr) != 0) die("save");
  // The commit after the two saves; the rollback and revision calls below go back to it.
  const std::string first = shell("git -C '" + root + "' rev-parse HEAD");
  // A second open and close while the real git is still first on PATH, so the graph write an open
  // makes once does not show in the counted open.
  wikidb_close(wikidb_open(root.c_str()));  // the graph an open writes once
  // h reads the history once before the wrapper exists, so the later row shows what h runs after
  // another handle has saved.
  if (!wikidb_history_page_json(h, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0)) die("history");
  if (wikidb_save_page(h, "Home", "two\n", nullptr, nullptr) != 0) die("save");
  mkdir(bin.c_str(), 0777);
  // The wrapper logs its fourth argument, which is the subcommand when git is called as "git
  // --no-pager -C ROOT SUB …". It then execs the real git, whose path was resolved before PATH
  // changed.
  write_file(bin + "/git", "#!/bin/sh\necho \"$4\" >> '" + g_log + "'\nexec '" + shell("command -v git") +
                               "' \"$@\"\n");
  chmod((bin + "/git").c_str(), 0755);
  // From here on every git the library starts goes through the wrapper; the setup above ran
  // uncounted.
  setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
  printf("| call | gits | which |\n|---|---:|---|\n");
  wikidb_handle *fresh = nullptr;
  count("open, existing wiki", [&] { fresh = wikidb_open(root.c_str()); });
  if (!fresh) die("open");
  count("first history page", [&] {
    if (!wikidb_history_page_json(fresh, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0)) die("history");
  });
  count("recent page", [&] { if (!wikidb_recent_page_json(fresh, nullptr, 50, nullptr, nullptr)) die("recent"); });
  count("save", [&] { if (wikidb_save_page(fresh, "Home", "three\n", nullptr, nullptr) != 0) die("save"); });
  count("first history page after a save (another handle)", [&] {
    if (!wikidb_history_page_json(h, "Home", nullptr, 50, nullptr, nullptr, nullptr, 0)) die("history");
  });
  // Copied into a std::string so the conditional save gets the hash exactly as read here.
  const char *rev = wikidb_page_revision(fresh, "Home");
  if (!rev) die("revision");
  const std::string expected = rev;
  // expected is the current revision, so the save should succeed; any non-zero result ends the
  // program.
  count("conditional save", [&] {
    if (wikidb_save_page_if(fresh, "Home", "four\n", nullptr, nullptr, expected.c_str(), 0) != 0) die("save_if");
  });
  count("rename", [&] { if (wikidb_rename_page(fresh, "Other", "Moved", nullptr, nullptr) != 0) die("rename"); });
  count("rollback", [&] { if (wikidb_rollback(fresh, "Home", first.c_str(), nullptr) != 0) die("rollback"); });
  count("revision", [&] { if (!wikidb_get_revision(fresh, "Home", first.c_str())) die("revision"); });
  count("list", [&] { if (!wikidb_list_pages_json(fresh, "")) die("list"); });
  wikidb_close(fresh);
  wikidb_close(h);
  remove_tree(work);
  return 0;
}
