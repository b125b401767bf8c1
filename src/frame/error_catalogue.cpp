/*
 * Maps each message format the library passes to set_error onto the WIKIDB_ERR_* code a host
 * receives, matched by the format's own text and never by the formatted message. The grouping
 * comments in the table are for reading only and the code column decides. For example, "Invalid
 * regular expression: %s" sits among the bounds yet gives WIKIDB_ERR_INVALID, and "The remote
 * refused the push of %s (%s)%s" sits among file-system failures yet gives
 * WIKIDB_ERR_REMOTE_REFUSED. error_catalogue hands the table out as it is, while
 * error_catalogue_code is the lookup set_error makes after formatting its message.
 */
#include "frame/error_catalogue.h"

#include <string.h>

#include "wikidb.h"

// One line per format string passed to set_error anywhere in src/, matched
// by its exact text. The header lists the same pairs for hosts; a test
// keeps the sources, this table and the header in step. A new message is
// added here and there, with the code a host would act on.
static const error_entry s_catalogue[] = {
    // The caller's arguments, or calls made in the wrong order.
    {"Invalid handle", WIKIDB_ERR_INVALID},
    {"Invalid wiki_root parameter", WIKIDB_ERR_INVALID},
    {"Invalid title", WIKIDB_ERR_INVALID},
    {"Invalid author", WIKIDB_ERR_INVALID},
    {"Invalid flags", WIKIDB_ERR_INVALID},
    {"Invalid expected revision", WIKIDB_ERR_INVALID},
    {"Invalid cursor", WIKIDB_ERR_INVALID},
    {"Invalid author filter", WIKIDB_ERR_INVALID},
    {"Invalid date: %s", WIKIDB_ERR_INVALID},
    {"Invalid search limits", WIKIDB_ERR_INVALID},
    {"Invalid date", WIKIDB_ERR_INVALID},
    {"Invalid setting", WIKIDB_ERR_INVALID},
    {"Invalid remote name", WIKIDB_ERR_INVALID},
    {"Invalid remote URL: %s", WIKIDB_ERR_INVALID},
    {"Invalid remote branch: %s", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_get_page", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_delete_page", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_get_revision", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_get_diff", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_rollback", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_blame_json", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_read_blob", WIKIDB_ERR_INVALID},
    {"Invalid parameters to update-index", WIKIDB_ERR_INVALID},
    {"Empty search query", WIKIDB_ERR_INVALID},
    {"Not a page file: %s", WIKIDB_ERR_INVALID},
    {"Remote URL names a transport that may run commands: %s", WIKIDB_ERR_INVALID},
    {"A batch is already begun on this handle", WIKIDB_ERR_INVALID},
    {"No batch begun on this handle", WIKIDB_ERR_INVALID},
    {"Invalid file name", WIKIDB_ERR_INVALID},
    {"A wiki link cannot name the title: %s", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_attach", WIKIDB_ERR_INVALID},
    {"Invalid parameters to wikidb_save_page_bytes_if", WIKIDB_ERR_INVALID},
    {"Index not built into this library", WIKIDB_ERR_INVALID},
    // What the caller named is not there.
    {"Page not found: %s", WIKIDB_ERR_NOT_FOUND},
    {"Unknown revision: %s", WIKIDB_ERR_NOT_FOUND},
    {"Unknown remote: %s", WIKIDB_ERR_NOT_FOUND},
    {"Blob not found: %s", WIKIDB_ERR_NOT_FOUND},
    {"No sync conflict recorded for page: %s", WIKIDB_ERR_NOT_FOUND},
    {"Remote branch vanished during the fetch: %s", WIKIDB_ERR_NOT_FOUND},
    {"File not found: %s/%s", WIKIDB_ERR_NOT_FOUND},
    // The wiki holds something in the way: nothing was written.
    {"Page already exists: %s", WIKIDB_ERR_CONFLICT},
    {"Page path is blocked by a directory or file: %s", WIKIDB_ERR_CONFLICT},
    {"Not a regular file in the wiki: %s/%s", WIKIDB_ERR_CONFLICT},
    {"Not a folder of files in the wiki: %s", WIKIDB_ERR_CONFLICT},
    {"Page path is blocked by a directory or file: %s/%.*s", WIKIDB_ERR_CONFLICT},
    {"Title collides with existing page: %s", WIKIDB_ERR_CONFLICT},
    {"Sync cannot write %s/%s: something that is not a page of the wiki is in its way (a "
     "person must move it)",
     WIKIDB_ERR_CONFLICT},
    {"The remote has changes the wiki lacks: sync without push-only first", WIKIDB_ERR_CONFLICT},
    {"The remote's history is unrelated to the wiki's: %s %s", WIKIDB_ERR_CONFLICT},
    // Others held the wiki for longer than the library waits: try again.
    {"Wiki is busy: %s/.git/wikidb.lock is locked by another writer", WIKIDB_ERR_BUSY},
    {"Wiki is busy: %s is locked by another git process", WIKIDB_ERR_BUSY},
    {"The branch kept moving while the commit was built", WIKIDB_ERR_BUSY},
    {"The remote kept moving during the sync", WIKIDB_ERR_BUSY},
    {"The commit %s was undone by another git process (git reset?)", WIKIDB_ERR_BUSY},
    {"Index is busy: another process kept it locked too long", WIKIDB_ERR_BUSY},
    // A repository the library does not write in as it stands.
    {"Wiki root is a bare repository", WIKIDB_ERR_REPO_STATE},
    {"Wiki repository is in the middle of a %s", WIKIDB_ERR_REPO_STATE},
    {"Wiki repository has a detached HEAD", WIKIDB_ERR_REPO_STATE},
    // git ran and failed, or said what the library cannot read.
    {"git command failed (exit code %lu): %s", WIKIDB_ERR_GIT},
    {"CreatePipe failed: %lu", WIKIDB_ERR_GIT},
    {"Exit status of git was lost: the host reaps child processes it did not start "
     "or ignores SIGCHLD",
     WIKIDB_ERR_GIT},
    {"Unexpected hash from git", WIKIDB_ERR_GIT},
    {"Unexpected output from git blame", WIKIDB_ERR_GIT},
    {"Unexpected output from git cat-file", WIKIDB_ERR_GIT},
    {"Unexpected output from git diff-tree", WIKIDB_ERR_GIT},
    {"Unexpected output from git hash-object", WIKIDB_ERR_GIT},
    {"Unexpected output from git ls-tree", WIKIDB_ERR_GIT},
    {"Unexpected output from git log", WIKIDB_ERR_GIT},
    {"Unexpected output from git unpack-file", WIKIDB_ERR_GIT},
    {"Unexpected output from git merge-tree", WIKIDB_ERR_GIT},
    {"Unexpected output from git rev-parse", WIKIDB_ERR_GIT},
    // git could not be started at all.
    {"CreateProcessA for git failed: %lu", WIKIDB_ERR_GIT_MISSING},
    {"git was not found on PATH", WIKIDB_ERR_GIT_MISSING},
    {"git %.*s is too old: quenlow-wikidb needs git %d.%d or newer", WIKIDB_ERR_GIT_MISSING},
    // The file system refused.
    {"Failed to open file for writing: %s", WIKIDB_ERR_IO},
    {"Failed to open file for writing: %s/%s", WIKIDB_ERR_IO},
    {"Failed to write content to: %s", WIKIDB_ERR_IO},
    {"Failed to write content to: %s/%s", WIKIDB_ERR_IO},
    {"Cannot read file: %s", WIKIDB_ERR_IO},
    {"Cannot write file: %s", WIKIDB_ERR_IO},
    {"Failed to write the journal: %s/%s", WIKIDB_ERR_IO},
    {"Failed to read the journal: %s", WIKIDB_ERR_IO},
    {"Failed to lock the index: %s", WIKIDB_ERR_IO},
    {"Failed to update the index: %s/.git/index", WIKIDB_ERR_IO},
    {"Failed to read page: %s", WIKIDB_ERR_IO},
    {"Failed to take the writer lock: %s/.git/wikidb.lock (system error %lu)", WIKIDB_ERR_IO},
    {"Failed to write the conflict record: %s/%s", WIKIDB_ERR_IO},
    {"Failed to read the sync state: %s/%s", WIKIDB_ERR_IO},
    {"The remote refused the push of %s (%s)%s", WIKIDB_ERR_REMOTE_REFUSED},
    {"Failed to write the attributes file: %s/%s", WIKIDB_ERR_IO},
    {"Index database failed: %s", WIKIDB_ERR_IO},
    // Memory.
    {"Memory allocation failed", WIKIDB_ERR_NOMEM},
    {"Out of memory", WIKIDB_ERR_NOMEM},
    {"Out of memory reading page", WIKIDB_ERR_NOMEM},
    {"Out of memory reading git output", WIKIDB_ERR_NOMEM},
    // A bound of the library.
    {"Too many search words (at most %d)", WIKIDB_ERR_LIMIT},
    {"Search took longer than its bound (%d ms)", WIKIDB_ERR_LIMIT},
    {"Search needed more memory than its bound (%llu MiB)", WIKIDB_ERR_LIMIT},
    {"Invalid regular expression: %s", WIKIDB_ERR_INVALID},
    {"Search pattern too long (at most %d bytes)", WIKIDB_ERR_LIMIT},
    {"File too large: %llu bytes (the limit is %llu)", WIKIDB_ERR_LIMIT},
    {"Search pattern too complex (at most %d elements, counted repetitions multiplied out)", WIKIDB_ERR_LIMIT},
    // What the remote sent is refused.
    {"The remote's commit holds a path git refuses: %s", WIKIDB_ERR_REMOTE_REFUSED},
    {"Sync with remote %s (%s) gave up after %d s", WIKIDB_ERR_NETWORK},
};

// Returns the table's first entry and stores its length in *n, which is written unconditionally
// and so must not be null. The length comes from the array's size at compile time, so an entry
// added to the table is counted with no other change, and a caller walking n entries from the
// returned pointer sees every pair.
const error_entry *error_catalogue(size_t *n) {
  *n = sizeof s_catalogue / sizeof s_catalogue[0];
  // The entries are static and const, so the pointer stays valid for the life of the process and
  // is neither freed nor written by the caller.
  return s_catalogue;
}

// Compares format with each entry's text by strcmp, so format must be non-null and must be the
// very format string given to set_error, before any argument is put in. set_error("Page not found:
// %s", title) finds WIKIDB_ERR_NOT_FOUND, while the formatted "Page not found: Home" would match
// nothing. Formats that differ in any character are separate entries, such as "Invalid date" and
// "Invalid date: %s", or the blocked-path format ending in %s and the one ending in %s/%.*s, so
// each variant needs its own line.
int error_catalogue_code(const char *format) {
  // A linear scan in table order where the first matching entry wins, so a format listed twice
  // with different codes would always give the earlier code.
  for (const error_entry &e : s_catalogue)
    if (strcmp(e.format, format) == 0) return e.code;
  // A format the table lacks still gets a code: the message set_error already formatted is kept,
  // and only its code falls back to WIKIDB_ERR_OTHER.
  return WIKIDB_ERR_OTHER;
}
