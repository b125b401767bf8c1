// The index from the shell: links, backlinks, wanted, orphans, the ranked
// search, and the page list by tag or as a folder's tree.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "commands.h"
#include "report.h"
#include "table.h"

namespace {

// The library's JSON: printed as it is with --json (false, *status set),
// else parsed into v.
bool answer(const char *json, const Parsed &p, JValue *v, int *status) {
  *status = EXIT_OK;
  // A null report means the library failed. Its last error becomes both the message and the status
  // handed back to the caller.
  if (!json) {
    *status = fail(wikidb_last_error());
    return false;
  }
  // With --json the raw text is printed and false is returned with status EXIT_OK, so each command
  // returns at once and skips its own formatting.
  if (has_flag(p, "json")) {
    write_out(json, strlen(json));
    write_out("\n", 1);
    return false;
  }
  std::string error;
  if (parse_json_value(json, v, &error)) return true;
  *status = fail("cannot read the library's report (" + error + ")");
  return false;
}

// -n N: 0 when not given; -1 after a usage error.
int limit_of(const Parsed &p) {
  const char *n = option_value(p, "limit");
  if (!n) return 0;
  char *end;
  errno = 0;
  const long v = strtol(n, &end, 10);
  // Rejects an empty value, trailing text such as "5x", overflow (errno set), and anything outside
  // 1..INT_MAX, so the cast below cannot truncate. "0" is refused even though 0 internally means
  // "not given".
  if (!*n || *end || errno || v < 1 || v > INT_MAX) {
    usage_error(p.command, std::string("-n needs a whole number of at least 1, not '") + n + "'");
    return -1;
  }
  return static_cast<int>(v);
}

void more(const JValue &v, const std::string &again) {
  // "next" is a string only when the library has more rows. It is printed as the --after value for
  // the same command, e.g. "(more: wikidb wanted --after X)".
  if (v["next"].kind == JValue::STRING)
    write_out("(more: wikidb " + again + " --after " + v["next"].str + ")\n");
}

// Each string of the array on a line of its own.
void lines(const JValue &list) {
  for (const JValue &t : list.items) write_out(for_display(t.str) + "\n");
}

}  // namespace

int cmd_links(const Parsed &p) {
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  // w.h is tested first, so a wiki that failed to open returns EXIT_FAILED, status's starting
  // value, without calling the library.
  if (!w.h || !answer(wikidb_links_json(w.h, p.args[0].c_str()), p, &v, &status)) return status;
  for (const JValue &l : v["links"].items) {
    std::string line = for_display(l["title"].str);
    // "exists" arrives as the string "true". An existing link whose resolved page differs from its
    // written title shows both, e.g. "foo -> Foo".
    if (l["exists"].str != "true") line += " (missing)";
    else if (l["page"].str != l["title"].str) line += " -> " + for_display(l["page"].str);
    write_out(line + "\n");
  }
  return EXIT_OK;
}

int cmd_backlinks(const Parsed &p) {
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  if (!w.h || !answer(wikidb_backlinks_json(w.h, p.args[0].c_str()), p, &v, &status)) return status;
  lines(v["backlinks"]);
  return EXIT_OK;
}

int cmd_wanted(const Parsed &p) {
  // The limit is checked before the wiki is opened, so a bad -n is reported as a usage error
  // whatever state the wiki is in.
  const int n = limit_of(p);
  if (n < 0) return EXIT_USAGE;
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  if (!w.h || !answer(wikidb_wanted_json(w.h, n, option_value(p, "after")), p, &v, &status))
    return status;
  for (const JValue &e : v["wanted"].items)
    write_out(for_display(e["title"].str) + " (" + e["count"].str + ")\n");
  more(v, "wanted");
  return EXIT_OK;
}

int cmd_orphans(const Parsed &p) {
  const int n = limit_of(p);
  if (n < 0) return EXIT_USAGE;
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  if (!w.h || !answer(wikidb_orphans_json(w.h, n, option_value(p, "after")), p, &v, &status))
    return status;
  lines(v["orphans"]);
  more(v, "orphans");
  return EXIT_OK;
}

int cmd_search(const Parsed &p) {
  const int n = limit_of(p);
  if (n < 0) return EXIT_USAGE;
  std::string words;
  // Arguments are joined with single spaces: search red fox queries "red fox".
  for (const std::string &a : p.args) words += (words.empty() ? "" : " ") + a;
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  if (!w.h || !answer(wikidb_ranked_search_json(w.h, words.c_str(), n, option_value(p, "after")),
                      p, &v, &status))
    return status;
  for (const JValue &r : v["results"].items) {
    std::string snippet = r["snippet"].str;  // one line a page
    // Newlines, carriage returns and tabs become spaces, keeping one result per line.
    for (char &c : snippet)
      if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    write_out(for_display(r["title"].str) + ": " + for_display(snippet) + "\n");
  }
  more(v, "search " + words);
  // As grep: a script can tell "nothing found" by the status.
  return v["results"].items.empty() ? EXIT_FAILED : EXIT_OK;
}

int cmd_ls_indexed(const Parsed &p) {
  const int n = limit_of(p);
  if (n < 0) return EXIT_USAGE;
  const bool tree = has_flag(p, "tree");
  const char *arg = p.args.empty() ? nullptr : p.args[0].c_str();
  Wiki w(p);
  JValue v;
  int status = EXIT_FAILED;
  // With --tree the argument goes in the first slot ("" when absent) and the second slot is null;
  // without --tree the first slot is null and the argument takes the second. The library is not
  // called when the wiki failed to open.
  const char *json = w.h ? wikidb_pages_json(w.h, tree ? (arg ? arg : "") : nullptr,
                                             tree ? nullptr : arg, option_value(p, "tag"), n,
                                             option_value(p, "after"))
                         : nullptr;
  if (!w.h || !answer(json, p, &v, &status)) return status;
  for (const JValue &e : v["pages"].items)
    write_out(for_display(e["title"].str) + (e["kind"].str == "folder" ? "/\n" : "\n"));
  more(v, "ls");
  return EXIT_OK;
}
