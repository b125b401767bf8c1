// The commands for a page's attached files: attach, files and get.
#include <string.h>

#include <string>
#include <vector>

#include "commands.h"
#include "habits.h"
#include "report.h"
#include "table.h"

namespace {

// The last path component of a host path: the name a file is attached by.
std::string base_of(const std::string &path) {
  // Both separators are searched, so "docs/logo.png" and "docs\logo.png" both give "logo.png". A
  // path with neither separator comes back whole, and one ending in a separator gives "".
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

int cmd_attach(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const std::string &title = p.args[0], &file = p.args[1];
  const char *given = option_value(p, "name");
  // --name replaces the host file's base name, so a file can be attached under a name different
  // from its name on disk.
  const std::string name = given ? given : base_of(file);
  const char *message = option_value(p, "message");
  std::string store;
  // Streamed by the library from the file itself: never read in here.
  const int rc = wikidb_attach_path_if(w.h, title.c_str(), name.c_str(), file.c_str(),
                                       author_for(p, &store), message, nullptr, 0);
  if (rc != 0) return fail(wikidb_last_error());
  // An empty commit after a successful call is reported as "unchanged" and still exits with
  // EXIT_OK.
  const std::string commit = wikidb_last_commit(w.h);
  if (commit.empty()) {
    write_out("nothing to commit (" + for_display(title + ": " + name) + " unchanged)\n");
    return EXIT_OK;
  }
  // Only the message's first line is printed, as git shows a subject: "Logo\nbigger" gives "Logo".
  // An absent or empty message falls back to "Attach TITLE: NAME".
  const std::string subject = message && *message ? std::string(message).substr(0, strcspn(message, "\n"))
                                                  : "Attach " + title + ": " + name;
  write_out("[" + short_hash(commit) + "] " + for_display(subject) + "\n");
  return EXIT_OK;
}

int cmd_files(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *json = wikidb_files_json(w.h, p.args[0].c_str());
  // "[]" with a message is a failure, not a page without files.
  if (*wikidb_last_error()) return fail(wikidb_last_error());
  if (has_flag(p, "json")) {
    write_out(std::string(json) + "\n");
    return EXIT_OK;
  }
  std::vector<Row> rows;
  std::string error;
  if (!parse_report(json, &rows, &error)) return fail("cannot read the library's report (" + error + ")");
  // Each file is one tab-separated line of size, short commit hash and name, so scripts can split
  // it on tabs.
  for (const Row &r : rows)
    write_out(field(r, "size") + "\t" + short_hash(field(r, "commit")) + "\t" +
              for_display(field(r, "name")) + "\n");
  return EXIT_OK;
}

int cmd_get(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  // The revision is an optional third argument; without it, null is passed to the library.
  const char *rev = p.args.size() > 2 ? p.args[2].c_str() : nullptr;
  const char *out = option_value(p, "output");
  if (out) {
    // With --output the library writes the file itself, and nothing reaches standard output.
    if (wikidb_read_file_to(w.h, p.args[0].c_str(), p.args[1].c_str(), rev, out) != 0)
      return fail(wikidb_last_error());
    return EXIT_OK;
  }
  size_t len = 0;
  const void *bytes = wikidb_read_file(w.h, p.args[0].c_str(), p.args[1].c_str(), rev, &len);
  if (!bytes) return fail(wikidb_last_error());
  // The length is passed along with the bytes, so a file holding NUL bytes is written out whole.
  write_out(static_cast<const char *>(bytes), len);
  return EXIT_OK;
}
