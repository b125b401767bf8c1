/*
 * Holds the command-line tool's table of commands and the lookup from a typed command name to its
 * entry. commands() builds one static vector of CommandSpec on first use; each entry pairs a name
 * with its usage line, one-line summary, long help, option specs, two operand counts, a flag and
 * the handler function. Option specs shared by several commands live in an unnamed namespace, so
 * each reads alike wherever it appears. find_command turns a deprecated alias into its current
 * name before searching the table, and deprecation_note gives the text to show when such an alias
 * was typed.
 */
#include "cli.h"
#include "commands.h"

namespace {

// Shared by save, edit, mv, rm, attach, restore and resolve as -a/--author with a value. The help
// text states the fallback order: the option, then $WIKIDB_AUTHOR, then git's identity for the
// repository, then "Wiki User". A bare name such as "Bot" is given a placeholder mail address,
// while "Name <mail>" is kept as given.
const OptionSpec s_author = {'a', "author", "AUTHOR",
                             "commit author: \"Name <mail>\" is used as given, a bare name gets "
                             "a placeholder mail address (default: $WIKIDB_AUTHOR, else the "
                             "identity git would use here, else \"Wiki User\")"};
// A long-only option: the '\0' short letter gives it no one-letter form, and the null value name
// marks it as taking no value, as the usage lines' bare "[--json]" show. It is reused by files,
// links, backlinks, wanted, orphans, search, log, recent, grep, deleted, blame, sync and ls. save
// defines its own --json because there it only changes what a conflict prints.
const OptionSpec s_json = {'\0', "json", nullptr,
                           "print the library's JSON text unchanged, then a newline"};
// -n/--limit for the paged listings ls, wanted, orphans, search, log and recent, all with default
// 50. grep keeps a separate -n spec because its default is 100 hits, not 50 entries. In recent, N
// counts commits, so one commit that changed two pages still uses only one of the 50.
const OptionSpec s_limit = {'n', "limit", "N", "at most N entries (default 50), N at least 1"};
// Continues from the cursor that the previous page printed in its last line, "(more: ... --after
// CURSOR)". It is taken alongside s_limit by the same paged commands, and log's help promises that
// the next page stays right while new commits arrive.
const OptionSpec s_after = {'\0', "after", "CURSOR",
                            "the page after the one that printed this cursor (\"(more: ...)\")"};
// Shares the long name "author" with s_author but filters rather than naming a commit's author,
// and has no -a form. Only log and recent take it, and neither takes s_author, so no command
// offers both meanings of --author. The match is a case-blind substring of "Name <mail>": TEXT
// "example.org" picks every commit whose mail holds it.
const OptionSpec s_by = {'\0', "author", "TEXT",
                         "only commits whose author \"Name <mail>\" holds TEXT, in any letter case"};
// Used by log and recent. log's --until refers to this form rather than repeating it. The accepted
// shapes are a calendar date with optional time and zone, or @ followed by seconds; a value with
// no zone is read as UTC.
const OptionSpec s_since = {'\0', "since", "DATE",
                            "only commits from DATE on: YYYY-MM-DD[ HH:MM[:SS]][ ZONE] or @SECONDS, "
                            "UTC unless a zone is given"};

}  // namespace

// Returns the same vector on every call: the function-local static is built once, on the first
// call, and C++ makes that first initialisation safe when threads race. The vector never changes
// or moves afterwards, so pointers into it, such as those find_command returns, stay valid until
// the program ends.
const std::vector<CommandSpec> &commands() {
  // Each entry reads: name, the usage text after the command name, the one-line summary, the long
  // help (lines joined with '\n', the last without one), the options, two operand counts, a flag
  // and the handler. The counts follow the usage line: save's "TITLE ... [FILE|-]" gives 1 and 2,
  // search and grep allow 1 to 1000 words, and remote's "add NAME URL" gives 3 and 3 because "add"
  // is itself an operand. The flag is false for init, version and help and true for every other
  // entry.
  static const std::vector<CommandSpec> s_commands = {
      {"init", "", "create a wiki at ROOT, or bring an existing one up to date",
       "Creates ROOT, ROOT/pages and ROOT/meta when missing and makes ROOT a git\n"
       "repository when it is not one. The library writes its five repository\n"
       "settings (user.name, user.email, commit.gpgsign, core.autocrlf,\n"
       "core.quotepath) at every open, so init is safe to repeat. Every other\n"
       "command that reads or changes pages needs a wiki made this way.",
       {}, 0, 0, false, cmd_init},
      {"save", "TITLE [-a AUTHOR] [-m MESSAGE] [--if REV [--merge] [--json]] [FILE|-]",
       "write a page from a file or standard input and commit it",
       "Reads the page text from FILE, or from standard input when FILE is \"-\" or\n"
       "missing, byte for byte (no newline is added or translated), writes it to\n"
       "ROOT/pages/TITLE.wiki and commits it. A '/' in TITLE places the page in a\n"
       "subdirectory. Prints \"[HASH] SUBJECT\" for the new commit; saving the text\n"
       "the page already holds commits nothing and says so.\n"
       "With --if REV the page is saved only if its revision (\"wikidb rev TITLE\")\n"
       "is still REV; --if '' saves only a page that does not exist. Otherwise\n"
       "nothing is written, a line per conflict is printed (the library's report\n"
       "with --json) and the status is 3. --merge also merges edits that do not\n"
       "overlap the page's changes since REV and commits them; when they overlap,\n"
       "it prints the merged text with conflict markers instead, status 3.\n"
       "The library takes a page text only up to its first NUL byte, so a text\n"
       "holding a NUL byte is refused instead of being saved cut short.",
       {s_author, {'m', "message", "MESSAGE", "commit message (default \"Update TITLE\")"},
        {'\0', "if", "REV", "save only if the page's revision is still REV ('' : page absent)"},
        {'\0', "merge", nullptr, "merge non-overlapping edits made since REV and commit"},
        {'\0', "json", nullptr, "on conflict, print the library's conflict report"}},
       1, 2, true, cmd_save},
      {"edit", "TITLE [-a AUTHOR] [-m MESSAGE]", "edit a page in your editor and commit it",
       "Opens the page's text (empty for a new page) in $VISUAL, else $EDITOR,\n"
       "else vi, and saves what the editor leaves only on top of the revision the\n"
       "edit started from. When someone changed the page meanwhile, edits that do\n"
       "not overlap are merged and committed; overlapping ones come back into the\n"
       "editor with conflict markers to settle. Leaving the text unchanged saves\n"
       "nothing; a text that still holds conflict markers, or an editor that\n"
       "fails, saves nothing and keeps the text in a temporary file.",
       {s_author, {'m', "message", "MESSAGE", "commit message (default \"Update TITLE\")"}},
       1, 1, true, cmd_edit},
      {"mv", "FROM TO [--rewrite-links] [-a AUTHOR] [-m MESSAGE]", "rename a page, keeping its text and history",
       "Moves page FROM to TO in one commit, which records both names in a\n"
       "\"Wikidb-Rename:\" trailer line, with its attached files. Refused when TO\n"
       "exists or FROM does not, or when TO already has a file of a name FROM has.\n"
       "With --rewrite-links the same commit makes every link to FROM name TO and\n"
       "records a redirect from FROM (meta/redirects/FROM.wiki).",
       {s_author, {'m', "message", "MESSAGE", "commit message (default \"Rename FROM to TO\")"},
        {'\0', "rewrite-links", nullptr, "make the wiki's links to FROM name TO"}},
       2, 2, true, cmd_mv},
      {"rev", "TITLE", "print a page's revision: the last commit that changed it",
       "Prints the full hash of the last commit that changed the page, or an empty\n"
       "line when the page does not exist, the token \"save --if\" takes:\n"
       "  wikidb save --if \"$(wikidb rev Home)\" Home edited.txt",
       {}, 1, 1, true, cmd_rev},
      {"cat", "TITLE", "print the current text of a page",
       "Prints the text of ROOT/pages/TITLE.wiki unchanged, committed or not, and\n"
       "adds nothing. The library hands texts over up to their first NUL byte, so\n"
       "a page file holding one prints up to it.",
       {}, 1, 1, true, cmd_cat},
      {"rm", "TITLE [-a AUTHOR] [-m MESSAGE]", "delete a page and commit the removal",
       "Removes ROOT/pages/TITLE.wiki and its attached files and commits the\n"
       "removal. Its history stays:\n"
       "\"wikidb log TITLE\" and \"wikidb show\" still reach the old texts. Removing a\n"
       "page that does not exist commits nothing and says so.",
       {s_author, {'m', "message", "MESSAGE", "commit message (default \"Delete TITLE\")"}},
       1, 1, true, cmd_rm},
      {"attach", "TITLE FILE [--name NAME] [-a AUTHOR] [-m MESSAGE]",
       "attach a file to a page and commit it",
       "Stores FILE's bytes unchanged as the page's file NAME (default: FILE's last\n"
       "path component) at files/TITLE.wiki/NAME in the repository, replacing a\n"
       "file of that name, and commits it. The file is streamed, never read whole\n"
       "into memory. Names must be valid on every system: no '/', '\\', ':', control\n"
       "characters, final dot or blank, device names or \".git\" prefix, at most 255\n"
       "bytes. Files over the library's size limit (100 MiB) are refused.",
       {{'\0', "name", "NAME", "the file's name in the page (default: FILE's name)"},
        s_author, {'m', "message", "MESSAGE", "commit message (default \"Attach TITLE: NAME\")"}},
       2, 2, true, cmd_attach},
      {"files", "TITLE [--json]", "list a page's attached files",
       "One file per line: its size in bytes, the short hash of the last commit\n"
       "that changed it, and its name.",
       {s_json}, 1, 1, true, cmd_files},
      {"get", "TITLE NAME [REV] [-o PATH]", "print or save a page's attached file",
       "Writes the bytes of the page's file NAME, as of commit REV (default: the\n"
       "latest), to standard output unchanged, or to PATH with -o (streamed, never\n"
       "held in memory; PATH is replaced). Serve files as downloads: SVG and HTML\n"
       "files can carry scripts.",
       {{'o', "output", "PATH", "write the file to PATH instead of standard output"}},
       2, 3, true, cmd_get},
      {"ls", "[PREFIX] [--tag TAG] [-n N] [--after CURSOR] [--json] | --tree [FOLDER]",
       "list the pages, or those whose names start with PREFIX",
       "One page name per line, in git's order, including pages saved but not yet\n"
       "committed. Names use '/' between directories and carry neither \"pages/\"\n"
       "nor \".wiki\". PREFIX is compared byte for byte, case-sensitively.\n"
       "With --tag, --tree, -n or --after the index answers, in title order and a\n"
       "page at a time: --tag only pages whose front matter has TAG, --tree the\n"
       "pages directly in FOLDER (default: the top) and its sub-folders (\"NAME/\").",
       {s_json, {'\0', "tag", "TAG", "only pages whose front matter lists TAG among its tags"},
        {'\0', "tree", nullptr, "list FOLDER's pages and sub-folders"}, s_limit, s_after},
       0, 1, true, cmd_ls},
      {"links", "TITLE [--json]", "list the titles a page links to",
       "One title per line, each once: \"(missing)\" after a title that leads to\n"
       "no page, \"-> PAGE\" after one that leads to another page through a\n"
       "redirect or an alias.",
       {s_json}, 1, 1, true, cmd_links},
      {"backlinks", "TITLE [--json]", "list the pages that link to a title",
       "One page per line: the pages that link to TITLE or to a title leading to it.",
       {s_json}, 1, 1, true, cmd_backlinks},
      {"wanted", "[-n N] [--after CURSOR] [--json]", "list titles linked to that lead to no page",
       "One title per line with the count of pages linking to it, by title.",
       {s_limit, s_after, s_json}, 0, 0, true, cmd_wanted},
      {"orphans", "[-n N] [--after CURSOR] [--json]", "list the pages no other page links to",
       "One page per line, by title.", {s_limit, s_after, s_json}, 0, 0, true, cmd_orphans},
      {"search", "WORD... [-n N] [--after CURSOR] [--json]", "find pages by words, best first",
       "One page per line with a few words around the match: pages whose title\n"
       "holds every word first, then by rank. Letter case and accents are\n"
       "ignored. \"wikidb grep\" is the line search. The status is 1 when nothing\n"
       "matches.",
       {s_limit, s_after, s_json}, 1, 1000, true, cmd_search},
      {"log", "[TITLE] [-n N] [--after CURSOR] [--author TEXT] [--since DATE] [--until DATE] [--json]",
       "list the commits of a page, or of the whole wiki, a page at a time",
       "One line per commit, newest first: the short hash, the author date, the\n"
       "author's name, for a page its size in bytes in that commit (0 where the\n"
       "page did not exist), and the subject; for the whole wiki the pages the\n"
       "commit changed, each with A (added), M (modified), D (deleted) or R\n"
       "(renamed, with its old name). At most N commits are shown; when there are\n"
       "more, a last line \"(more: wikidb log ... --after CURSOR)\" gives the command\n"
       "for the next ones, which stays right while new commits arrive. A page's\n"
       "history follows its renames made by the library (--no-follow stops at the\n"
       "newest). The whole wiki's log also names attached files a commit changed\n"
       "(\"A PAGE: NAME\"); a page's log does with --files, which also lists the\n"
       "commits that changed only its files. The hashes are what show, diff, blame\n"
       "and restore take.",
       {s_limit, s_after, s_by, s_since,
        {'\0', "until", "DATE", "only commits up to DATE (the form of --since)"},
        {'\0', "follow", nullptr, "follow the page across recorded renames (the default)"},
        {'\0', "no-follow", nullptr, "stop at the page's newest rename"},
        {'\0', "files", nullptr, "a page's log with the changes of its attached files"},
        s_json},
       0, 1, true, cmd_log},
      {"show", "TITLE COMMIT", "print a page as it was at a commit",
       "Prints the page's text at COMMIT unchanged. Fails when git does not know\n"
       "COMMIT or the page did not exist in it.",
       {}, 2, 2, true, cmd_show},
      {"diff", "TITLE [FROM [TO]]", "show how a page changed between two commits",
       "Prints git's unified diff of the page from commit FROM to commit TO\n"
       "(default: the latest commit), and nothing when the page was the same in\n"
       "both, or in neither. With TITLE alone, shows the page's last change.\n"
       "Fails when git does not know one of the commits. On a terminal the diff\n"
       "is coloured (never with NO_COLOR set) and long output goes through the\n"
       "pager.",
       {}, 1, 3, true, cmd_diff},
      {"restore", "TITLE COMMIT [-a AUTHOR]", "restore a page's text as of a commit, as a new commit",
       "Writes the text the page had at COMMIT back into the page and commits it\n"
       "with the message \"Rollback TITLE to COMMIT\", which cannot be chosen.\n"
       "Nothing is undone or removed: the commits after COMMIT stay in the\n"
       "history, and no other page changes. (git's own \"revert\" is different: it\n"
       "undoes the changes of one commit.) Restoring the text the page already\n"
       "holds commits nothing and says so. \"wikidb revert\" is an older,\n"
       "deprecated name for this command.",
       {s_author}, 2, 2, true, cmd_restore},
      {"recent", "[-n N] [--after CURSOR] [--author TEXT] [--since DATE] [--json]",
       "list the page changes of the latest commits, a page at a time",
       "One line per changed page, newest commit first: the short hash, the author\n"
       "date, the author's name, the kind of change (added, modified, deleted,\n"
       "renamed), the page (a renamed page with its old name) and the subject. N\n"
       "counts commits, not lines (default 50): a commit that changed two pages\n"
       "gives two lines. When there are more, a last line \"(more: wikidb recent\n"
       "--after CURSOR)\" gives the command for the next ones.",
       {s_limit, s_after, s_by, s_since, s_json}, 0, 0, true, cmd_recent},
      {"grep", "WORD... [-w] [--titles] [-E] [--case-sensitive] [-n N] [--json]",
       "find the pages holding every word",
       "Prints \"PAGE:LINE:COLUMN: TEXT\" for each line of a page that holds any of\n"
       "the words, on pages that hold all of them (in any order, on any lines).\n"
       "Words are literal texts and letter case is ignored (-i), also for accented\n"
       "Latin, Greek and Cyrillic letters. With --titles, pages whose names hold\n"
       "every word come first as \"PAGE (title)\". At most N hits (default 100); a\n"
       "last line says when there are more. The status is 1 when nothing matches,\n"
       "as for grep(1).",
       {{'i', "ignore-case", nullptr, "ignore letter case (the default)"},
        {'\0', "case-sensitive", nullptr, "match letter case exactly"},
        {'w', "word-regexp", nullptr, "match whole words only"},
        {'\0', "titles", nullptr, "search the page names too"},
        {'E', "extended-regexp", nullptr, "the words are extended regular expressions"},
        {'n', "limit", "N", "at most N hits (default 100), N at least 1"}, s_json},
       1, 1000, true, cmd_grep},
      {"deleted", "[--json]", "list the pages that were deleted and are gone",
       "One line per page that some commit removed and that does not exist now,\n"
       "most recently removed first: the page, the commit that removed it, its\n"
       "date, and the restore command that brings back its last text.",
       {s_json}, 0, 0, true, cmd_deleted},
      {"blame", "TITLE [REV] [--json]", "show who last changed each line of a page",
       "One line per line of the page at REV (default: the latest commit): the\n"
       "short hash, author and date of the commit that last changed it, the line\n"
       "number and the text. Lines kept across a rename made by the library are\n"
       "traced to their commits under the old name.",
       {s_json}, 1, 2, true, cmd_blame},
      {"remote", "add NAME URL [--branch BRANCH]", "name a remote repository to sync with",
       "Stores URL (a URL or path git reaches, or the name of a remote of the\n"
       "repository's git configuration) as the wiki's remote NAME, syncing BRANCH\n"
       "(default: the wiki's own branch).",
       {{'\0', "branch", "BRANCH", "the remote's branch"}}, 3, 3, true, cmd_remote},
      {"sync", "[--pull-only|--push-only] [--allow-unrelated] [--policy ours|theirs|both|reset] [--json|--merged TITLE|--status] [REMOTE]",
       "fetch, integrate and push the wiki's changes with a remote",
       "Fetches REMOTE (default \"origin\"), brings its changes in (a fast-forward,\n"
       "or a merge made in git's objects: the work tree never holds a merge in\n"
       "progress) and pushes the result. Prints the outcome, the pages changed and\n"
       "each conflicting page; on conflict nothing changes and the status is 3:\n"
       "save the resolved page with \"wikidb resolve\" and sync again.\n"
       "--merged TITLE prints only that page's three-way merge with conflict\n"
       "markers, as plain text to edit and resolve (status 3 while it conflicts).\n"
       "Merge commits are credited to the default author (see --author of save).\n"
       "--status syncs nothing: it shows each remote's (or REMOTE's) last success,\n"
       "last failure and the failures since, as kept in the wiki across runs.\n"
       "--policy settles conflicts instead of stopping at them: ours keeps this\n"
       "wiki's side, theirs the remote's, both writes git's merge with conflict\n"
       "markers into each page (an attached file keeps ours), reset takes the\n"
       "remote's branch and keeps the wiki's old tip on the backup ref it prints.\n"
       "Settled conflicts are listed, with the policy that settled them.",
       {{'\0', "pull-only", nullptr, "integrate the remote's changes, push nothing"},
        {'\0', "status", nullptr, "show the last success and failure of each remote"},
        {'\0', "merged", "TITLE", "print the merged text of the conflicting page TITLE"},
        {'\0', "push-only", nullptr, "push, and fail when the remote has changes"},
        {'\0', "allow-unrelated", nullptr, "merge a remote history with no common commit"},
        {'\0', "policy", "POLICY", "settle conflicts: ours, theirs, both or reset"},
        s_json},
       0, 1, true, cmd_sync},
      {"resolve", "TITLE [-a AUTHOR] [-m MESSAGE] [--remote NAME] [FILE|-]",
       "save the resolved text of a page a sync reported in conflict",
       "Saves the text (from FILE or standard input) on top of the page as the\n"
       "sync's report found it here, and marks the conflict resolved: the next\n"
       "\"wikidb sync\" merges it. Status 3 when the page changed here since.",
       {s_author, {'m', "message", "MESSAGE", "commit message (default \"Update TITLE\")"},
        {'\0', "remote", "NAME", "the remote of the sync (default \"origin\")"}},
       1, 2, true, cmd_resolve},
      {"version", "", "print the library's version", "", {}, 0, 0, false, cmd_version},
      {"help", "[COMMAND]", "show this help, or one command's",
       "Without COMMAND, describes every command; \"wikidb help COMMAND\" is the same\n"
       "as \"wikidb COMMAND --help\".",
       {}, 0, 1, false, cmd_help},
  };
  // Returns a reference to the static rather than a copy, so callers that walk the table, as
  // find_command does on every lookup, copy nothing.
  return s_commands;
}

namespace {

// Names kept working after a command was renamed, with what to say on use.
struct Alias {
  // name is what the user types, command is the name of the current table entry it stands for, and
  // note is the message deprecation_note hands back for it. command must equal an entry's name
  // exactly, or find_command returns null for the alias.
  const char *name, *command, *note;
};
// The only alias maps "revert" to restore. Its note warns that the command restores a text rather
// than undoing one commit as git revert does. restore's own long help says the same in a separate
// string.
const Alias s_aliases[] = {
    {"revert", "restore",
     "\"wikidb revert\" is deprecated, use \"wikidb restore\": it restores the page's "
     "text as of COMMIT, which is not what git revert does"},
};

}  // namespace

// Looks a typed name up in two steps: first the alias table may swap it for the current name, then
// the command table is scanned in order for an exact, case-sensitive match. For "revert", wanted
// becomes "restore" and the restore entry comes back; this is the same pointer "restore" itself
// gives, so a caller that wants to warn must also ask deprecation_note. An unknown or empty name
// gives nullptr.
const CommandSpec *find_command(const std::string &name) {
  std::string wanted = name;
  // The loop checks every alias without stopping, so if two aliases shared a name the later one
  // would win, and an alias named like a real command would hide that command.
  for (const Alias &a : s_aliases)
    if (name == a.name) wanted = a.command;
  // A linear scan of the 29 entries that returns the first entry with the wanted name, so a
  // duplicate name would leave the later entry unreachable.
  for (const auto &c : commands())
    if (wanted == c.name) return &c;
  // Reached only when neither the typed name nor its alias target names an entry in the table.
  return nullptr;
}

// Gives the warning text for a name typed through an alias, such as the revert note, and nullptr
// for current command names and unknown names alike, so a caller can print it whenever it is
// non-null. It compares the typed name rather than find_command's result, and stops at the first
// matching alias.
const char *deprecation_note(const std::string &name) {
  for (const Alias &a : s_aliases)
    if (name == a.name) return a.note;
  // Current names, including "restore" itself, carry no note.
  return nullptr;
}
