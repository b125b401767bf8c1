// git's everyday habits in the wikidb program: the author git itself would
// name, a pager for long output, colour for diffs on a terminal, and the
// editor.
#pragma once

#include <string>

#include "cli.h"

// The author for a change: -a/--author when given, else WIKIDB_AUTHOR, else
// git's own identity (GIT_AUTHOR_NAME/EMAIL, then author.* and user.* of the
// configuration git reads in the wiki, then EMAIL), else null for the
// library's default. *store keeps the text the result points into.
const char *author_for(const Parsed &p, std::string *store);

// Sends the rest of standard output through $WIKIDB_PAGER, $PAGER or
// "less -FRX" (which quits at once when the text fits a screen), when
// standard output is a terminal; "cat" or "" turn it off.
void page_output();
void end_paging();

// Whether diffs are coloured: standard output was a terminal when the
// program started, NO_COLOR is unset or empty, and TERM is not "dumb".
bool colour_wanted();
// A unified diff with git's default colours: headers bold, hunk lines cyan,
// removed lines red, added lines green.
std::string coloured_diff(const std::string &diff);

// The user's editor command: $VISUAL, then $EDITOR, then "vi".
std::string editor_command();
