// wikidb edit TITLE: the page in the user's editor, saved only on top of
// the revision the edit started from; a change made meanwhile comes back
// into the editor merged with the user's, as git brings a conflict back.
#include <string.h>

#include "commands.h"
#include "habits.h"
#include "platform.h"
#include "report.h"
#include "table.h"

namespace {

// "Notes/My Page" becomes "Notes_My_Page.wiki", so the title yields a single file name.
std::string file_name_for(const std::string &title) {
  std::string name;
  for (char c : title) name += (c == '/' || c == '\\' || c == ' ') ? '_' : c;
  return name + ".wiki";
}

// "<<<<<<< " and ">>>>>>> " count only at the start of a line, while "=======" counts only as a
// whole line of its own. Only the first occurrence of each marker is examined.
bool has_conflict_markers(const std::string &text) {
  for (const char *marker : {"<<<<<<< ", "\n=======\n", ">>>>>>> "}) {
    const size_t at = text.find(marker);
    const bool line_start = at == 0 || (at != std::string::npos && text[at - 1] == '\n');
    if (at != std::string::npos && (marker[0] == '\n' || line_start)) return true;
  }
  return false;
}

// expected is the revision the next save must match, empty for a missing page. text is what the
// file held when it was written, and file is that temporary path.
struct Session {
  wikidb_handle *h;
  std::string title, file, expected, text;
  const char *author, *message;
};

// The conflict of a save: the merged text (or, for a page deleted
// meanwhile, the user's own) goes back into the file; false when the
// report cannot be read.
bool take_conflict(Session *s, const std::string &edited) {
  std::vector<Row> rows;
  std::string error;
  if (!parse_conflicts(wikidb_conflict_json(s->h), &rows, &error) || rows.empty()) {
    fail("cannot read the library's conflict report (" + error + ")");
    return false;
  }
  const Row &r = rows[0];
  // The next attempt expects the revision that won. An empty value means the page was deleted
  // meanwhile.
  s->expected = field(r, "current");
  s->text = has_field(r, "merged_text") ? field(r, "merged_text") : edited;
  std::string write_error;
  // The old file is removed and the new text is written to a fresh one whose path replaces it.
  remove_file(s->file);
  s->file = write_temp_file(file_name_for(s->title), s->text, &write_error);
  if (s->file.empty()) {
    fail(write_error);
    return false;
  }
  fprintf(stderr, "wikidb: %s was %s meanwhile; %s\n", for_display(s->title).c_str(),
          s->expected.empty() ? "deleted" : ("changed by " + short_hash(s->expected)).c_str(),
          s->expected.empty() ? "your text comes back to save it again"
                              : "both changes come back merged: settle the marked lines and save");
  return true;
}

int keep_and_fail(const Session &s, const std::string &why) {
  return fail(why + "; your text is kept in " + s.file);
}

int edit_rounds(Session *s) {
  // Each round runs the editor on the file, then either saves, stops with the file kept, or
  // rewrites it after a conflict and loops.
  for (bool first = true;; first = false) {
    const int rc = run_user_command(editor_command(), s->file);
    if (rc != 0)
      return keep_and_fail(*s, "the editor (" + editor_command() + ") exited with status " +
                                   std::to_string(rc) + ", so nothing was saved");
    std::string edited, error;
    if (!read_input(s->file, &edited, &error)) return fail(error);
    // Only the first round treats identical text as nothing to do. After a conflict, unchanged
    // text, such as the user's own for a deleted page, is meant to be saved.
    if (first && edited == s->text) {
      remove_file(s->file);
      write_out("nothing to save (" + for_display(s->title) + " unchanged)\n");
      return EXIT_OK;
    }
    if (edited.find('\0') != std::string::npos)
      return keep_and_fail(*s, "the text holds a NUL byte, so nothing was saved");
    // The hint names the expected revision so a manual save keeps the same condition.
    if (has_conflict_markers(edited))
      return keep_and_fail(*s, "conflict markers remain, so nothing was saved (save it with "
                               "\"wikidb save --if " + s->expected + " " + s->title + " FILE\")");
    // Every save is conditional on expected and asks the library to merge.
    const int saved = wikidb_save_page_if(s->h, s->title.c_str(), edited.c_str(), s->author,
                                          s->message, s->expected.c_str(), WIKIDB_MERGE);
    if (saved == 0) {
      remove_file(s->file);
      const std::string commit = wikidb_last_commit(s->h);
      // This uses the same first-line rule as subject_of, with the default "Update TITLE".
      const std::string subject = s->message ? std::string(s->message).substr(0, std::string(s->message).find('\n'))
                                             : "Update " + s->title;
      write_out(commit.empty() ? "nothing to commit (" + for_display(s->title) + " unchanged)\n"
                               : "[" + short_hash(commit) + "] " + for_display(subject) + "\n");
      return EXIT_OK;
    }
    if (saved != WIKIDB_CONFLICT) return keep_and_fail(*s, wikidb_last_error());
    // On a conflict the file now holds the merged text and the loop opens the editor again.
    if (!take_conflict(s, edited)) return EXIT_FAILED;
  }
}

}  // namespace

int cmd_edit(const Parsed &p) {
  Wiki w(p);
  if (!w.h) return EXIT_FAILED;
  // The order follows the fields: handle, title, file, expected, text, author (filled below),
  // message.
  Session s = {w.h, p.args[0], "", "", "", nullptr, option_value(p, "message")};
  const char *rev = wikidb_page_revision(w.h, s.title.c_str());
  if (!rev) return fail(wikidb_last_error());
  s.expected = rev;
  // An empty revision means the page does not exist, so editing starts from empty text.
  if (!s.expected.empty()) {
    const char *text = wikidb_get_page(w.h, s.title.c_str());
    if (!text) return fail(wikidb_last_error());
    s.text = text;
  }
  std::string store, error;
  s.author = author_for(p, &store);
  s.file = write_temp_file(file_name_for(s.title), s.text, &error);
  if (s.file.empty()) return fail(error);
  return edit_rounds(&s);
}
