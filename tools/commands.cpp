/*
 * Implements the wiki command handlers that turn a parsed command line into library calls and
 * output. Most handlers open the wiki through a Wiki object, stop with EXIT_FAILED when its handle
 * is null, make one library call, and report a failure through fail with the library's last error.
 * JSON reports are either printed raw under --json or parsed with the program's own reader and
 * rendered as lines. Successful changes are announced in git's "[hash] subject" style from the
 * library's last commit, which must be read right after the change. Conflicts, from a save or a
 * sync, end with EXIT_CONFLICT.
 */
#include "commands.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "habits.h"
#include "platform.h"
#include "report.h"
#include "table.h"

namespace {

// When fewer arguments were given this returns null, so an absent optional argument reaches the
// library call as null rather than as an empty string.
const char *arg_or_null(const Parsed &p, size_t i) {
  return i < p.args.size() ? p.args[i].c_str() : nullptr;
}

// On a parse error the reader's message goes out through fail and false comes back, so each caller
// only has to return EXIT_FAILED.
bool read_rows(const char *json, std::vector<Row> *rows) {
  std::string error;
  if (parse_report(json, rows, &error)) return true;
  fail("cannot read the library's report (" + error + ")");
  return false;
}

// The subject git shows for a commit made with message, or the default.
std::string subject_of(const char *message, const std::string &fallback) {
  // A null or empty message gives the fallback. Otherwise only the first line is kept: "Fix
  // typo\n\nMore" gives "Fix typo", and a message with no newline is kept whole because find
  // returns npos and substr then takes everything.
  if (!message || !*message) return fallback;
  std::string m = message;
  return m.substr(0, m.find('\n'));
}

// After a change succeeded: names the commit it made, in git's style, or
// says that git found nothing to commit.
int report_commit(wikidb_handle *h, const std::string &subject, const std::string &unchanged) {
  // An empty hash means the change made no commit, for example a save of identical text, and the
  // unchanged wording is printed instead.
  const std::string commit = wikidb_last_commit(h);
  if (!commit.empty())
    write_out("[" + short_hash(commit) + "] " + for_display(subject) + "\n");
  else
    write_out("nothing to commit (" + unchanged + ")\n");
  return EXIT_OK;
}

// Callers write "return print_json(json), STATUS": the comma operator prints first and then
// returns the status.
void print_json(const char *json) {
  write_out(json, strlen(json));
  write_out("\n", 1);
}

// A conflicting save: the report (JSON with --json), or with --merge the
// merged text with its conflict markers; exit status 3.
int report_conflict(wikidb_handle *h, const Parsed &p, bool merge) {
  const char *json = wikidb_conflict_json(h);
  // With --json the raw report is printed and the exit status is still the conflict one.
  if (has_flag(p, "json")) return print_json(json), EXIT_CONFLICT;
  std::vector<Row> rows;
  std::string error;
  Row first;
  // The report's fields, read with the program's own JSON reader.
  if (!parse_conflicts(json, &rows, &error)) return fail("cannot read the library's report (" + error + ")");
  for (const Row &r : rows) {
    std::string merged = field(r, "merged_text");
    // Only rows that carry merged_text print under --merge; any other row falls through to the
    // one-line description below.
    if (merge && has_field(r, "merged_text")) {
      // Too long to embed: the report names its blob.
      JValue named;
      std::string ignored;
      // Text that starts with '{' but does not parse is printed as it stands. The blob is read
      // with its length, so its bytes are not cut at a NUL.
      if (!merged.empty() && merged[0] == '{' && parse_json_value(merged.c_str(), &named, &ignored)) {
        size_t len = 0;
        const char *bytes = wikidb_read_blob(h, named["blob"].str.c_str(), &len);
        if (!bytes) return fail(std::string("cannot read the merged text: ") + wikidb_last_error());
        merged.assign(bytes, len);
      }
      write_out(merged);
      // Skipping the description line keeps --merge output to the merged texts alone.
      continue;
    }
    const std::string current = field(r, "current");
    // An empty "expected" means the save assumed the page was missing, and an empty "current"
    // means it is now deleted. For example, expected set and current empty gives "conflict: P was
    // changed since <short hash> and is now deleted".
    write_out("conflict: " + for_display(field(r, "page")) + " was changed since " +
              (field(r, "expected").empty() ? std::string("it was missing")
                                             : short_hash(field(r, "expected"))) +
              (current.empty() ? std::string(" and is now deleted") : " by " + short_hash(current)) +
              "\n");
  }
  return EXIT_CONFLICT;
}

// A sync's merge commit is made by git, which takes its identity from the
// environment before the wiki's configuration (where the library keeps its
// default): the author these commands default to credits the merge too.
void set_merge_identity(const Parsed &p) {
  std::string store;
  const char *author = author_for(p, &store);
  if (!author) return;
  // "A B <a@b>" (9 chars) has " <" at 3, so name = substr(0,3) = "A B" and mail = substr(5,
  // 9-3-3=3) = "a@b". Without a trailing "<...>", the whole string is the name and no mail is set.
  std::string who = author, name = who, mail;
  const size_t lt = who.find(" <");
  if (lt != std::string::npos && who.back() == '>') {
    name = who.substr(0, lt);
    mail = who.substr(lt + 2, who.size() - lt - 3);
  }
  // Only unset variables are filled, so an identity already in the environment wins.
  for (const char *var : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
    if (!getenv(var)) setenv_portable(var, name.c_str());
  for (const char *var : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
    if (!getenv(var) && !mail.empty()) setenv_portable(var, mail.c_str());
}

// sync --merged TITLE: the page's three-way merge as plain text.
int print_merged(const JValue &report, const std::string &title) {
  // The first conflict whose page matches the title is taken.
  for (const JValue &c : report["conflicts"].items) {
    // An attached file's conflict names its page too; it has no text.
    if (c["page"].str != title || c["file"].kind == JValue::STRING) continue;
    // A page missing on one side has no merged text, so both hashes are reported instead.
    if (c["merged_text"].kind != JValue::STRING)
      return fail(title + " has no merged text: it is missing on one side (ours " +
                  short_hash(c["ours"].str) + ", theirs " + short_hash(c["theirs"].str) + ")");
    write_out(c["merged_text"].str);
    // Printing the merge still returns EXIT_CONFLICT, the same status as the sync that reported
    // it.
    return EXIT_CONFLICT;
  }
  // A title not found among the conflicts fails, and the message includes the sync's state.
  return fail(title + " is not in conflict with the remote (the sync's state: " +
              report["state"].str + ")");
}

}  // namespace

int cmd_init(const Parsed &p) {
  // This is checked before the Wiki is opened, so the message tells whether .git existed
  // beforehand.
  bool existed = is_directory(p.root + "/.git");
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  write_out((existed ? "Reinitialized existing wiki in " : "Initialized empty wiki in ") +
            for_display(absolute_path(p.root)) + "\n");
  return EXIT_OK;
}

int cmd_save(const Parsed &p) {
  const std::string &title = p.args[0];
  // The source, "-" when none is given, is handed to read_input as it stands.
  std::string source = p.args.size() > 1 ? p.args[1] : "-";
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  std::string text, error;
  if (!read_input(source, &text, &error)) return fail(error);
  // The text later travels as a C string. For "ab\0cd" the message names offset 2 and no save is
  // made.
  size_t nul = text.find('\0');
  if (nul != std::string::npos)
    return fail("the text holds a NUL byte (at offset " + std::to_string(nul) +
                "); the library keeps a page text only up to its first NUL, so nothing was "
                "saved");
  const char *message = option_value(p, "message");
  const char *expected = option_value(p, "if");
  const bool merge = has_flag(p, "merge");
  std::string store;
  const char *author = author_for(p, &store);
  int rc;
  // --if or --merge selects the conditional save, with expected possibly null when only --merge is
  // given. Otherwise the plain save is used.
  if (expected || merge)
    rc = wikidb_save_page_if(w.h, title.c_str(), text.c_str(), author, message, expected,
                             merge ? WIKIDB_MERGE : 0);
  else
    rc = wikidb_save_page(w.h, title.c_str(), text.c_str(), author, message);
  // This is tested before the general check because WIKIDB_CONFLICT is itself a nonzero result.
  if (rc == WIKIDB_CONFLICT) return report_conflict(w.h, p, merge);
  if (rc != 0) return fail(wikidb_last_error());
  return report_commit(w.h, subject_of(message, "Update " + title), title + " unchanged");
}

int cmd_cat(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *text = wikidb_get_page(w.h, p.args[0].c_str());
  if (!text) return fail(wikidb_last_error());
  // The page is printed exactly, with no newline added.
  write_out(text, strlen(text));
  return EXIT_OK;
}

int cmd_rm(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *message = option_value(p, "message");
  std::string store;
  if (wikidb_delete_page(w.h, p.args[0].c_str(), author_for(p, &store), message) != 0)
    return fail(wikidb_last_error());
  // The nothing-to-commit case reads "no page TITLE".
  return report_commit(w.h, subject_of(message, "Delete " + p.args[0]), "no page " + p.args[0]);
}

int cmd_ls(const Parsed &p) {
  // By tag or as a folder's tree: the index answers.
  if (has_flag(p, "tree") || option_value(p, "tag") || option_value(p, "limit") || option_value(p, "after"))
    return cmd_ls_indexed(p);
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *json = wikidb_list_pages_json(w.h, arg_or_null(p, 0));
  // The library falls back to "[]" when git fails: that is no empty wiki.
  if (*wikidb_last_error()) return fail(wikidb_last_error());
  if (has_flag(p, "json")) return print_json(json), EXIT_OK;
  std::vector<Row> rows;
  if (!read_rows(json, &rows)) return EXIT_FAILED;
  // Each row's first field is printed, one per line. A row with no fields prints an empty line.
  for (const Row &r : rows) write_out(for_display(r.fields.empty() ? "" : r.fields[0].second) + "\n");
  return EXIT_OK;
}

int cmd_show(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *text = wikidb_get_revision(w.h, p.args[0].c_str(), p.args[1].c_str());
  if (!text) return fail(wikidb_last_error());
  write_out(text, strlen(text));
  return EXIT_OK;
}

// The page's last change: its newest commit against the one before it, or
// against git's empty tree when that commit created the page.
static bool last_change(wikidb_handle *h, const char *title, std::string *from, std::string *to) {
  JValue v;
  std::string error;
  // Asks for two entries: the newest commit and, when it exists, the one before it.
  const char *json = wikidb_history_page_json(h, title, nullptr, 2, nullptr, nullptr, nullptr, 0);
  if (!json) return fail(wikidb_last_error()), false;
  if (!parse_json_value(json, &v, &error))
    return fail("cannot read the library's report (" + error + ")"), false;
  const std::vector<JValue> &e = v["entries"].items;
  if (e.empty()) return fail("no commit has changed page " + std::string(title)), false;
  *to = e[0]["hash"].str;
  *from = e.size() > 1 ? e[1]["hash"].str : "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  return true;
}

int cmd_diff(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  // One argument: both revisions come from last_change. Two: from is given and to is HEAD. Three:
  // both are given.
  std::string from_rev = p.args.size() > 1 ? p.args[1] : "", to_rev = p.args.size() > 2 ? p.args[2] : "HEAD";
  if (p.args.size() == 1 && !last_change(w.h, p.args[0].c_str(), &from_rev, &to_rev))
    return EXIT_FAILED;
  const char *title = p.args[0].c_str(), *from = from_rev.c_str(), *to = to_rev.c_str();
  // The library hands back whatever git printed, its complaint about an
  // unknown commit included, and that complaint is worded in the user's
  // language. So: when the page can be read at both commits, git knows
  // them and its text is the diff; otherwise only a text shaped as git's
  // diffs are (empty, or starting "diff --git ") is one.
  const bool both_known = wikidb_get_revision(w.h, title, from) && wikidb_get_revision(w.h, title, to);
  const char *text = wikidb_get_diff(w.h, title, from, to);
  if (*wikidb_last_error()) return fail(wikidb_last_error());
  // When a revision is unknown, a text such as git's localized complaint fails as the error. An
  // empty text, or one starting "diff --git ", is printed.
  if (!both_known && *text && strncmp(text, "diff --git ", 11) != 0) return fail(text);
  // The diff is coloured only when colour_wanted says so.
  write_out(colour_wanted() ? coloured_diff(text) : std::string(text));
  return EXIT_OK;
}

int cmd_restore(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  std::string store;
  if (wikidb_rollback(w.h, p.args[0].c_str(), p.args[1].c_str(), author_for(p, &store)) != 0)
    return fail(wikidb_last_error());
  // The subject is always "Rollback P to R", since no message option is read here.
  return report_commit(w.h, "Rollback " + p.args[0] + " to " + p.args[1],
                       p.args[0] + " already holds its text of " + p.args[1]);
}

int cmd_mv(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  const char *message = option_value(p, "message");
  std::string store;
  // The flag is set only with --rewrite-links.
  const int flags = has_flag(p, "rewrite-links") ? WIKIDB_REWRITE_LINKS : 0;
  if (wikidb_rename_page_if(w.h, p.args[0].c_str(), p.args[1].c_str(), nullptr, flags,
                            author_for(p, &store), message) != 0)
    return fail(wikidb_last_error());
  return report_commit(w.h, subject_of(message, "Rename " + p.args[0] + " to " + p.args[1]), "");
}

int cmd_rev(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  // The revision is printed as a line. An empty one is what cmd_edit takes as a page that does not
  // exist yet.
  const char *rev = wikidb_page_revision(w.h, p.args[0].c_str());
  if (!rev) return fail(wikidb_last_error());
  write_out(std::string(rev) + "\n");
  return EXIT_OK;
}

int cmd_remote(const Parsed &p) {
  // Only "remote add NAME URL" is accepted. Anything else is a usage error raised before the wiki
  // is opened. --branch is null when absent.
  if (p.args[0] != "add" || p.args.size() != 3)
    return usage_error(p.command, "expected: remote add NAME URL");
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  if (wikidb_remote_set(w.h, p.args[1].c_str(), p.args[2].c_str(), option_value(p, "branch")) != 0)
    return fail(wikidb_last_error());
  return EXIT_OK;
}

// "wikidb sync --status": the sync state, per remote (or the one named).
static int print_sync_state(const Parsed &p, wikidb_handle *h) {
  const char *json = wikidb_sync_state_json(h);
  if (!json) return fail(wikidb_last_error());
  const char *only = arg_or_null(p, 0);
  // Under --json the whole report is printed; the remote-name filter applies only to the text
  // form.
  if (has_flag(p, "json")) return print_json(json), EXIT_OK;
  JValue state;
  std::string error;
  if (!parse_json_value(json, &state, &error) || state["remotes"].kind != JValue::ARRAY)
    return fail("cannot read the library's report (" + error + ")");
  for (const JValue &r : state["remotes"].items) {
    if (only && r["name"].str != only) continue;
    write_out(for_display(r["name"].str) + " (failures since the last success: " +
              r["failures_since_success"].str + ")\n");
    const JValue &ok = r["last_success"], &bad = r["last_failure"];
    // Missing success or failure records are null and are skipped.
    if (!ok.is_null())
      write_out("  last success: " + ok["date"].str + " at " + short_hash(ok["commit"].str) + "\n");
    if (!bad.is_null()) {
      std::string msg = bad["message"].str;
      // Only the first line of the failure message is shown.
      msg = msg.substr(0, msg.find('\n'));
      write_out("  last failure: " + bad["date"].str + " (code " + bad["code"].str + "): " +
                for_display(msg) + "\n");
    }
  }
  return EXIT_OK;
}

// The flag of a --policy value, 0 for an unknown one.
static int sync_policy_flag(const std::string &name) {
  if (name == "ours") return WIKIDB_SYNC_KEEP_OURS;
  if (name == "theirs") return WIKIDB_SYNC_TAKE_THEIRS;
  if (name == "both") return WIKIDB_SYNC_KEEP_BOTH;
  // cmd_sync reads 0 as an unknown name, so each flag listed here must be nonzero.
  return name == "reset" ? WIKIDB_SYNC_RESET : 0;
}

int cmd_sync(const Parsed &p) {
  // --status only reads the state and performs no sync.
  if (has_flag(p, "status")) {
    Wiki w(p);
    return w.h ? print_sync_state(p, w.h) : EXIT_FAILED;
  }
  const bool pull = has_flag(p, "pull-only"), push = has_flag(p, "push-only");
  // Contradictory options are rejected before the wiki is opened.
  if (pull && push) return usage_error(p.command, "--pull-only and --push-only exclude each other");
  int flags = (pull ? WIKIDB_SYNC_PULL_ONLY : 0) | (push ? WIKIDB_SYNC_PUSH_ONLY : 0) |
              (has_flag(p, "allow-unrelated") ? WIKIDB_SYNC_ALLOW_UNRELATED : 0);
  const char *policy = option_value(p, "policy");
  if (policy) {
    const int bits = sync_policy_flag(policy);
    if (!bits) return usage_error(p.command, "--policy takes ours, theirs, both or reset");
    flags |= bits;
  }
  const char *merged = option_value(p, "merged");
  if (merged && has_flag(p, "json")) return usage_error(p.command, "--merged and --json exclude each other");
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  // This must run before wikidb_sync so that git finds the variables when it makes the merge
  // commit.
  set_merge_identity(p);
  int rc = wikidb_sync(w.h, arg_or_null(p, 0), flags);
  // Taken before the report is read: reading it empties the error slot.
  const std::string error = rc == -1 ? wikidb_last_error() : "";
  const char *json = wikidb_sync_report(w.h);
  // A refused push has its report too: --json prints it beside the message.
  if (rc == -1 && json && has_flag(p, "json")) print_json(json);
  // rc -1 is a failure, and the error saved above is the one reported.
  if (rc == -1) return fail(error);
  if (has_flag(p, "json")) return print_json(json), rc == WIKIDB_CONFLICT ? EXIT_CONFLICT : EXIT_OK;
  JValue report;
  std::string why;
  if (!parse_json_value(json, &report, &why) || report.kind != JValue::OBJECT ||
      report["state"].kind != JValue::STRING)
    return fail("cannot read the library's report (" + why + ")");
  // --merged prints just that page's merge text and skips the summary.
  if (merged) return print_merged(report, merged);
  std::string line = report["state"].str;
  // Underscores become spaces, so a state made of joined words prints as separate words.
  for (char &c : line)
    if (c == '_') c = ' ';
  write_out(line + " (ahead " + report["ahead"].str + ", behind " + report["behind"].str + ")\n");
  // The flag is checked through its text form.
  if (report["rewritten"].str == "true")
    write_out("note: the remote's branch was rewritten (force-pushed) since the last sync\n");
  for (const JValue &page : report["pages_changed"].items)
    write_out("changed: " + for_display(page.str) + "\n");
  for (const JValue &f : report["files_changed"].items)
    write_out("changed file: " + for_display(f["page"].str) + " / " + for_display(f["name"].str) + "\n");
  for (const JValue &c : report["conflicts"].items) {
    // A conflict on an attached file shows "page / file".
    const std::string what = for_display(c["page"].str) +
                             (c["file"].kind == JValue::STRING ? " / " + for_display(c["file"].str) : "");
    const std::string settled =
        c["settled"].kind == JValue::STRING ? ", settled: " + c["settled"].str : "";
    write_out("conflict: " + what + " (ours " + short_hash(c["ours"].str) + ", theirs " +
              short_hash(c["theirs"].str) + settled + ")\n");
  }
  // The backup line appears only when the report carries backup_ref as a string.
  if (report["backup_ref"].kind == JValue::STRING)
    write_out("backup of the old tip: " + for_display(report["backup_ref"].str) + "\n");
  return rc == WIKIDB_CONFLICT ? EXIT_CONFLICT : EXIT_OK;
}

int cmd_resolve(const Parsed &p) {
  const std::string &title = p.args[0];
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  std::string text, error;
  if (!read_input(p.args.size() > 1 ? p.args[1] : "-", &text, &error)) return fail(error);
  // A NUL is rejected here too, though without its offset.
  if (text.find('\0') != std::string::npos) return fail("the text holds a NUL byte; nothing was saved");
  const char *message = option_value(p, "message");
  std::string store;
  // --remote is null when absent.
  int rc = wikidb_sync_resolve(w.h, option_value(p, "remote"), title.c_str(), text.c_str(),
                               author_for(p, &store), message);
  // A conflict is reported as text or JSON, never as merged text.
  if (rc == WIKIDB_CONFLICT) return report_conflict(w.h, p, false);
  if (rc != 0) return fail(wikidb_last_error());
  return report_commit(w.h, subject_of(message, "Update " + title), title + " unchanged");
}

int cmd_version(const Parsed &) {
  write_out(std::string("wikidb version ") + wikidb_version() + "\n");
  return EXIT_OK;
}

int cmd_help(const Parsed &p) {
  if (p.args.empty()) {
    print_full_help(stdout);
    return EXIT_OK;
  }
  const CommandSpec *cmd = find_command(p.args[0]);
  // An unknown name is a usage error, not a help page.
  if (!cmd) return usage_error(p.command, "'" + p.args[0] + "' is not a wikidb command");
  print_command_help(stdout, *cmd);
  return EXIT_OK;
}
