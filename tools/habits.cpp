#include "habits.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform.h"

namespace {

// What the library writes into every wiki's own configuration at open:
// those values are its defaults, not an identity someone chose.
const char *const kLibraryName = "Wiki User";
const char *const kLibraryEmail = "wiki@quenlow-wikidb.invalid";

std::string env(const char *name) {
  const char *v = getenv(name);
  return v ? v : "";
}

// The value git would use for key, from every scope it reads, skipping the
// library's own defaults in the wiki's local configuration.
std::string git_config(const std::string &root, const char *key, const char *library_value) {
  std::string out;
  if (run_capture({"git", "-C", root, "config", "--show-scope", "--get-all", key}, &out) != 0)
    return "";
  std::string chosen;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string scope = line.substr(0, tab), value = line.substr(tab + 1);
    if (scope == "local" && value == library_value) continue;
    chosen = value;  // later scopes win, as in git
  }
  return chosen;
}

std::string first_of(const std::string &a, const std::string &b) { return a.empty() ? b : a; }

std::string git_identity(const std::string &root) {
  std::string name = env("GIT_AUTHOR_NAME");
  if (name.empty())
    name = first_of(git_config(root, "author.name", kLibraryName),
                    git_config(root, "user.name", kLibraryName));
  std::string email = env("GIT_AUTHOR_EMAIL");
  if (email.empty())
    email = first_of(git_config(root, "author.email", kLibraryEmail),
                     git_config(root, "user.email", kLibraryEmail));
  if (email.empty()) email = env("EMAIL");
  if (name.empty()) return "";
  return email.empty() ? name : name + " <" + email + ">";
}

bool s_colour = false;
bool s_colour_decided = false;

}  // namespace

const char *author_for(const Parsed &p, std::string *store) {
  if (const char *given = option_value(p, "author")) return given;
  *store = env("WIKIDB_AUTHOR");
  if (store->empty()) *store = git_identity(p.root);
  return store->empty() ? nullptr : store->c_str();
}

bool colour_wanted() {
  if (!s_colour_decided) {
    s_colour = stdout_is_terminal() && env("NO_COLOR").empty() && env("TERM") != "dumb";
    s_colour_decided = true;
  }
  return s_colour;
}

void page_output() {
  colour_wanted();  // decided while standard output is still the terminal
  if (!stdout_is_terminal()) return;
  // The default only where less is there: a pager that cannot start would
  // take the output with it.
  std::string pager = getenv("WIKIDB_PAGER") ? env("WIKIDB_PAGER")
                      : getenv("PAGER")      ? env("PAGER")
                      : on_path("less")      ? "less -FRX"
                                             : "";
  if (pager.empty() || pager == "cat") return;
  // less without options of its own still shows colour and quits on a
  // short text, as under git.
  if (env("LESS").empty()) setenv_portable("LESS", "FRX");
  start_pager(pager);
}

void end_paging() { end_pager(); }

std::string coloured_diff(const std::string &diff) {
  static const char *const kBold = "\033[1m", *const kCyan = "\033[36m", *const kRed = "\033[31m",
                           *const kGreen = "\033[32m", *const kReset = "\033[m";
  std::string out;
  bool in_header = false;
  size_t pos = 0;
  while (pos < diff.size()) {
    size_t end = diff.find('\n', pos);
    const bool has_nl = end != std::string::npos;
    if (!has_nl) end = diff.size();
    const std::string line = diff.substr(pos, end - pos);
    pos = end + 1;
    if (line.compare(0, 5, "diff ") == 0) in_header = true;
    if (line.compare(0, 2, "@@") == 0) in_header = false;
    const char *colour = in_header                         ? kBold
                         : line.compare(0, 2, "@@") == 0   ? kCyan
                         : !line.empty() && line[0] == '-' ? kRed
                         : !line.empty() && line[0] == '+' ? kGreen
                                                           : nullptr;
    out += colour && !line.empty() ? colour + line + kReset : line;
    if (has_nl) out += '\n';
  }
  return out;
}

std::string editor_command() {
  for (const char *name : {"VISUAL", "EDITOR"})
    if (!env(name).empty()) return env(name);
  return "vi";
}
