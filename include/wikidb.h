/*
 * quenlow-wikidb: a wiki kept as plain files in a git repository.
 *
 * The library stores each page as ROOT/pages/TITLE.wiki and records every
 * change as a git commit in ROOT, running the git command-line program (found
 * on PATH) as a child process. Its functions are all declared here: the
 * thirteen of version 1.0, and those of version 1.1: the write API
 * (conditional saves, the commit a write made, renames and batches), the
 * paged reads (history and recent changes by cursor, search, deleted pages,
 * blame) and sync with a remote repository.
 *
 * Conventions that hold for every function below:
 *
 *  - Strings are NUL-terminated. On Linux they are bytes with no declared
 *    encoding and reach the file system and git unchanged; UTF-8 in gives
 *    UTF-8 out. On Windows every string is UTF-8, whatever the process's
 *    ANSI code page: the library speaks UTF-16 to the system (wide file
 *    functions, CreateProcessW), so git receives the same UTF-8 bytes as on
 *    Linux. There a title that is not valid UTF-8 is refused with the
 *    operation's invalid-title message; an author, message or revision that
 *    is not reaches git with U+FFFD in place of each bad sequence.
 *  - Operations that change the wiki return 0 on success and -1 on failure.
 *  - Every function except wikidb_version, wikidb_version_number,
 *    wikidb_last_error, wikidb_error_code and wikidb_close empties the error
 *    message on entry; on failure it leaves one message, readable with
 *    wikidb_last_error, and its code, readable with wikidb_error_code.
 *  - "The git runner's message" below is one of: "CreatePipe failed: CODE",
 *    "CreateProcessA for git failed: CODE" (git could not be started; CODE
 *    is the system's error number; the text is the same on every platform),
 *    "git command failed (exit code N): OUTPUT", "Out of memory reading git
 *    output", or "Exit status of git was lost: the host reaps child processes
 *    it did not start or ignores SIGCHLD" (see the rule on child processes
 *    below). A message cut to the slot's 2047 bytes ends before a UTF-8
 *    character it would split.
 *  - Every JSON text a function returns has a JSON Schema in the source
 *    tree's docs/schema/ (one file per report, each key described; no key
 *    outside it is ever returned). A commit entry has the same members in
 *    every report that lists commits (besides the fixed formats of
 *    wikidb_get_history_json and wikidb_get_recent_changes_json): "hash",
 *    "author", "email", "date", "timestamp", "summary".
 *  - Every JSON text the library returns is valid UTF-8: a byte of a name,
 *    author, message or page text that begins no well-formed UTF-8 sequence
 *    (from a remote, or a title saved as bytes on Linux) is given as U+FFFD
 *    there; well-formed UTF-8 is given unchanged.
 *  - Returned text belongs to the library. The host never frees or writes it.
 *    Each query keeps its latest result in its own slot of the handle; the
 *    pointer stays valid until the same query replaces it on the same handle,
 *    or until wikidb_close. Queries of other kinds never disturb it.
 *  - One call at a time in the whole process: the error message is shared by
 *    every handle and thread. Several processes may write to one wiki at once;
 *    their writes are serialised.
 *  - Titles name pages below ROOT/pages; '/' or '\' places a page in a
 *    subdirectory. A title is refused when one of its components is empty,
 *    "." or "..", or ".git" in any letter case (so it may not start or end with
 *    a separator), or when its paths would not fit the library's fixed
 *    buffers (file path 1199 bytes, "pages/TITLE.wiki" 599 bytes). On Windows
 *    a title is also refused, before anything is written, when it is not
 *    valid UTF-8 or a component holds one of " * : < > ? | or a control byte,
 *    ends in a dot or a blank, or is a reserved device name (CON, PRN, AUX,
 *    NUL, COM1-COM9, LPT1-LPT9, also with the superscript digits 1-3, in any
 *    letter case, with or without an extension). On every platform it is
 *    also refused when git would refuse its path "pages/TITLE.wiki": a
 *    component that Windows or macOS would take for ".git" (".git" followed
 *    only by dots and spaces, "git~1" likewise, ".git" followed by ':' and a
 *    stream name such as "::$INDEX_ALLOCATION", or ".git" with Unicode code
 *    points that HFS+ ignores, U+200C-U+200F, U+202A-U+202E, U+206A-U+206F,
 *    U+FEFF, inside it); and when a directory of it ends in ".wiki"
 *    ("x.wiki/y"), since that directory would stand where page "x" keeps its
 *    file. Each operation refuses such a title with its invalid-title
 *    message, before anything is written.
 *  - On a volume that ignores letter case (Windows by default), a title
 *    whose file or directory exists under another spelling ("HOME" where
 *    "Home" is stored) names another page: saving, deleting or rolling back
 *    through it fails with "Title collides with existing page: EXISTING"
 *    (EXISTING the stored spelling, as far as it exists: "Home", or "Dir"
 *    for a directory), and reading it fails with "Page not found: TITLE".
 *  - Symbolic links below ROOT are never followed: no call creates, replaces
 *    or removes a file outside ROOT through a link (or junction) that exists
 *    when the call starts. A page whose directories include a link is
 *    refused; page files are written, replaced and removed by the library
 *    itself, git only changes the index.
 *  - Authors (save, delete, rollback): NULL or "" for the default identity
 *    "Wiki User <wiki@quenlow-wikidb.invalid>"; "NAME <MAIL>" (one '<', one
 *    '>' ending the text) for that identity; a text without '<' and '>' is a
 *    bare name, given the address NAME@users.quenlow-wikidb.invalid. git
 *    receives the identity whole, at most 255 bytes: a long name is cut (a
 *    bare name to 111 bytes), never the address or its brackets, and never
 *    inside a UTF-8 sequence; trailing blanks of the name are dropped. An
 *    author holding a control byte (0x00-0x1F or 0x7F), '<' and '>' in any
 *    other arrangement, a name made only of blanks and punctuation that git
 *    drops (. , : ; " ' \), or an address too long to fit is refused with
 *    "Invalid author" before anything is written.
 *  - Every write (save, delete, rollback) first takes the wiki's writer lock
 *    (ROOT/.git/wikidb.lock, shared by every process), then, before it
 *    touches the page file:
 *      - repairs after a writer that died mid-write (see the journal below);
 *      - refuses a repository in a state the library did not make, with
 *        "Wiki repository is in the middle of a merge" (also "rebase",
 *        "cherry-pick", "revert") or "Wiki repository has a detached HEAD";
 *        reads keep working in these states;
 *      - makes sure git can take its locks: ROOT/.git/index.lock, HEAD.lock
 *        or the branch's lock held by another git process is waited for;
 *      - takes git's own index lock, ROOT/.git/index.lock, created
 *        exclusively as git creates it, and holds it until the write ends:
 *        the write's gits work on a private copy of the index
 *        (ROOT/.git/wikidb-index), which replaces the index in one rename
 *        when the write succeeds (on failure the index stays as it was).
 *        The write's entries are shown in the index (copied in, in one
 *        rename) just before it moves HEAD, with the index as it was kept
 *        aside (ROOT/.git/wikidb-index-kept) for a failure: git commit -a
 *        reads the index before it takes the lock, so one that reads HEAD
 *        after the move must find the write there already, and one that
 *        read HEAD before fails git's own check that HEAD did not move.
 *        A person's git add, commit or reset --hard in the same work tree
 *        meanwhile fails with git's "Unable to create '.../index.lock':
 *        File exists" (or waits, for a git that retries), so it can never
 *        record an index that lacks the write or put the old text back. A
 *        git of the library that meets another git's lock ("...lock': File
 *        exists", "cannot lock ref") is run again within the same 10 s
 *        bound. A write that returns 0 has its commit in HEAD's history
 *        when it returns, checked after the index is in place; otherwise
 *        (a git reset that started before the write and finished after
 *        it) it fails with "The commit HASH was undone by another git
 *        process (git reset?)".
 *    Nothing waits without a bound: the writer lock at most 60 s, then
 *    "Wiki is busy: ROOT/.git/wikidb.lock is locked by another writer". A
 *    write never goes on without the writer lock: when its file cannot be
 *    opened or locked (no permission, no descriptor left in the process or
 *    the system, a file system without locks) the write fails with "Failed
 *    to take the writer lock: ROOT/.git/wikidb.lock (system error N)" (N
 *    errno, or GetLastError() on Windows) and touches nothing; an open then
 *    still succeeds without writing its settings. A
 *    git lock at most 10 s, then "Wiki is busy: PATH is locked by another
 *    git process" (PATH the lock file). The page file is then untouched.
 *  - The journal: a write records the page it changes in ROOT/.git/
 *    wikidb-journal before it changes anything, and removes it at the end
 *    ("Failed to write the journal: PATH" refuses the write when it cannot
 *    be written). A write that fails after staging its page brings the
 *    page's index entry back to HEAD (the file keeps the new text), so no
 *    later commit records it under another author. A writer that finds the
 *    journal of a writer that died (killed, crashed, power cut) does the
 *    same for that page first, and removes the lock files of git that that
 *    writer's gits may have left: its own index lock at once, and those of
 *    HEAD, the branch, the configuration, packed refs and the commit-graph
 *    that were not there when it began (the journal records those that
 *    were) and are still there 3 s after its journal is found, its gits
 *    being gone by then (on Linux each dies with the thread that started
 *    it). No other write removes a lock file of git: one held by a live
 *    process (a person's git gc holding packed-refs.lock and
 *    objects/maintenance.lock, a git commit holding index.lock) is left to
 *    it, waited for when the write needs it, and reported as busy after
 *    the bound. objects/maintenance.lock is never removed (the library
 *    runs no git maintenance). A page file the repair cannot write (a person put a
 *    directory or file in its way) is left for a person: its index entry
 *    still goes back to HEAD, writes of other pages go on, and a save or
 *    sync of that page fails naming its path. Changes the host staged itself are not touched: as before,
 *    the next commit records them.
 *
 * Child processes. Every git runs as a child of the host process, and its
 * exit status decides success. On Linux the library holds a process
 * descriptor of each git from its start and waits through it, so it does not
 * matter whether the host's SIGCHLD handler reaps every child
 * (waitpid(-1, ...)) or the host ignores SIGCHLD (SIG_IGN or SA_NOCLDWAIT):
 * from Linux 6.15 on, the kernel keeps the status for the descriptor even
 * when the process was reaped. Where it cannot (older kernels, other
 * systems), the host must not ignore SIGCHLD and must not reap children it
 * did not start while a call runs; a lost status is never taken for
 * success, the call fails with "Exit status of git was lost: ...". git
 * itself starts with every signal at its default, none blocked, and without
 * the host's descriptors.
 *
 * Time bounds. A git that has closed its output is given 30 seconds to exit,
 * then killed (its status reads 259, a failure). Once git has exited, its
 * output is read for at most 0.1 second more and then closed, so a
 * background process left by a repository hook that keeps git's output
 * open (post-commit "sleep 40 &") does not hold the call. A git that keeps
 * running with its output open for 10 minutes (a hook that hangs) is
 * killed and the run fails the same way (exit code 259). These bounds, a
 * search's time bound and a sync's "wikidb.timeout" hold on Linux and on
 * Windows alike. A kill at any of them ends git's whole tree: on Linux each
 * git leads a process group of its own, killed as a whole (SIGKILL); on
 * Windows each git runs in a job object that kills its processes when
 * ended or when its handle closes, so a host that dies takes its running
 * gits' trees with it (on Linux only git itself, by the parent-death
 * signal). A process that leaves the group or job (setsid, a job that
 * allows breakaway) is out of reach. A git that exits by itself leaves
 * what it started running (a hook's background job is meant to outlive
 * it); only its hold on the output ends.
 *
 * git's environment. The library passes git the host's environment less:
 * GIT_DIR, GIT_WORK_TREE, GIT_INDEX_FILE, GIT_OBJECT_DIRECTORY,
 * GIT_ALTERNATE_OBJECT_DIRECTORIES, GIT_COMMON_DIR, GIT_NAMESPACE,
 * GIT_SHALLOW_FILE, GIT_CONFIG, GIT_QUARANTINE_PATH, GIT_REPLACE_REF_BASE,
 * GIT_NO_REPLACE_OBJECTS and the four *_PATHSPECS variables (they would
 * point git at another repository, file or set of objects, or read a title
 * as a pattern); every GIT_TRACE* variable (trace lines would join the output that
 * is read); GIT_EXTERNAL_DIFF, GIT_DIFF_OPTS, GIT_DIFF_PATH_COUNTER and
 * GIT_DIFF_PATH_TOTAL (they replace or reshape diffs); GIT_CONFIG_PARAMETERS,
 * GIT_CONFIG_COUNT and every GIT_CONFIG_KEY_* and GIT_CONFIG_VALUE_* (settings
 * that would outrank the ones below); GIT_AUTHOR_DATE and GIT_COMMITTER_DATE
 * (every commit carries the time it was made); GIT_REDIRECT_STDIN,
 * GIT_REDIRECT_STDOUT and GIT_REDIRECT_STDERR; and every GIT_TEST_* variable.
 * It adds GIT_LITERAL_PATHSPECS=1, GIT_TRACE2=0, GIT_TRACE2_PERF=0 and
 * GIT_TRACE2_EVENT=0, and pins these settings for every git it runs (through
 * GIT_CONFIG_COUNT, above any configuration file): i18n.logOutputEncoding and
 * i18n.commitEncoding UTF-8; core.quotepath, color.ui, color.diff,
 * log.showSignature, log.follow, diff.noprefix, diff.suppressBlankEmpty,
 * commit.gpgsign and core.autocrlf false; diff.context 3; commit.cleanup
 * verbatim; core.excludesFile empty (the user's ignore file cannot hide
 * pages); core.fsync "committed,index" and core.fsyncMethod fsync;
 * maintenance.auto false (no housekeeping started behind a commit);
 * log.mailmap false, mailmap.file and mailmap.blob empty; core.fileMode false;
 * log.showRoot true; core.abbrev auto; merge.conflictStyle merge,
 * merge.renames true and merge.directoryRenames conflict (git's defaults, so
 * a person's settings change no merge); user.useConfigOnly false. Blame is
 * asked with --no-ignore-revs-file: a blame.ignoreRevsFile of any
 * configuration file never moves a line to another commit.
 * Everything else stays the host's: the language of git's messages, the
 * user's and system's configuration files (identity, GIT_COMMITTER_NAME and
 * GIT_COMMITTER_EMAIL included) and the repository's hooks. Diffs are asked
 * with --no-ext-diff, since no setting can switch an external diff program
 * off.
 *
 * What git reads from the repository's content. Every report gives the
 * identity each commit records: no mailmap applies (the in-tree .mailmap,
 * mailmap.file, mailmap.blob; blame runs without a work tree, where git
 * reads no .mailmap file). No attribute from any source (.gitattributes at
 * any level of the tree, core.attributesFile, the system file, lines of
 * ROOT/.git/info/attributes) changes the bytes stored for a page, its diff,
 * its merge, its search hits or its blame: wikidb_open puts four lines,
 * from "# wikidb begin:" to "# wikidb end", last in
 * ROOT/.git/info/attributes (the file git reads first, and in which later
 * lines win), setting text, eol, crlf, ident, filter, working-tree-encoding,
 * diff, binary, merge, conflict-marker-size, whitespace, delta and encoding
 * back to unspecified for every path below pages/. Every other line of that
 * file is kept as it was; lines a person adds after the block count until the next open
 * puts it last again. Pages are stored exactly as given. A page's mode is
 * kept: a page of mode 100755 in someone's commit stays 100755 in later
 * commits, while its file is written without the executable bit (the
 * repository's core.fileMode is set false at open, as the library never
 * writes an executable file).
 *
 * Durability. When a call that changes the wiki returns 0, its page file and
 * its commit survive a power cut: the page's text is synced before it
 * replaces the page, the page's directory after that (and the parent of a
 * directory the save created), a rolled-back page and the directory of a
 * deleted one before their commit, and git syncs its objects, index and
 * branch reference (the pinned core.fsync) before it reports success.
 */
#ifndef QUENLOW_WIKIDB_H
#define QUENLOW_WIKIDB_H

#include <stddef.h> /* size_t: the length of a blob wikidb_read_blob gives */

#if defined(WIKIDB_STATIC)
#  define WIKIDB_API
#elif defined(_WIN32)
#  if defined(WIKIDB_BUILDING)
#    define WIKIDB_API __declspec(dllexport)
#  else
#    define WIKIDB_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define WIKIDB_API __attribute__((visibility("default")))
#else
#  define WIKIDB_API
#endif

#define WIKIDB_VERSION_MAJOR 1
#define WIKIDB_VERSION_MINOR 2
#define WIKIDB_VERSION_PATCH 0
#define WIKIDB_VERSION_TEXT "1.2.0"
/** MAJOR*10000 + MINOR*100 + PATCH, as wikidb_version_number returns it. */
#define WIKIDB_VERSION_NUMBER                                                     \
  (WIKIDB_VERSION_MAJOR * 10000 + WIKIDB_VERSION_MINOR * 100 + WIKIDB_VERSION_PATCH)

/** Returned by the write API when the caller must act: a page changed since
    the revision the caller expected, and nothing was written. */
#define WIKIDB_CONFLICT 1

/*
 * Flags. Each family has its own bits, so a flag of one family passed to a
 * function of another is refused with "Invalid flags" instead of being
 * taken for a flag of its own: write and merge flags in bits 0-3, open flags
 * (1.2.0) in bits 4-7, history flags in bits 8-15, search flags in bits
 * 16-23, sync flags in bits 24-30.
 * Each WIKIDB_*_FLAGS below holds every flag of its family.
 */

/** Flag of the write API: merge edits that do not overlap and commit. */
#define WIKIDB_MERGE 0x1
/** Flag of the write API (1.2.0): a rename makes the wiki's links follow
    the page (see wikidb_rename_page_if); other writes ignore it. */
#define WIKIDB_REWRITE_LINKS 0x2
#define WIKIDB_WRITE_FLAGS (WIKIDB_MERGE | WIKIDB_REWRITE_LINKS)

#ifdef __cplusplus
extern "C" {
#endif

/** An open wiki. Opaque: made by wikidb_open, released by wikidb_close. */
typedef struct wikidb_handle wikidb_handle;

/* ---------------------------------------------------------------- frame */

/**
 * The library's version, WIKIDB_VERSION_TEXT ("1.2.0").
 *
 * Returns a static string, the same pointer on every call; never NULL.
 * Touches nothing, may be called at any time.
 */
WIKIDB_API const char *wikidb_version(void);

/**
 * The message of the most recent failure in this process.
 *
 * Returns a pointer to a static buffer (at most 2047 bytes of text): the empty
 * string when the last call recorded no error. Never NULL. The text is valid
 * until the next library call that changes it. Does not change the message.
 */
WIKIDB_API const char *wikidb_last_error(void);

/*
 * Error codes. Every message the library puts in the error slot has exactly
 * one code, so a host acts on the code and shows the message; the codes and
 * their values are stable (new ones may be added, none is renumbered).
 * Messages that pass git's own text on (the git runner's message) may be in
 * the language of the host's environment: their code never depends on it.
 */
#define WIKIDB_OK 0                 /* the slot is empty: the last call succeeded */
#define WIKIDB_ERR_INVALID 1        /* an argument refused, or a call out of order */
#define WIKIDB_ERR_NOT_FOUND 2      /* a page, revision, remote or record absent */
#define WIKIDB_ERR_CONFLICT 3       /* something in the wiki or remote is in the way */
#define WIKIDB_ERR_BUSY 4           /* others held the wiki or branch too long: retry */
#define WIKIDB_ERR_REPO_STATE 5     /* a repository state the library does not write in */
#define WIKIDB_ERR_GIT 6            /* git failed, or printed what cannot be read */
#define WIKIDB_ERR_GIT_MISSING 7    /* git could not be started (not on PATH) */
#define WIKIDB_ERR_IO 8             /* the file system refused a read or write */
#define WIKIDB_ERR_NOMEM 9          /* memory ran out */
#define WIKIDB_ERR_LIMIT 10         /* a bound of the library was exceeded */
#define WIKIDB_ERR_NETWORK 11       /* the remote could not be reached or read */
#define WIKIDB_ERR_REMOTE_REFUSED 12 /* the remote refused a push, or sent what is refused */
#define WIKIDB_ERR_OTHER 13         /* no message of the library has it (a test sees to that) */

/**
 * The code of the message now in the error slot: WIKIDB_OK when the slot is
 * empty, else one of the WIKIDB_ERR_* codes above. Like wikidb_last_error it
 * reads the slot and changes nothing; it may be called at any time.
 *
 * The messages and their codes (printf formats: %s stands for a title, path,
 * revision, name or git's output, %lu and %d for numbers):
 *
 *   WIKIDB_ERR_INVALID        "Invalid handle"
 *   WIKIDB_ERR_INVALID        "Invalid wiki_root parameter"
 *   WIKIDB_ERR_INVALID        "Invalid title"
 *   WIKIDB_ERR_INVALID        "Invalid author"
 *   WIKIDB_ERR_INVALID        "Invalid flags"
 *   WIKIDB_ERR_INVALID        "Invalid expected revision"
 *   WIKIDB_ERR_INVALID        "Invalid cursor"
 *   WIKIDB_ERR_INVALID        "Invalid author filter"
 *   WIKIDB_ERR_INVALID        "Invalid date: %s"
 *   WIKIDB_ERR_INVALID        "Invalid search limits"
 *   WIKIDB_ERR_INVALID        "Invalid date"
 *   WIKIDB_ERR_INVALID        "Invalid setting"
 *   WIKIDB_ERR_INVALID        "Invalid remote name"
 *   WIKIDB_ERR_INVALID        "Invalid remote URL: %s"
 *   WIKIDB_ERR_INVALID        "Invalid remote branch: %s"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_get_page"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_delete_page"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_get_revision"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_get_diff"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_rollback"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_blame_json"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_read_blob"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to update-index"
 *   WIKIDB_ERR_INVALID        "Empty search query"
 *   WIKIDB_ERR_INVALID        "Not a page file: %s"
 *   WIKIDB_ERR_INVALID        "Remote URL names a transport that may run commands: %s"
 *   WIKIDB_ERR_INVALID        "A batch is already begun on this handle"
 *   WIKIDB_ERR_INVALID        "No batch begun on this handle"
 *   WIKIDB_ERR_INVALID        "Invalid file name"
 *   WIKIDB_ERR_INVALID        "A wiki link cannot name the title: %s"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_attach"
 *   WIKIDB_ERR_INVALID        "Invalid parameters to wikidb_save_page_bytes_if"
 *   WIKIDB_ERR_INVALID        "Invalid regular expression: %s"
 *   WIKIDB_ERR_INVALID        "Index not built into this library"
 *   WIKIDB_ERR_NOT_FOUND      "Page not found: %s"
 *   WIKIDB_ERR_NOT_FOUND      "Unknown revision: %s"
 *   WIKIDB_ERR_NOT_FOUND      "Unknown remote: %s"
 *   WIKIDB_ERR_NOT_FOUND      "Blob not found: %s"
 *   WIKIDB_ERR_NOT_FOUND      "No sync conflict recorded for page: %s"
 *   WIKIDB_ERR_NOT_FOUND      "Remote branch vanished during the fetch: %s"
 *   WIKIDB_ERR_NOT_FOUND      "File not found: %s/%s"
 *   WIKIDB_ERR_CONFLICT       "Page already exists: %s"
 *   WIKIDB_ERR_CONFLICT       "Page path is blocked by a directory or file: %s"
 *   WIKIDB_ERR_CONFLICT       "Not a regular file in the wiki: %s/%s"
 *   WIKIDB_ERR_CONFLICT       "Not a folder of files in the wiki: %s"
 *   WIKIDB_ERR_CONFLICT       "Page path is blocked by a directory or file: %s/%.*s"
 *   WIKIDB_ERR_CONFLICT       "Title collides with existing page: %s"
 *   WIKIDB_ERR_CONFLICT       "Sync cannot write %s/%s: something that is not a page of the wiki is in its way (a person must move it)"
 *   WIKIDB_ERR_CONFLICT       "The remote has changes the wiki lacks: sync without push-only first"
 *   WIKIDB_ERR_CONFLICT       "The remote's history is unrelated to the wiki's: %s %s"
 *   WIKIDB_ERR_BUSY           "Wiki is busy: %s/.git/wikidb.lock is locked by another writer"
 *   WIKIDB_ERR_BUSY           "Wiki is busy: %s is locked by another git process"
 *   WIKIDB_ERR_BUSY           "The branch kept moving while the commit was built"
 *   WIKIDB_ERR_BUSY           "The remote kept moving during the sync"
 *   WIKIDB_ERR_BUSY           "The commit %s was undone by another git process (git reset?)"
 *   WIKIDB_ERR_BUSY           "Index is busy: another process kept it locked too long"
 *   WIKIDB_ERR_REPO_STATE     "Wiki root is a bare repository"
 *   WIKIDB_ERR_REPO_STATE     "Wiki repository is in the middle of a %s"
 *   WIKIDB_ERR_REPO_STATE     "Wiki repository has a detached HEAD"
 *   WIKIDB_ERR_GIT            "git command failed (exit code %lu): %s"
 *   WIKIDB_ERR_GIT            "CreatePipe failed: %lu"
 *   WIKIDB_ERR_GIT            "Exit status of git was lost: the host reaps child processes it did not start or ignores SIGCHLD"
 *   WIKIDB_ERR_GIT            "Unexpected hash from git"
 *   WIKIDB_ERR_GIT            "Unexpected output from git blame"
 *   WIKIDB_ERR_GIT            "Unexpected output from git cat-file"
 *   WIKIDB_ERR_GIT            "Unexpected output from git diff-tree"
 *   WIKIDB_ERR_GIT            "Unexpected output from git hash-object"
 *   WIKIDB_ERR_GIT            "Unexpected output from git ls-tree"
 *   WIKIDB_ERR_GIT            "Unexpected output from git log"
 *   WIKIDB_ERR_GIT            "Unexpected output from git unpack-file"
 *   WIKIDB_ERR_GIT            "Unexpected output from git merge-tree"
 *   WIKIDB_ERR_GIT            "Unexpected output from git rev-parse"
 *   WIKIDB_ERR_GIT_MISSING    "CreateProcessA for git failed: %lu"
 *   WIKIDB_ERR_GIT_MISSING    "git was not found on PATH"
 *   WIKIDB_ERR_GIT_MISSING    "git %.*s is too old: quenlow-wikidb needs git %d.%d or newer"
 *   WIKIDB_ERR_IO             "Failed to open file for writing: %s"
 *   WIKIDB_ERR_IO             "Failed to open file for writing: %s/%s"
 *   WIKIDB_ERR_IO             "Failed to write content to: %s"
 *   WIKIDB_ERR_IO             "Failed to write content to: %s/%s"
 *   WIKIDB_ERR_IO             "Cannot read file: %s"
 *   WIKIDB_ERR_IO             "Cannot write file: %s"
 *   WIKIDB_ERR_IO             "Failed to write the journal: %s/%s"
 *   WIKIDB_ERR_IO             "Failed to read the journal: %s"
 *   WIKIDB_ERR_IO             "Failed to lock the index: %s"
 *   WIKIDB_ERR_IO             "Failed to update the index: %s/.git/index"
 *   WIKIDB_ERR_IO             "Failed to read page: %s"
 *   WIKIDB_ERR_IO             "Failed to take the writer lock: %s/.git/wikidb.lock (system error %lu)"
 *   WIKIDB_ERR_IO             "Failed to write the conflict record: %s/%s"
 *   WIKIDB_ERR_IO             "Failed to read the sync state: %s/%s"
 *   WIKIDB_ERR_IO             "Failed to write the attributes file: %s/%s"
 *   WIKIDB_ERR_IO             "Index database failed: %s"
 *   WIKIDB_ERR_NOMEM          "Memory allocation failed"
 *   WIKIDB_ERR_NOMEM          "Out of memory"
 *   WIKIDB_ERR_NOMEM          "Out of memory reading page"
 *   WIKIDB_ERR_NOMEM          "Out of memory reading git output"
 *   WIKIDB_ERR_LIMIT          "Too many search words (at most %d)"
 *   WIKIDB_ERR_LIMIT          "Search took longer than its bound (%d ms)"
 *   WIKIDB_ERR_LIMIT          "Search needed more memory than its bound (%llu MiB)"
 *   WIKIDB_ERR_LIMIT          "Search pattern too long (at most %d bytes)"
 *   WIKIDB_ERR_LIMIT          "File too large: %llu bytes (the limit is %llu)"
 *   WIKIDB_ERR_LIMIT          "Search pattern too complex (at most %d elements, counted repetitions multiplied out)"
 *   WIKIDB_ERR_REMOTE_REFUSED "The remote's commit holds a path git refuses: %s"
 *   WIKIDB_ERR_REMOTE_REFUSED "The remote refused the push of %s (%s)%s"
 *   WIKIDB_ERR_NETWORK        "Sync with remote %s (%s) gave up after %d s"
 *
 * Beyond these, by where they arise:
 *  - the git runner's message "git command failed (exit code N): OUTPUT" has
 *    WIKIDB_ERR_NOT_FOUND instead when the library found that what git was
 *    asked for does not exist: an unknown revision or a page absent at a
 *    revision (wikidb_get_revision, wikidb_rollback, wikidb_blame_json);
 *  - in wikidb_sync it has WIKIDB_ERR_NETWORK when git could not reach or
 *    read the remote (ls-remote, fetch), WIKIDB_ERR_REMOTE_REFUSED when the
 *    remote refused the push for a reason other than having moved;
 *  - "Remote URL holds a password: ..." (wikidb_remote_set, wikidb_sync) has
 *    WIKIDB_ERR_INVALID.
 */
WIKIDB_API int wikidb_error_code(void);

/**
 * The library's version as one number, WIKIDB_VERSION_NUMBER:
 * MAJOR*10000 + MINOR*100 + PATCH (10200 for 1.2.0), for hosts and
 * bindings that compare versions. Touches nothing, may be called at any
 * time.
 */
WIKIDB_API int wikidb_version_number(void);

/* ------------------------------------------------------------ lifecycle */

/**
 * Opens the wiki at wiki_root, creating it when needed.
 *
 * Creates wiki_root, wiki_root/pages and wiki_root/meta when missing, runs
 * "git init" when wiki_root/.git is not a directory, and writes the repository
 * settings user.name, user.email, commit.gpgsign=false, core.autocrlf=false,
 * core.quotepath=false and core.fileMode=false (each by a "git config" of
 * its own, also when the repository holds them already), and puts the library's block
 * last in .git/info/attributes (see "What git reads from the repository's
 * content" above), at every open, holding the writer lock while it does,
 * so that concurrent opens never find the configuration locked by each
 * other. It first repairs after a writer that died (see the journal).
 *
 * wiki_root: path, absolute or relative to the current directory. Trailing
 *            '/' and '\' are dropped. Must be non-empty, at most 1023 bytes
 *            after that, and not made only of separators.
 *
 * Returns a new handle, to be released with wikidb_close, or NULL on failure
 * with the message set ("Invalid wiki_root parameter", "Memory allocation
 * failed", "Wiki root is a bare repository" when wiki_root itself is one
 * (nothing is created in it), or the git runner's message when "git init"
 * fails or git cannot be started for a new repository). A failed setting
 * does not fail the open; its message then stays readable after the
 * successful call (for the attributes file: "Failed to write the attributes
 * file: ROOT/.git/info/attributes"). So does the busy message of the writer lock (the settings
 * are then not written) and a failed repair.
 */
WIKIDB_API wikidb_handle *wikidb_open(const char *wiki_root);

/**
 * Releases the handle and every text it returned. NULL is accepted and
 * ignored. The handle and all pointers obtained from it are invalid
 * afterwards. The error message is not touched.
 */
WIKIDB_API void wikidb_close(wikidb_handle *handle);

/** Flag of wikidb_open_flags (1.2.0): object reads through one long-lived
    "git cat-file --batch" the handle keeps. */
#define WIKIDB_OPEN_BATCH_READS 0x10
#define WIKIDB_OPEN_FLAGS WIKIDB_OPEN_BATCH_READS

/**
 * Opens a wiki as wikidb_open does, with options (1.2.0).
 *
 * Unlike wikidb_open, it reads the repository settings first with one
 * "git config --local --list -z" and writes them only when the
 * repository's own .git/config does not hold each exactly once with
 * exactly that value: one git instead of six for an existing wiki.
 *
 * flags: 0, or WIKIDB_OPEN_BATCH_READS: the handle
 *        keeps one "git cat-file --batch" running, started at the handle's
 *        first object read, and reads through it a page's text at a full
 *        commit hash (wikidb_get_revision with 40 or 64 hex digits) and
 *        wikidb_read_blob's blobs: a line written and read instead of a git
 *        started for each read. The helper
 *        runs as every git of the library does (the same environment, its
 *        own process group or job) and ends with the host; wikidb_close ends
 *        and reaps it, so nothing the handle started outlives it. A helper
 *        that died (on Linux it dies with the host thread that started it)
 *        or stays silent for 5 s within one answer is ended and started
 *        again once in that call; then the read runs its own git, as
 *        without the flag. Answers are the same either way: a name the
 *        helper cannot give as a blob (an unknown commit, a missing page, a
 *        directory) is asked of git itself, whose message stands.
 *        Without the flag every git operation is a process of its own.
 *
 * Returns the handle, or NULL with wikidb_open's messages, or with
 * "Invalid flags" for a bit outside WIKIDB_OPEN_FLAGS (nothing is opened
 * or created then).
 */
WIKIDB_API wikidb_handle *wikidb_open_flags(const char *wiki_root, int flags);

/* ---------------------------------------------------------------- pages */

/**
 * Writes a page and commits it.
 *
 * The text replaces the page file atomically (a failed write leaves the old
 * page intact), is staged and committed with the given author and message.
 *
 * title:   the page title (see the title rules above).
 * content: the page text up to its NUL; NULL saves an empty page.
 * author:  see the author rules above.
 * message: the commit message; NULL or "" for "Update TITLE". Any other
 *          message is recorded exactly as given, at any length (16 MiB and
 *          more: long ones reach git on its standard input), comment-like
 *          lines, blank lines and trailing blanks included; git only adds a
 *          line feed when the message does not end with one. A default
 *          message cut to its 255 bytes ends before a UTF-8 character it
 *          would split.
 *
 * Returns 0 on success, also when the text was unchanged and git had nothing
 * to commit. Returns -1 on failure: "Invalid handle", "Invalid title",
 * "Invalid author", "Title collides with existing page: EXISTING" (see the
 * title rules above), the refusals and busy messages common to all writes,
 * "Failed to open file for writing: PATH" (also when a directory of the page
 * is a symbolic link), "Failed to write content to: PATH", or the git
 * runner's message. A failure after the file was written does not undo the
 * write, but takes the page back out of the index.
 */
WIKIDB_API int wikidb_save_page(wikidb_handle *handle, const char *title, const char *content,
                                const char *author, const char *message);

/**
 * Reads the current text of a page from its file (committed or not).
 *
 * Returns the page's bytes followed by a NUL, owned by the handle and valid
 * until the next successful wikidb_get_page on it (a 0 byte inside the page
 * ends the text for a C reader, though all bytes are stored). Returns NULL on
 * failure: "Invalid parameters to wikidb_get_page", "Page not found: TITLE"
 * (the previous result then stays valid), "Failed to read page: PATH" (the
 * system failed a read of the file midway, EIO: never a short page; the
 * previous result stays valid), or "Out of memory reading page" (the
 * previous result is then released).
 */
WIKIDB_API const char *wikidb_get_page(wikidb_handle *handle, const char *title);

/**
 * Removes a page and commits the removal.
 *
 * author and message as for wikidb_save_page; the default message is
 * "Delete TITLE". Deleting a page that does not exist succeeds when there is
 * nothing to commit. git removes the page from the index only ("rm -f
 * --cached"); the library removes the file.
 *
 * Returns 0, or -1 with "Invalid parameters to wikidb_delete_page" (also when
 * a directory of the page is a symbolic link; nothing is then removed),
 * "Invalid author", "Title collides with existing page: EXISTING", the
 * refusals and busy messages common to all writes, or the git runner's
 * message.
 *
 * The page's attached files (files/TITLE.wiki/, see "Attached files")
 * are deleted in the same commit.
 */
WIKIDB_API int wikidb_delete_page(wikidb_handle *handle, const char *title, const char *author,
                                  const char *message);

/* ------------------------------------------------------------ revisions */

/**
 * Reads a page as it was at a commit ("git show COMMIT:pages/TITLE.wiki").
 *
 * commit: any revision git accepts (typically a hash from the history);
 *         must not begin with '-'.
 *
 * Returns the text git printed, owned by the handle and valid until the next
 * successful wikidb_get_revision on it; a static empty string when the page
 * was empty at that commit. Returns NULL on failure with "Invalid parameters
 * to wikidb_get_revision" or the git runner's message (unknown commit, page
 * absent there); the previous result then stays valid.
 */
WIKIDB_API const char *wikidb_get_revision(wikidb_handle *handle, const char *title,
                                           const char *commit);

/**
 * The unified diff of a page between two commits, as git prints it.
 *
 * from_commit, to_commit: revisions git accepts, may be "", must not begin
 *         with '-'.
 *
 * Never returns NULL. Returns git's output (a diff, or git's complaint about
 * a revision it does not know: no error is then recorded) owned by the handle
 * and valid until the next wikidb_get_diff on it that passes the parameter
 * check, or a static empty string when git printed nothing. Invalid
 * parameters give the static empty string with "Invalid parameters to
 * wikidb_get_diff", the previous result staying valid.
 */
WIKIDB_API const char *wikidb_get_diff(wikidb_handle *handle, const char *title,
                                       const char *from_commit, const char *to_commit);

/**
 * Restores a page's text as of a commit and commits it with the message
 * "Rollback TITLE to COMMIT".
 *
 * commit: a revision git accepts; must not begin with '-'.
 * author: as for wikidb_save_page.
 *
 * The old text is read from git ("ls-tree", "cat-file"), written to the page
 * file by the library as a save writes it, and put in the index as that
 * commit's blob ("update-index --cacheinfo"): git itself never writes into
 * the work tree.
 *
 * Returns 0, also when the page already holds that text; -1 with "Invalid
 * parameters to wikidb_rollback" (also when a directory of the page is a
 * symbolic link, or the page was a link or submodule at that commit),
 * "Invalid author", "Title collides with existing page: EXISTING", the
 * refusals and busy messages common to all writes, "Failed to open file for
 * writing: PATH", "Failed to write content to: PATH", or the git runner's
 * message (an unknown commit, or no such page at it).
 *
 * Restoring a page HEAD does not hold (a deleted page, from its
 * "restore_from") also brings back the attached files commit held, in the
 * same commit, when HEAD holds none of the page's files; a rollback of a
 * page that stands changes no file.
 */
WIKIDB_API int wikidb_rollback(wikidb_handle *handle, const char *title, const char *commit,
                               const char *author);

/* -------------------------------------------------------------- reports */

/*
 * The three reports return one compact JSON array, owned by the handle in
 * the report's own slot and valid until the same report runs again on the
 * handle. A NULL handle gives the static "[]" with "Invalid handle". When git
 * fails or prints nothing, or memory runs out while the report is made, the
 * report is "[]" and no error is recorded: a report is whole or empty.
 */

/**
 * Names of the wiki's pages: ["a","b/c",...], in git's order, including
 * pages not yet committed. Names carry '/' between directories, without
 * "pages/" and ".wiki".
 *
 * prefix: NULL or "" for all pages; otherwise only names starting with these
 *         bytes (case-sensitive).
 */
WIKIDB_API const char *wikidb_list_pages_json(wikidb_handle *handle, const char *prefix);

/**
 * Commits touching a page, newest first:
 * [{"hash":H,"author":A,"date":D,"summary":S,"size":N},...]
 * H the full hash, A the author name, D the author date as "git log
 * --date=iso" prints it, S the subject, N the page's size in bytes in that
 * commit (0 where the page did not exist).
 *
 * Every side of a merge is walked, so an edit made on either side (by
 * another wiki that syncs with this one, say) is listed even where the merge
 * kept the other side's text; a merge itself is listed when the page in it
 * differs from the page in at least one of its parents.
 *
 * title: NULL or "" for every commit of the wiki, each with size 0.
 */
WIKIDB_API const char *wikidb_get_history_json(wikidb_handle *handle, const char *title);

/**
 * Page changes of the latest commits, newest first, one element per page
 * file a commit added, changed or removed:
 * [{"hash":H,"author":A,"date":D,"summary":S,"page":P},...]
 * with the fields of the history and P the page name. Author values are cut
 * to at most 255 bytes and subjects to at most 511, at the end of the last
 * whole UTF-8 character that fits, so UTF-8 in gives valid UTF-8 out.
 *
 * limit: number of commits to look at; 0 or negative means 50.
 */
WIKIDB_API const char *wikidb_get_recent_changes_json(wikidb_handle *handle, int limit);


/* ------------------------------------------------------------ write API */

/*
 * Writes a host can trust when several editors work at once.
 *
 * How these writes work, and what they promise beyond the functions above:
 *
 *  - The commit is built in git's object store from the branch tip, without
 *    the shared index or work tree: the touched trees are read with one
 *    cat-file, edited in memory, and the new blobs and trees stored with one
 *    unpack-objects (hash-object each in a repository whose hash is not
 *    SHA-1); commit-tree makes the commit, which is then published by a
 *    compare-and-swap of the branch HEAD names ("update-ref HEAD NEW OLD").
 *    Its cost grows with the directories touched, not with the wiki: a save
 *    rewrites only its page's directory tree and those above it.
 *    When the branch moved meanwhile (another process, or a person running
 *    git), the commit is built again on the new tip: a change to other pages
 *    is kept and is never a conflict; a change to a page whose revision the
 *    caller expected is a WIKIDB_CONFLICT. Two writers never lose each
 *    other's commit. The condition is checked on the page's text: the page
 *    is as expected when the branch holds exactly the text it had at the
 *    expected revision (so a change undone since, which a save could not
 *    lose, is no conflict), and no history is walked to check it.
 *  - Then exactly the touched pages' files (each replaced atomically, no
 *    symbolic link followed) and their index entries are brought to the new
 *    commit. Nothing else in the index or work tree changes: a change a host
 *    staged by hand stays staged and is not committed. A writer killed at any
 *    point leaves the old or the new commit published, never part of one; a
 *    record in .git names the pages it was changing, and the next writer of
 *    this API brings their files and index entries in line with HEAD first.
 *    The writer holds git's index lock from before it reads the branch tip
 *    until the index follows the commit (see wikidb_save_page), so a
 *    person's git commit cannot record the pages' old entries over it.
 *  - Hooks: these commits run no pre-commit, commit-msg or post-commit hook,
 *    since commit-tree runs none. A hook could change the commit after the
 *    caller's condition was checked, or fail a write another process already
 *    depends on; a host that wants checks makes them before it writes.
 *  - The new objects are stored loose, as git commit stores them; in a wiki
 *    with one very large directory of pages each save leaves a copy of that
 *    directory's tree (2.5 MB compressed at 100,000 pages). They are packed
 *    by the housekeeping every library commit counts towards (git's
 *    commit-graph refresh and "gc --auto" on the same cadence as for
 *    wikidb_save_page), so the repository does not grow without bound.
 *  - Titles, authors ("Invalid author" as for wikidb_save_page), the writer
 *    lock, its bounded wait and its messages, the repair after a writer that
 *    died, and the repository settings are as for wikidb_save_page. A write here without a message gets "Update TITLE",
 *    "Delete TITLE", "Rename FROM to TO", or "Change N pages" for a batch of
 *    several changes; the message is given to git whole, of any length.
 *  - A rename is recorded in its commit's message by a trailer line after a
 *    blank line, one per rename:  Wikidb-Rename: "OLD" -> "NEW"
 *    where OLD and NEW are the page names (with '/') written as JSON strings
 *    (quote, backslash and control bytes escaped), so any title round-trips.
 *  - expected_revision: NULL for no condition; "" when the page must not exist;
 *    otherwise the page's revision as wikidb_page_revision gave it, whole or
 *    abbreviated to 7 hex digits or more. Anything else is refused with
 *    "Invalid expected revision".
 *  - flags: 0 or WIKIDB_MERGE; other bits are refused with "Invalid flags".
 *  - Every write of this API, and wikidb_save_page, wikidb_delete_page and
 *    wikidb_rollback, empties the last commit (wikidb_last_commit) when it
 *    starts; every write of this API also empties the conflict report.
 *  - Messages of the write API's failures: "Invalid handle", "Invalid title",
 *    "Invalid expected revision", "Invalid flags", "Memory allocation failed",
 *    "Page not found: TITLE" (a rename's source is absent), "Page already
 *    exists: TITLE" (a rename's target is there), "Page path is blocked by a
 *    directory or file: PATH" (a page where a directory of pages is, or the
 *    reverse), "Not a page file: TITLE" (a rename of a link or submodule),
 *    "The branch kept moving while the commit was built", "Unexpected output
 *    from git cat-file", "Unexpected hash from git", or the git runner's
 *    message (git's own when, for instance, the branch stayed locked by
 *    another git); wikidb_commit_as also "Invalid date".
 */

/**
 * The page's revision: the full hash of the last commit that changed the
 * page, as HEAD's history tells it; "" when the page does not exist at HEAD
 * (never created, or deleted), also in a wiki without commits. This is the
 * token an editor keeps while its user edits, for wikidb_save_page_if.
 *
 * Returns the text in the handle's own slot for this query (valid until the
 * next wikidb_page_revision on it), or NULL with "Invalid handle", "Invalid
 * title", "Memory allocation failed" or the git runner's message.
 */
WIKIDB_API const char *wikidb_page_revision(wikidb_handle *handle, const char *title);

/**
 * Saves a page only if its revision is still the one expected.
 *
 * title, content, author, message as for wikidb_save_page (content NULL is an
 * empty page); expected_revision and flags as described above.
 *
 * Returns 0 when saved (wikidb_last_commit gives the commit, or "" when the
 * page already held this text); WIKIDB_CONFLICT when the page changed since
 * the expected revision (its text is no longer the one it had there, or it
 * was created or deleted): nothing is written and wikidb_conflict_json
 * describes it. With WIKIDB_MERGE, a text whose edits do not overlap the
 * page's changes since the expected revision is merged (git merge-file) and
 * committed at once: 0, and the report says "merged":true. Returns -1 on
 * failure with one of the messages above.
 */
WIKIDB_API int wikidb_save_page_if(wikidb_handle *handle, const char *title, const char *content,
                                   const char *author, const char *message,
                                   const char *expected_revision, int flags);

/**
 * The full hash of the commit the last write on this handle made: any write
 * of this API, wikidb_save_page, wikidb_delete_page, wikidb_rollback. "" when
 * that write made no commit (the wiki already held it, it conflicted or it
 * failed) or no write ran yet. Owned by the handle, valid until the next
 * write on it. A NULL handle gives NULL with "Invalid handle".
 */
WIKIDB_API const char *wikidb_last_commit(wikidb_handle *handle);

/**
 * The report of the last write of this API on the handle, as compact JSON:
 *   {"merged":B,"conflicts":[{"page":T,"expected":E,"current":C,
 *     "base_text":X,"ours":X,"theirs":X,"merged_text":X,"ours_text":X,
 *     "theirs_text":X,"base_revision":E,"ours_revision":null,
 *     "theirs_revision":C,"clean":B},...]}
 * One element per stale page (every one of a batch), in the order staged:
 * T the page name, E the revision expected ("" for must-not-exist), C its
 * revision now ("" when deleted). The texts: base_text the page at E, ours
 * the text being saved, theirs the page now, merged_text git's three-way
 * merge of them with conflict markers "<<<<<<< ours", "=======", ">>>>>>>
 * theirs" where the edits overlap; each is null where there is none (a
 * delete or rename has no "ours", a deleted page no "theirs", and no merge is
 * made without both); a text longer than WIKIDB_REPORT_TEXT_MAX bytes is
 * {"blob":ID,"size":N} instead (see wikidb_read_blob; the text being saved
 * and the merge are stored as blobs for it). ours_text and theirs_text are
 * the same texts, and base_revision and theirs_revision the same revisions
 * as E and C, under the names the sync report uses (ours_revision is null:
 * the text being saved has none); "ours" and "theirs" are kept for hosts
 * of 1.1 and will be removed in 1.3. clean: the merge had no overlap.
 * "merged" is true
 * when WIKIDB_MERGE merged every stale page and the merged texts were
 * committed (or the commit then failed: the call's result says which).
 * Without a conflict or merge: {"merged":false,"conflicts":[]}.
 *
 * Owned by the handle, valid until its next write of this API. A NULL handle
 * gives NULL with "Invalid handle".
 */
WIKIDB_API const char *wikidb_conflict_json(wikidb_handle *handle);

/**
 * Renames (moves) a page in one commit, keeping its text and history: the
 * commit removes FROM and adds TO with the same content, and carries the
 * Wikidb-Rename trailer. author and message as for wikidb_save_page; the
 * default message is "Rename FROM to TO".
 *
 * Returns 0, or -1 with "Page not found: FROM", "Page already exists: TO"
 * (also when both name the same page) or another message above.
 *
 * The page's attached files at HEAD move with it in the same commit (the
 * rename trailer covers them); a file of the same name already under TO is
 * never overwritten: WIKIDB_CONFLICT, nothing written. wikidb_stage_rename
 * and wikidb_stage_delete carry the files likewise. Links and submodules
 * someone committed among the files are no files and stay.
 */
WIKIDB_API int wikidb_rename_page(wikidb_handle *handle, const char *from, const char *to,
                                  const char *author, const char *message);

/**
 * Renames a page as wikidb_rename_page does (its attached files move with
 * it, the commit carries the rename trailer), only if FROM's revision is
 * still the one expected, and (with WIKIDB_REWRITE_LINKS) with every link to
 * it made to name TO, all in one commit (1.2.0).
 *
 * expected_revision: FROM's revision as for wikidb_save_page_if (NULL: no
 * condition); a stale FROM gives WIKIDB_CONFLICT, nothing written, and
 * wikidb_conflict_json describes it. flags: 0, WIKIDB_MERGE (no rename
 * merges: it only changes nothing here) and WIKIDB_REWRITE_LINKS; other bits
 * give "Invalid flags". author and message as for wikidb_rename_page.
 *
 * With WIKIDB_REWRITE_LINKS, as the branch holds the wiki when the commit
 * is made (links are those the link index reads: wiki links and relative
 * Markdown links, never inside code):
 *  - every link of every page whose title is FROM names TO instead: a wiki
 *    link's target is replaced, its "#anchor" and "|label" kept; a Markdown
 *    link's path becomes the relative path from the linking page's folder to
 *    TO (bytes a link cannot hold percent-encoded, UTF-8 kept), its "#..."
 *    and "?..." kept;
 *  - the page's own relative Markdown links are rewritten to name, from
 *    TO's folder, the titles they named from FROM's;
 *  - the redirect record meta/redirects/FROM.wiki is written, holding TO and
 *    a line feed (a title that exists as a page wins over its redirect;
 *    readers follow at most 16 of them), and a record at
 *    meta/redirects/TO.wiki, if any, is removed: the page now stands there.
 *    Records live in the repository only, never as files of the wiki root.
 * Every other byte of every page stays. Pages that may link are found with
 * one search of the commit for the letters and digits of FROM's last part,
 * so a link that percent-encodes a letter or digit of it (%41 for A) is not
 * seen. A page changed by someone else while the rename is built is read
 * again: the commit is published only on the very tip its texts were read
 * from, so no change is lost. A page that is a link or submodule in git is
 * never rewritten.
 *
 * Returns 0 (wikidb_last_commit gives the commit), WIKIDB_CONFLICT, or -1
 * with a message of wikidb_rename_page, or "A wiki link cannot name the
 * title: TO" (TO holds '[', ']', '|', '#', a line break, or blanks at its
 * ends, and a wiki link names FROM: nothing is written), "Unexpected output
 * from git cat-file", or the git runner's message.
 */
WIKIDB_API int wikidb_rename_page_if(wikidb_handle *handle, const char *from, const char *to,
                                     const char *expected_revision, int flags,
                                     const char *author, const char *message);

/**
 * Batches: several changes committed as one commit, all or nothing.
 *
 * wikidb_begin opens a batch on the handle ("A batch is already begun on this
 * handle" when one is open). The stage functions record a change and its
 * condition, touching nothing yet; they take titles and expected revisions
 * as above and fail with "No batch begun on this handle", "Invalid title",
 * "Invalid expected revision" or "Memory allocation failed" (the batch then
 * stays as it was). Changes apply in the order staged, so a page saved and
 * then renamed in one batch moves with its new text; each expected revision
 * is checked against the page as the branch holds it when committing.
 *
 * wikidb_commit commits the batch with one author and message and ends it,
 * whatever the outcome: 0 (an empty batch, or one that changes nothing, makes
 * no commit), WIKIDB_CONFLICT when any page is stale (nothing committed; the
 * report lists every stale page; with WIKIDB_MERGE all are merged when every
 * one is a save that merges without overlap), or -1. wikidb_abort drops the
 * batch and writes nothing. wikidb_close drops an open batch.
 */
WIKIDB_API int wikidb_begin(wikidb_handle *handle);
WIKIDB_API int wikidb_stage_save(wikidb_handle *handle, const char *title, const char *content,
                                 const char *expected_revision);
WIKIDB_API int wikidb_stage_delete(wikidb_handle *handle, const char *title,
                                   const char *expected_revision);
WIKIDB_API int wikidb_stage_rename(wikidb_handle *handle, const char *from, const char *to,
                                   const char *expected_revision);
/* wikidb_stage_rename with flags (1.2.0): 0 or WIKIDB_REWRITE_LINKS, which
   rewrites the links to FROM as wikidb_rename_page_if does when the batch
   is committed, in pages the batch does not itself save, delete or rename
   (those stay as staged); other bits give "Invalid flags". */
WIKIDB_API int wikidb_stage_rename_flags(wikidb_handle *handle, const char *from, const char *to,
                                         const char *expected_revision, int flags);
WIKIDB_API int wikidb_commit(wikidb_handle *handle, const char *author, const char *message,
                             int flags);

/**
 * wikidb_commit for imports: the commit takes the given author and committer
 * ("Name <mail>" as for author elsewhere; committer NULL or "" for the
 * repository's identity) and dates (NULL or "" for now), so that a wiki
 * migrated from elsewhere keeps its history. A date is read by git's own
 * parser: "@UNIX +ZONE" (e.g. "@1700000000 +0100"), ISO 8601
 * ("2023-11-14 22:13:20 +0100", "2023-11-14T22:13:20-05:00"), RFC 2822 or
 * another form git reads, and the commit records git's reading of it. So
 * that nothing the library commits fails "git fsck --strict" (a remote that
 * checks objects would refuse it and every later push), a date is refused
 * with "Invalid date" before anything is written when it holds a control
 * byte (line feed, tab, ...), when a numeric zone written in it is not
 * +HHMM, +HH:MM or +HH (or '-') with HH 00-23 and MM 00-59 ("+9999",
 * "+0160", "+99"), when git cannot read it, or when it falls outside
 * 1970-01-01 to 9999-12-31 23:59:59 UTC (@0 to @253402300799).
 */
WIKIDB_API int wikidb_commit_as(wikidb_handle *handle, const char *author, const char *author_date,
                                const char *committer, const char *committer_date,
                                const char *message, int flags);
WIKIDB_API int wikidb_abort(wikidb_handle *handle);
/* ---------------------------------------------------------- paged reads */

/*
 * Reads for a host that shows a wiki of any size a page at a time. Unlike
 * the reports above they report failures: each returns its JSON text, owned
 * by the handle in the function's own slot (valid until the same function
 * runs again on the handle, or wikidb_close), or NULL with a message: the
 * git runner's message when git failed (git's standard error, never taken
 * for content), "Invalid handle", "Out of memory", or the function's own
 * messages below.
 *
 * Entries of the histories share these members, in this order:
 *   "hash"      the commit's full hash
 *   "author"    the author's name, "email" the author's e-mail address
 *   "date"      the author date as "git log --date=iso" prints it
 *   "timestamp" the same as seconds since 1970 (UTC)
 *   "summary"   the subject line of the message
 */

#define WIKIDB_FOLLOW 0x100          /* history flag: follow recorded renames */
#define WIKIDB_HISTORY_FILES 0x200   /* history flag: a page's attached files too (1.2.0) */
#define WIKIDB_HISTORY_FLAGS (WIKIDB_FOLLOW | WIKIDB_HISTORY_FILES)
#define WIKIDB_SEARCH_WORDS 0x10000  /* search flag: whole words only */
#define WIKIDB_SEARCH_TITLES 0x20000 /* search flag: page titles too */
#define WIKIDB_SEARCH_REGEX 0x40000  /* search flag: words are extended regular expressions */
#define WIKIDB_SEARCH_CASE 0x80000   /* search flag: letter case must match */
#define WIKIDB_SEARCH_FLAGS                                                        \
  (WIKIDB_SEARCH_WORDS | WIKIDB_SEARCH_TITLES | WIKIDB_SEARCH_REGEX | WIKIDB_SEARCH_CASE)

/**
 * One page of the history of a page, or of the whole wiki, newest first:
 *   {"entries":[ENTRY,...],"next":CURSOR}
 * CURSOR is a string to pass back for the following page, or null after
 * the last one.
 *
 * title:  a page title, or NULL or "" for the whole wiki.
 * cursor: NULL or "" for the first page; else a "next" value this function
 *         returned for the same title, author, since, until and flags. The
 *         cursor pins the commit the first page started from, so commits
 *         made meanwhile neither shift nor repeat entries, and it counts
 *         commits of git's own walk, so merges lose none: the pages of a walk
 *         at any limit join into exactly the list one call with a limit
 *         large enough gives. Where no merge lies behind the commit the
 *         first page started from, it also names the commit the walk goes
 *         on from, and a later page costs what the first does; otherwise
 *         git skips the entries already shown. It is plain ASCII
 *         (letters, digits, '.', '-') and safe in a URL.
 * limit:  entries per page; 0 or negative means 50, at most 10000.
 * author: NULL or "" for all; else only commits whose author "Name <mail>"
 *         holds this text, in any ASCII letter case (a literal text, not a
 *         pattern; no line breaks).
 * since, until: NULL or "" for no bound; else only commits whose commit
 *         date is at or after since, at or before until. A date is "@N" or
 *         N (seconds since 1970), or "YYYY-MM-DD" with an optional time
 *         "HH:MM" or "HH:MM:SS" after 'T' or ' ' and an optional zone "Z",
 *         "+HH", "+HHMM" or "+HH:MM"; no time means midnight, no zone UTC.
 * flags:  0, or WIKIDB_FOLLOW to continue a page's history under its old title
 *         before each rename recorded in a commit message by a line
 *           Wikidb-Rename: "OLD" -> "NEW"
 *         (titles as JSON strings, the form wikidb_rename_page writes), when
 *         that commit did remove OLD and add NEW. Renames made outside the
 *         library are not followed: the history then ends at the commit
 *         that added the page under its new title. Each stretch under one
 *         title is a plain path-limited walk, so git's commit-graph filters
 *         keep it fast.
 *         WIKIDB_HISTORY_FILES (1.2.0, with a title; the whole wiki's
 *         history always names files) also lists the commits that changed
 *         only the page's attached files (files/TITLE.wiki/), and gives each
 *         entry a "files" member (below). It may be combined with
 *         WIKIDB_FOLLOW; its cursors are not those of the same query
 *         without it.
 *
 * A page ENTRY has the shared members, then
 *   "size"  the page's size in bytes in that commit (0 where it removed it)
 *   "page"  the title the page had in that commit
 *   "renamed_from"  only on the commit of a followed rename: the old title.
 *   "files"  only with WIKIDB_HISTORY_FILES: [{"page":P,"name":N,"kind":K},
 *           ...], the page's attached files the commit changed, as in the
 *           whole-wiki entries below ([] for a commit that changed the page
 *           only; "size" is then the page's size in that commit, 0 where it
 *           did not exist).
 * A whole-wiki ENTRY has the shared members, then
 *   "pages":[{"page":P,"kind":K},...], the page files the commit changed,
 *   K one of "added", "modified", "deleted", "renamed"; a renamed page also
 *   has "from":OLD. Recorded renames are paired, and git's own rename
 *   detection pairs the others it finds similar enough. Then (1.2.0)
 *   "files":[{"page":P,"name":N,"kind":K},...], the attached files the
 *   commit changed, named apart from the page files: P the page the file
 *   belongs to, N its name; a file moved with its page is "renamed" and has
 *   "from_page" and "from_name". A commit that is no merge is listed only
 *   where it changed the pages or the attached files. Every
 *   merge of the history is listed, whether or not it changed a page (git
 *   keeps each merge to join the sides of the walk), always with
 *   "pages":[]: what a merge brought in is listed with the commits of the
 *   side that made it.
 * Every side of a merge is walked: an edit made on either side is listed,
 * even where the merge kept the other side's text. A page's history lists a
 * merge only where both sides had changed the page. (A page history whose
 * commits include a merge costs a walk of all of them before the first
 * entry; one without merges does not.)
 *
 * Fails with "Invalid flags" (a bit outside WIKIDB_HISTORY_FLAGS), "Invalid
 * title", "Invalid cursor" (not made by this function for this query: also
 * a cursor whose commits are not in HEAD's history, gone or naming a blob, a
 * tree or a commit of another branch, and, without WIKIDB_FOLLOW, a cursor
 * of another page), "Invalid author filter", "Invalid date: D", "Page not
 * found: TITLE" (a first page of a title that no commit ever had; with
 * filters that leave nothing of an existing page the entries are empty), or
 * git's failure.
 */
WIKIDB_API const char *wikidb_history_page_json(wikidb_handle *handle, const char *title,
                                                const char *cursor, int limit,
                                                const char *author, const char *since,
                                                const char *until, int flags);

/**
 * Recent changes, paged: wikidb_history_page_json for the whole wiki with
 * the same entries, cursor and messages, filtered by author and since, in
 * its own slot. Its cursors and the history's are not interchangeable.
 */
WIKIDB_API const char *wikidb_recent_page_json(wikidb_handle *handle, const char *cursor,
                                               int limit, const char *author, const char *since);

/**
 * How far git's changed-path filters, which keep page histories and blames
 * fast, cover the history: the share of the commit-graph's commits that
 * have one, in percent (0 to 99), or 100 when none is missing (or there is
 * no graph to fill). A history imported by other means starts without
 * them; every open, every 50th commit of a handle, and every page history
 * (wikidb_history_page_json with a title) and blame computes another step
 * of them while some are missing, sized by the speed measured on this
 * repository so that a step takes about 0.8 s. A host may show this while
 * it is below 100.
 *
 * Returns the percentage, or -1 with "Invalid handle". Reads a few files;
 * starts no process.
 */
WIKIDB_API int wikidb_history_index_progress(wikidb_handle *handle);

/**
 * Full-text search of the pages in the work tree (the tracked page files):
 *   {"hits":[{"page":P,"line":N,"column":C,"text":T},...],"truncated":B}
 * N the line number (from 1), C the byte column (from 1) of the first match
 * on that line, T the line without its line end, cut to 500 bytes at a
 * character boundary. Hits come page by page in git's path order, lines in
 * order. B is true when more hits exist than were returned.
 *
 * query: words separated by white space (at most 32), each a literal text
 *        unless WIKIDB_SEARCH_REGEX. A page matches when it holds every word
 *        somewhere, in any order and on any lines; its hits are the lines
 *        holding any of them. Letter case is ignored for ASCII, Latin-1,
 *        Latin Extended-A and Additional, Greek (with final sigma), Cyrillic
 *        and Armenian (folded by the library, the same on every system);
 *        other scripts match exactly. No word ever reaches git as an option.
 * limit: most hits returned; 0 or negative means 100, at most 10000.
 * flags: WIKIDB_SEARCH_WORDS: a match must not touch a letter, digit or '_'
 *        on either side (ASCII letters and digits; any byte above 0x7F
 *        counts as a letter for titles, not for page text, as git does).
 *        WIKIDB_SEARCH_TITLES: page titles holding every word come first,
 *        with "line" 0, "column" the byte position of the first word in the
 *        folded title (from 1), and the title as "text".
 *        WIKIDB_SEARCH_REGEX: words are POSIX extended regular expressions,
 *        matched by git in the C.UTF-8 locale (letter case beyond ASCII as
 *        that locale has it, where it exists).
 *        WIKIDB_SEARCH_CASE: case-sensitive.
 *
 * Bounds: a search never costs the host more than this. With
 * WIKIDB_SEARCH_REGEX each word is at most 1000 bytes, and its elements
 * counted as often as counted repetitions copy them ("a{1,100}" is 100,
 * "(ab){1,10}" 20, nesting multiplies, "x+" counts x twice, a bracket
 * expression once) are at most 2000, checked before git runs. Each git the
 * search runs is stopped after the handle's time bound (30 s unless set
 * with wikidb_search_limits) and, on Linux, may map at most the handle's
 * memory bound (1024 MiB of address space; not where git's environment
 * preloads a library with LD_PRELOAD, as a sanitizer's runtime does, which
 * reserves far more address space than git uses); the host's other calls
 * are not bounded by these. (Windows applies the time bound, not yet the
 * memory bound; the pattern bound holds everywhere.)
 *
 * Fails with "Invalid flags" (a bit outside WIKIDB_SEARCH_FLAGS), "Empty
 * search query", "Too many search words (at most 32)",
 * "Search pattern too long (at most 1000 bytes)", "Search pattern too
 * complex (at most 2000 elements, counted repetitions multiplied out)",
 * "Search took longer than its bound (N ms)", "Search needed more memory
 * than its bound (N MiB)", "Invalid regular expression: REASON" (git
 * refused a pattern that the C library's regcomp refuses too, REASON in
 * its words; where there is no regcomp, as on Windows, git's failure is
 * given instead), or git's failure.
 */
WIKIDB_API const char *wikidb_search_json(wikidb_handle *handle, const char *query, int limit,
                                          int flags);

/**
 * Sets the bounds of the gits a search on this handle runs (see
 * wikidb_search_json), for the handle's life.
 *
 * milliseconds: how long each git may run, 1 to 600000; 0 for the default,
 *               30000.
 * megabytes:    the address space each git may map, in MiB, 16 to 1048576;
 *               0 for the default, 1024. Applied on Linux only.
 *
 * Returns 0, or -1 with "Invalid handle" or "Invalid search limits" (a
 * value out of range; nothing is changed then).
 */
WIKIDB_API int wikidb_search_limits(wikidb_handle *handle, int milliseconds, int megabytes);

/**
 * Pages that some commit removed and that HEAD does not hold, most recently
 * removed first:
 *   [{"hash":H,"author":A,"email":E,"date":D,"timestamp":T,"summary":S,
 *     "page":P,"deleted_in":H,"restore_from":R},...]
 * the commit members (see the paged reads) of H, the commit that last
 * removed the page ("deleted_in" repeats it), R its first parent, where the
 * page had its last text: wikidb_rollback(handle, P, R, author) brings it
 * back. Listed are exactly the page files that HEAD lacks, each with the
 * newest commit that removed it, except pages renamed away (1.2.0): when
 * that commit carries a Wikidb-Rename trailer naming the page as the old
 * title, or HEAD holds a redirect record for it (meta/redirects/P.wiki,
 * see wikidb_rename_page_if), the page lives on under its new title and is
 * not offered for restore; so "renamed_to" (1.1) is no longer given.
 * An empty wiki gives []. Walks the whole history; fails only with git's
 * failure or "Out of memory".
 */
WIKIDB_API const char *wikidb_deleted_pages_json(wikidb_handle *handle);

/**
 * Who last changed each line of a page, as of a revision:
 *   [{"line":N,"hash":H,"author":A,"email":E,"date":D,"timestamp":T,
 *     "summary":S,"page":P,"text":X},...]
 * one element per line, N from 1; D in the "git log --date=iso" form; P the
 * title the page had in commit H; X the line without its line feed. The
 * history walks across renames git detects by itself (the text mostly
 * unchanged), and across recorded renames (see wikidb_history_page_json)
 * also when the renaming commit changed the text: lines the rename left
 * alone are traced under the old title from the commit before it.
 *
 * revision: NULL for HEAD, else a revision git accepts (not beginning
 *           with '-', no line breaks).
 *
 * Fails with "Invalid parameters to wikidb_blame_json", "Unknown revision:
 * REV", "Page not found: TITLE" (an empty wiki), or git's failure (the page
 * absent at that revision among them, in git's words).
 *
 * Blame is for text pages only: an attached file has none (its title and
 * name name no page).
 */
WIKIDB_API const char *wikidb_blame_json(wikidb_handle *handle, const char *title,
                                         const char *revision);

/* ----------------------------------------------------------------- sync */

/*
 * Sync: a wiki meeting other clones of itself at a remote git repository
 * (a URL git reaches, or the name of a remote of the repository's own git
 * configuration).
 *
 * How a sync works, and what it promises:
 *
 *  - The remote's branch is read with "ls-remote" and fetched, when its tip
 *    is new here, into the private ref refs/wikidb/fetch/NAME (never the
 *    user's remote-tracking refs, no FETCH_HEAD). Integration then runs
 *    under the writer lock, without a merge or rebase in the work tree:
 *      - the remote behind or equal: nothing to integrate;
 *      - the remote ahead only: the branch is moved to the remote's tip by a
 *        compare-and-swap ("fast_forward");
 *      - both moved: "git merge-tree --write-tree" merges the two in
 *        objects; a clean result is committed with both tips as parents
 *        (every commit of both sides keeps its author; the merge itself is
 *        the repository's identity, message "Sync with NAME/BRANCH") and
 *        published by a compare-and-swap ("merged").
 *    After a move exactly the changed files and their index entries are
 *    brought to the new commit, journalled as the write API's commits are,
 *    so a sync killed at any point leaves the old or the new commit and the
 *    next writer brings the pages in line. Then the result is pushed (never
 *    forced). A push refused because the remote moved meanwhile, or a branch
 *    that moved during integration, starts the sync again, at most 8 rounds
 *    ("The remote kept moving during the sync"). Sync is idempotent: after
 *    any failure (remote down, network cut, process killed) it is simply
 *    called again.
 *  - What a wiki root holds as files: exactly the pages of HEAD's tree,
 *    i.e. each path "pages/TITLE.wiki" of a regular file (mode 100644 or
 *    100755) whose TITLE the title rules above accept and gives back that
 *    very path ("pages/a\b.wiki" does not: it would be read from
 *    "pages/a/b.wiki") and is valid UTF-8. Every other path of the tree
 *    (top-level files such as .gitattributes, .mailmap, .gitmodules or
 *    meta/x; symbolic links; submodules; "pages/x.wiki/y.wiki"; a file
 *    "pages/Dir"; names that are not UTF-8) is never written: its index
 *    entry follows the commit and is marked skip-worktree, so no status
 *    shows it deleted and no commit drops it; wikidb_list_pages_json does
 *    not list it; a page file at such a path (a page a remote turned into
 *    a link) is removed. A sync removes before it adds, and removes the
 *    directories a removed page empties. Modes are kept. Before it changes
 *    anything, a sync checks that nothing that is not the wiki's (a
 *    person's directory or file, a link) stands where a page it brings
 *    goes; when something does, it fails with "Sync cannot write
 *    ROOT/PATH: something that is not a page of the wiki is in its way (a
 *    person must move it)" and nothing changes. A sync whose commit was
 *    published but whose files could not all be written fails with the
 *    writing's message; the next writer completes them.
 *  - A conflict (both sides changed a page in overlapping ways, or one
 *    changed and the other deleted it) changes nothing here: no merge
 *    state, no conflict marker in any page file. The report lists each such
 *    page, and a record in .git (wikidb-sync-NAME-conflicts) remembers it.
 *    The host resolves a page with wikidb_sync_resolve (a conditional save
 *    of the resolved text on top of the reported "ours" revision) and syncs
 *    again: a resolved page whose remote side has not changed since the
 *    report is taken as this wiki holds it (the resolution, or a later save
 *    on top of it). A page the host merely saved again, or whose remote side
 *    changed again, is reported again: no conflict is settled for one side
 *    without the host saying so.
 *  - The remote's URL is never taken for an option: a URL beginning with
 *    '-' or holding control bytes is refused, and git receives it after
 *    "--end-of-options". Transports through a remote helper ("ext::CMD",
 *    "fd::N", any "X::ADDRESS") are refused unless flags hold
 *    WIKIDB_SYNC_ALLOW_COMMANDS; the gits of a sync run with protocol.allow
 *    "never" except file, git, http, https and ssh (and ext only with that
 *    flag), so a URL rewritten by the user's "insteadOf" cannot reach one
 *    either; settings the host's environment passes to every git
 *    (GIT_CONFIG_PARAMETERS, as "git -c" sets) are not given to these gits,
 *    since they could reopen one. These gits keep every setting the
 *    library pins for all gits (see git's environment above), numbered
 *    before the sync's own. They run with GIT_TERMINAL_PROMPT=0 and no
 *    askpass program, so
 *    nothing waits for a password, and give up an http transfer slower than
 *    1 KB/s for 60 s. A URL holding a password ("https://USER:PASSWORD@HOST/")
 *    is refused: git would store it and repeat it in messages. Credentials
 *    go through wikidb_sync_config: for a server with basic authentication
 *    (apache's, a forge's) "http.extraHeader" with "Authorization: Basic
 *    BASE64(USER:PASSWORD)", for a token "Authorization: Bearer TOKEN";
 *    they reach git in its environment for the sync's gits only, never the
 *    URL, .git/config, a message or the report. A git credential helper of
 *    the user's configuration also works. Credentials the server refuses
 *    fail the sync with WIKIDB_ERR_NETWORK, as an unreachable server does
 *    (git's words tell which). The handle's http.sslCAInfo, sslCAPath,
 *    sslCert, sslKey, sslVersion, sslCipherList, sslBackend, userAgent and
 *    proxyAuthMethod outrank the host's GIT_SSL_* and GIT_HTTP_* variables
 *    of the same meaning, and GIT_HTTP_LOW_SPEED_LIMIT and _TIME never lift
 *    the no-progress bound. Messages that repeat a URL give it without its
 *    user part.
 *    ssh runs as the user's git runs it: host keys are
 *    checked as the user's settings say. All of this is set in the
 *    environment of those gits only, never in the process's.
 *  - Attached files (files/TITLE.wiki/NAME, see below) travel as pages do,
 *    through the same merge in objects, and stay in the objects and index.
 *    They are never merged as text: a file both sides changed (or added,
 *    or one changed and the other deleted) differently since the common
 *    commit is a conflict even where git's merge, or an attribute's merge
 *    driver, would have combined its bytes. Its report entry names both
 *    blobs and embeds no bytes. wikidb_sync_resolve takes pages only: a
 *    file's conflict is settled by a policy.
 *  - Policies (1.2.0): with WIKIDB_SYNC_KEEP_OURS, _TAKE_THEIRS, _KEEP_BOTH
 *    or _RESET a merge settles its conflicts itself (a page the host
 *    resolved with wikidb_sync_resolve keeps its resolution). Each settled
 *    path is still listed in "conflicts", its "settled" naming the policy,
 *    so no conflict passes unseen. KEEP_OURS keeps each conflicted path as
 *    this wiki holds it (a deletion too), TAKE_THEIRS as the remote does;
 *    either way the merge commit has both tips as parents and is pushed.
 *    KEEP_BOTH writes into a page both sides hold git's merge of the
 *    texts with the markers "<<<<<<< ours", "=======", ">>>>>>> theirs"
 *    (the report's merged_text), keeps the side that did not delete a page
 *    or file, and keeps ours for a file both sides hold (no markers in a
 *    file): theirs stays in the merge's second parent, its blob named by
 *    "theirs_blob" (read with wikidb_read_blob, attach it under another
 *    name to keep it beside ours). RESET, on a conflict, moves the branch
 *    to the remote's tip (state "reset", nothing pushed) after keeping this
 *    wiki's tip on refs/wikidb/backup/REMOTE/SECONDS (a suffix "-N" when a
 *    backup of that second exists), named by "backup_ref": nothing is
 *    dropped without a ref; "git log REF" shows it, and no sync ever
 *    deletes it. A merge without conflicts is made as without a policy.
 *  - A sync moves one ref at the remote, its branch; push options reach
 *    the server through wikidb_sync_config(h, "push.pushOption", "ci.skip")
 *    (the server must accept them, git's receive.advertisePushOptions).
 *  - The report, in the handle's sync slot (wikidb_sync_report):
 *      {"state":S,"ahead":N,"behind":M,"rewritten":B,
 *       "pages_changed":[P,...],"files_changed":[F,...],"conflicts":[C,...],
 *       "unrepresentable":[U,...],"refused":[X,...],"remote_lines":[L,...],
 *       "backup_ref":K}
 *    S one of "up_to_date" (nothing to integrate or push; also a pull-only
 *    sync with local commits left unpushed), "pushed" (only local commits,
 *    now pushed), "fast_forward", "merged", "conflict", "reset" (the reset
 *    policy took the remote's tip) or "refused" (the server refused the
 *    push; what the integration did here stands). A sync that fails after
 *    a round changed this wiki (a merge, fast-forward or reset published
 *    here, then the push failed or the remote kept moving) returns -1 with
 *    its message and still fills the report: S that round's state, and the
 *    pages changed and conflicts settled (markers included) by every round
 *    whose result stands here. Other failures leave no report (NULL).
 *    N and M the commits only here and only at the remote when the sync
 *    began its last round.
 *    B true when the remote's branch no longer contains the tip the last
 *    sync saw (it was force-pushed, or deleted and is pushed again): its
 *    history is then merged like any
 *    other, so nothing of this wiki is lost, and the host is told. P the
 *    pages (names as wikidb_list_pages_json gives them) this sync changed
 *    here; each F {"page":T,"name":N} an attached file it changed, added or
 *    deleted here. Each C: {"page":T,"file":N,"path":R,"base":X,"ours":O,
 *    "theirs":H,"base_text":..,"ours_text":..,"theirs_text":..,
 *    "base_revision":X,"ours_revision":O,"theirs_revision":H,
 *    "merged_text":..,"base_blob":BB,"ours_blob":OB,"theirs_blob":TB,
 *    "settled":Y} with
 *    T the page name (the page of an attached file; the repository path R
 *    for another path that is not a page), N the attached file's name (null
 *    for a page), BB, OB, TB the path's blob ids on each side ("" where
 *    absent; an attached file's texts and merged_text are always null), Y
 *    the policy that settled it ("ours", "theirs", "both", "reset") or null
 *    when it is left to the host,
 *    X, O, H the page's revisions at the common ancestor, here and at the
 *    remote ("" where the page is absent), the three texts (null where
 *    absent) and git's three-way merge with markers "<<<<<<< ours",
 *    "=======", ">>>>>>> theirs" (null unless both sides have the page).
 *    "base", "ours" and "theirs" repeat the *_revision members, the names
 *    the write API's conflict report shares; they are kept for hosts of 1.1
 *    and will be removed in 1.3.
 *    A text longer than WIKIDB_REPORT_TEXT_MAX bytes is given as
 *    {"blob":ID,"size":N} instead, ID its blob in the repository (stored
 *    for a merged text), read with wikidb_read_blob; so a report stays
 *    within a small multiple of the names and revisions it lists. Each U
 *    a repository path this sync brought that the root does not hold as a
 *    file (see above) and that is not an attached file; not written here,
 *    kept in the index and objects. Each X {"ref":REF,"reason":W} a ref the
 *    server refused with git's reason for it, each L one of the server's
 *    own "remote:" lines (at most 16, each cut to 160 bytes at a
 *    character's boundary, control bytes removed); both empty unless state
 *    is "refused". K the backup ref of a reset, else null.
 */

/**
 * The longest text (in bytes) that a conflict report (wikidb_conflict_json,
 * the sync report) embeds; a longer one is named by its blob instead.
 */
#define WIKIDB_REPORT_TEXT_MAX 1048576

/**
 * Reads a blob of the wiki's repository by its id: the texts a report
 * names as {"blob":ID,"size":N} instead of embedding them.
 *
 * id:  the blob's full id, 40 (SHA-1) or 64 (SHA-256) lowercase hex digits.
 * len: receives the number of bytes (0 on failure); required.
 *
 * Returns the bytes, which may hold NUL bytes, followed by one NUL byte
 * (not counted in len); owned by the handle and valid until its next
 * wikidb_read_blob or wikidb_close. NULL on failure: "Invalid handle",
 * "Invalid parameters to wikidb_read_blob" (no len, or id not of that
 * form), "Blob not found: ID" (no object, or one that is not a blob),
 * "Memory allocation failed", or the git runner's message.
 */
WIKIDB_API const char *wikidb_read_blob(wikidb_handle *handle, const char *id, size_t *len);

/** Flags of wikidb_sync. */
#define WIKIDB_SYNC_PULL_ONLY 0x1000000       /* integrate, never push */
#define WIKIDB_SYNC_PUSH_ONLY 0x2000000       /* push; fail when the remote has news */
#define WIKIDB_SYNC_ALLOW_UNRELATED 0x4000000 /* merge a remote history without a common commit */
#define WIKIDB_SYNC_ALLOW_COMMANDS 0x8000000  /* allow transports that run commands (ext::) */
/* Conflict policies (1.2.0): a conflicted page or file is settled as asked
 * instead of reported alone; see "Policies" above. KEEP_BOTH is KEEP_OURS
 * and TAKE_THEIRS together; RESET goes with neither. */
#define WIKIDB_SYNC_KEEP_OURS 0x10000000   /* conflicted paths as this wiki holds them */
#define WIKIDB_SYNC_TAKE_THEIRS 0x20000000 /* conflicted paths as the remote holds them */
#define WIKIDB_SYNC_KEEP_BOTH 0x30000000   /* KEEP_OURS and TAKE_THEIRS: keep both */
#define WIKIDB_SYNC_RESET 0x40000000       /* on conflict, the remote's tip; ours kept on a backup ref */
#define WIKIDB_SYNC_FLAGS                                                          \
  (WIKIDB_SYNC_PULL_ONLY | WIKIDB_SYNC_PUSH_ONLY | WIKIDB_SYNC_ALLOW_UNRELATED |   \
   WIKIDB_SYNC_ALLOW_COMMANDS | WIKIDB_SYNC_KEEP_BOTH | WIKIDB_SYNC_RESET)

/**
 * Stores a remote for the wiki in its repository's configuration
 * (wikidb-remote.NAME.url and .branch).
 *
 * name:   letters, digits, '.', '_', '-', not starting with '-' or '.', no
 *         "..", not ending in '.' or ".lock" (git's rules for a ref's
 *         component), at most 64 bytes.
 * url:    a URL or path git reaches, or the name of a remote of the
 *         repository's git configuration (its URL is then read at each
 *         sync); not beginning with '-', no control bytes, under 1024 bytes,
 *         no password in it (see above).
 * branch: the remote's branch; NULL or "" for the branch HEAD names here.
 *         "refs/heads/NAME" means branch NAME. A name git check-ref-format
 *         --branch refuses is refused: empty components, a component
 *         beginning with '.' or ending with ".lock", "..", "@{", "@" or
 *         "HEAD" alone, a final '.', a leading '-', blanks, control bytes
 *         and any of ~ ^ : ? * [ \.
 *
 * Returns 0, or -1 with "Invalid handle", "Invalid remote name", "Invalid
 * remote URL: URL" (URL without its user part), "Remote URL holds a
 * password: give credentials with wikidb_sync_config (e.g.
 * http.extraHeader) or a git credential helper", "Invalid remote branch:
 * BRANCH", or the git runner's message.
 */
WIKIDB_API int wikidb_remote_set(wikidb_handle *handle, const char *name, const char *url,
                                 const char *branch);

/**
 * Adds a git setting for the network gits of this handle's syncs, e.g.
 * "http.extraHeader" with a token, or "http.sslCAInfo": credentials and
 * transport options stay per handle, never in the process's environment.
 * Settings of "protocol." are refused (the flags decide them); a key given
 * again adds another value, as git's multi-valued settings do.
 * "push.pushOption" (git's own name, any letter case) sends a push option
 * with each push of a sync, e.g. "ci.skip"; a value holding a newline or
 * other control byte is refused.
 *
 * Two keys are the library's own and never reach git, both whole seconds
 * from 1 to 86400 (the last value given counts):
 *  - "wikidb.timeout" (default 600): the deadline of a whole sync, on every
 *    transport; every git still running then is stopped and the sync fails
 *    with WIKIDB_ERR_NETWORK and "Sync with remote NAME (URL) gave up after
 *    N s" (the URL without its user part). Nothing local changes by it.
 *  - "wikidb.lowSpeedTime" (default 60): the no-progress bound, how long an
 *    HTTP(S) transfer may stay under 1 KB/s (git's http.lowSpeedTime) before
 *    it fails with WIKIDB_ERR_NETWORK. git:// and SSH have no progress signal
 *    git can watch; the deadline bounds them, and a key and host checks for
 *    SSH are given as "core.sshCommand" (e.g. with -o ConnectTimeout=N -o
 *    ServerAliveInterval=N).
 *
 * Returns 0, or -1 with "Invalid handle", "Invalid setting" (a key not of
 * the form SECTION.NAME, beginning with '-', holding a control byte or
 * '=', a "protocol." key in any letter case, a NULL value, a value of
 * "wikidb.timeout" or "wikidb.lowSpeedTime" that is not such a number, or
 * of "push.pushOption" with a control byte), or "Memory
 * allocation failed".
 */
WIKIDB_API int wikidb_sync_config(wikidb_handle *handle, const char *key, const char *value);

/**
 * Syncs the wiki with a remote stored by wikidb_remote_set (or a remote of
 * the repository's git configuration by that name).
 *
 * remote: the remote's name; NULL or "" for "origin".
 * flags:  0 or WIKIDB_SYNC_* bits; others are refused ("Invalid flags"), as
 *         are PULL_ONLY and PUSH_ONLY together, and RESET with KEEP_OURS or
 *         TAKE_THEIRS.
 *
 * Returns 0 when the sync completed (the report's state says how),
 * WIKIDB_CONFLICT when pages conflict (state "conflict"; nothing changed
 * here, the report lists them), or -1 on failure: "Invalid handle",
 * "Invalid flags", "Unknown remote: NAME", "Invalid remote URL: URL", the
 * password message of wikidb_remote_set (also for a remote of the
 * repository's configuration),
 * "Invalid remote branch: BRANCH", "Remote URL names a transport that may
 * run commands: URL", "The remote's history is unrelated to the wiki's: URL
 * BRANCH", "The remote has changes the wiki lacks: sync without push-only
 * first", "The remote kept moving during the sync", "Remote branch vanished
 * during the fetch: BRANCH", "The remote's commit holds a path git refuses:
 * PATH" (a crafted commit naming ".git", ".." or another spelling of them;
 * nothing is taken), "Sync cannot write ROOT/PATH: ..." (see above),
 * "Failed to write content to: ROOT/PATH" (the commit stands; the next
 * writer writes the file), "Failed to write the conflict record: PATH",
 * "Unexpected output from git ...", "Memory allocation failed", the writer
 * lock's and the write API's refusals and busy messages, "The remote
 * refused the push of REF (REASON)" (WIKIDB_ERR_REMOTE_REFUSED: the
 * server's hook, a protected branch or its object checks refused REF, git's
 * REASON e.g. "pre-receive hook declined"), followed by the server's own
 * lines, each as "\nremote: LINE" (at most 16, each cut to 160 bytes at a
 * character's boundary, control bytes removed; whatever the integration
 * did here stands and the next sync pushes it again; the report slot then
 * holds the report, state "refused", with the refused refs and the
 * server's lines as data), or the git runner's message (the remote
 * unreachable). After any other -1 the report slot is empty; nothing here
 * is half-applied.
 */
WIKIDB_API int wikidb_sync(wikidb_handle *handle, const char *remote, int flags);

/**
 * Resolves a page a sync reported in conflict with remote (NULL or "" for
 * "origin"): saves content as wikidb_save_page_if does, expecting the "ours"
 * revision of the report, and records the save as the page's resolution for
 * the next wikidb_sync. title, content, author and message as for
 * wikidb_save_page.
 *
 * Returns 0 (resolved; the next sync merges), WIKIDB_CONFLICT (the page
 * changed here since the report: nothing written, wikidb_conflict_json
 * tells how; resolve that text, or sync again for a fresh report), or -1:
 * "Invalid handle", "Invalid title", "Unknown remote: NAME", "No sync
 * conflict recorded for page: TITLE", "Failed to write the conflict record:
 * PATH" (the save stands, the page is reported again at the next sync), or
 * a message of wikidb_save_page_if.
 */
WIKIDB_API int wikidb_sync_resolve(wikidb_handle *handle, const char *remote, const char *title,
                                   const char *content, const char *author, const char *message);

/**
 * The report of the last wikidb_sync on the handle (see above), owned by the
 * handle and valid until its next sync; NULL when that sync failed before
 * it changed the wiki (a refused push, or a failure after a round changed
 * it, is reported), when none ran, or for a NULL handle ("Invalid handle").
 */
WIKIDB_API const char *wikidb_sync_report(wikidb_handle *handle);

/**
 * wikidb_sync, returning its report: the JSON on success, on conflict
 * (state "conflict") and on a refused push (state "refused", the message
 * and WIKIDB_ERR_REMOTE_REFUSED set as wikidb_sync sets them), NULL on any
 * other failure with the message set. A host that
 * needs the return code calls wikidb_sync and wikidb_sync_report instead.
 */
WIKIDB_API const char *wikidb_sync_json(wikidb_handle *handle, const char *remote, int flags);

/**
 * The sync state a host can show, for each remote a sync of this wiki has
 * ended with (1.2.0):
 *   {"remotes":[{"name":R,
 *     "last_success":{"timestamp":T,"date":D,"commit":C} or null,
 *     "last_failure":{"timestamp":T,"date":D,"code":E,"message":M} or null,
 *     "failures_since_success":N},...]}
 * in name order. T seconds since 1970, D the same as "YYYY-MM-DDTHH:MM:SSZ"
 * (UTC), C the wiki's HEAD when that sync ended, E the WIKIDB_ERR_* code
 * and M the message the failed wikidb_sync gave (a sync that ended at
 * conflicts counts as a failure, code WIKIDB_ERR_CONFLICT, message "Pages
 * conflict with the remote: resolve them and sync again"), N the failed
 * syncs since the last success (0 after one). Only syncs that reached the
 * remote's stored settings count: "Invalid flags", "Unknown remote: NAME"
 * and the URL checks are not recorded. Messages never hold credentials
 * (see above). The state lives in .git/wikidb-sync-state, written whole
 * and atomically under the writer lock at the end of each wikidb_sync by
 * any handle or process, never committed; a sync that cannot take the lock
 * then leaves the state as it was. A damaged file reads as no state and is
 * replaced by the next sync.
 *
 * Returns the JSON, owned by the handle and valid until its next
 * wikidb_sync_state_json or wikidb_close; NULL on failure: "Invalid
 * handle", "Failed to read the sync state: ROOT/.git/wikidb-sync-state"
 * (the system failed the read), or "Memory allocation failed".
 */
WIKIDB_API const char *wikidb_sync_state_json(wikidb_handle *handle);

/* ---- Attached files (1.2.0) ------------------------------------------
 *
 * A page's files (images, documents) are versioned and committed like its
 * text. Layout: the files of page TITLE live at "files/TITLE.wiki/NAME" in
 * the repository, beside "pages/TITLE.wiki": the page's own path with
 * "files/" for "pages/". Since no directory of a title may end in ".wiki",
 * no page's folder of files meets another's, and "files/" never meets a
 * page. The files live in git's objects and index only (marked
 * skip-worktree, as every path the root does not hold as a page): the
 * library never writes or reads them through the wiki's directory, so a
 * link or file a person puts under ROOT/files is never followed or
 * changed. Read them through these calls.
 *
 * A NAME is 1 to 255 bytes of well-formed UTF-8 that every platform can
 * hold as one file name: no '/' or '\', not "." or "..", not ".git" in any
 * spelling git refuses (NTFS, HFS), no control byte, none of "*:<>?|, no
 * final dot or blank, no Windows device name (CON, NUL, COM1...), and not
 * starting with ".git" in any letter case (a ".gitattributes" among the
 * files would change how a checkout treats the others). Any other name is
 * refused with "Invalid file name" (WIKIDB_ERR_INVALID) before anything is
 * written.
 * Names that differ only in letter case ("a.png", "A.png") or in Unicode
 * normalisation (NFC "\xC3\xA9.png" and NFD "e\xCC\x81.png") are distinct
 * files, each kept in git with its own bytes on every volume: unlike a
 * page, whose file in the root would meet its twin on a volume that
 * ignores case (see "Title collides with existing page"), a file is never
 * written to the root, so nothing of the wiki can collide. A person who
 * checks the repository out by hand on such a volume sees one of the two.
 *
 * Bytes are stored exactly as given: no attribute, filter or line-ending
 * rule touches them, and a file whose bytes are a git LFS pointer is
 * stored and returned as those bytes (nothing is fetched). A file is
 * always committed with mode 100644, never executable. The library does
 * not guess media types: serve files as downloads
 * (Content-Disposition: attachment) unless the host decides otherwise,
 * since SVG and HTML files can carry scripts.
 *
 * Size: a handle accepts files up to 100 MiB by default
 * (wikidb_set_max_file_size); a larger one is refused with "File too large:
 * N bytes (the limit is M)" (WIKIDB_ERR_LIMIT).
 */

/**
 * Sets the largest file the handle attaches, in bytes; 0 restores the
 * default (100 MiB). Returns 0, or -1 with "Invalid handle".
 */
WIKIDB_API int wikidb_set_max_file_size(wikidb_handle *handle, size_t bytes);

/**
 * Attaches len bytes at data (which may hold NUL bytes; NULL with len 0 for
 * an empty file) to the page title as name, replacing a file of that name,
 * in a commit of its own made as wikidb_save_page_if makes one (author,
 * message, flags; an empty message gives "Attach TITLE: NAME"). The page
 * itself need not exist. expected_revision works as there, on the file:
 * NULL no condition, "" the file must not exist, a commit the file must
 * still be as it was then; otherwise WIKIDB_CONFLICT and wikidb_conflict_json
 * tells how (files are never merged).
 *
 * Returns 0 (wikidb_last_commit names the commit, "" when the file held
 * these bytes already), WIKIDB_CONFLICT, or -1: "Invalid handle", "Invalid
 * title", "Invalid file name", "Invalid expected revision", "Invalid
 * flags", "Invalid parameters to wikidb_attach" (data NULL with len > 0),
 * "File too large: N bytes (the limit is M)", "Page path is blocked by a
 * directory or file: PATH" (someone's commit holds a file where the page's
 * folder of files belongs), or a message of wikidb_save_page_if.
 */
WIKIDB_API int wikidb_attach_if(wikidb_handle *handle, const char *title, const char *name,
                                const void *data, size_t len, const char *author,
                                const char *message, const char *expected_revision, int flags);

/**
 * As wikidb_attach_if, the bytes read from the host file at path (a
 * regular file; links followed; a relative path is taken from the
 * process's current directory). git streams the file into the object store:
 * the library never holds the file in memory. Further messages: "Cannot
 * read file: PATH" (absent, unreadable, or not a regular file), "File too
 * large: ..." (checked before the file is read, and again on what was
 * stored, should the file grow meanwhile).
 */
WIKIDB_API int wikidb_attach_path_if(wikidb_handle *handle, const char *title, const char *name,
                                     const char *path, const char *author, const char *message,
                                     const char *expected_revision, int flags);

/**
 * Deletes the page's file name in a commit of its own. Returns 0, or -1:
 * "Invalid handle", "Invalid title", "Invalid file name", "File not found:
 * TITLE/NAME", or a message of wikidb_save_page_if.
 */
WIKIDB_API int wikidb_delete_file(wikidb_handle *handle, const char *title, const char *name,
                                  const char *author, const char *message);

/**
 * The staged forms, for a batch (wikidb_begin ... wikidb_commit): so a page
 * and its two images are one commit. Checks and messages as the calls
 * above, plus "No batch begun on this handle"; wikidb_stage_attach_path
 * writes the file's object at once (unreferenced until the commit).
 * wikidb_stage_delete_file's "File not found" comes from wikidb_commit.
 */
WIKIDB_API int wikidb_stage_attach(wikidb_handle *handle, const char *title, const char *name,
                                   const void *data, size_t len, const char *expected_revision);
WIKIDB_API int wikidb_stage_attach_path(wikidb_handle *handle, const char *title,
                                        const char *name, const char *path,
                                        const char *expected_revision);
WIKIDB_API int wikidb_stage_delete_file(wikidb_handle *handle, const char *title,
                                        const char *name, const char *expected_revision);

/**
 * The bytes of the page's file name as of revision (a commit, or NULL or ""
 * for HEAD), their count in *len. Returns them followed by one NUL byte (not
 * counted), owned by the handle and valid until its next wikidb_read_file
 * or wikidb_close; NULL on failure: "Invalid handle", "Invalid title",
 * "Invalid file name" (also for a NULL len), "Unknown revision: REV", "File
 * not found: TITLE/NAME", "Not a regular file in the wiki: TITLE/NAME" (a
 * link or submodule someone committed there: never read through), or the
 * git runner's message. A file larger than the handle's limit (someone's
 * commit may hold one) is refused with "File too large: N bytes (the limit
 * is M)" before it is read.
 */
WIKIDB_API const void *wikidb_read_file(wikidb_handle *handle, const char *title,
                                        const char *name, const char *revision, size_t *len);

/**
 * As wikidb_read_file, the bytes written to the host file at path
 * (replaced when it exists; a link there is replaced, not followed) instead
 * of memory: git writes them to a temporary file in ROOT/.git, which is then
 * renamed to path, or copied in chunks to another file system. The library
 * never holds the file in memory (git reads one object whole, as it does
 * for any blob; the handle's size limit bounds it). Returns 0, or -1 with
 * wikidb_read_file's messages, "Cannot write file: PATH" (nothing is left
 * at a path that could not be written), or "Unexpected output from git
 * unpack-file".
 */
WIKIDB_API int wikidb_read_file_to(wikidb_handle *handle, const char *title, const char *name,
                                   const char *revision, const char *path);

/**
 * The page's files at HEAD as a JSON array, by name in git's order:
 * [{"name","size" (bytes),"blob" (object id),"commit" (the last commit that
 * changed the file),"date" (its author date as "git log --date=iso" prints
 * it),"timestamp" (the same in Unix seconds)}] (docs/schema/files.schema.json). Links,
 * submodules and folders under the page's folder are not files and are
 * left out. Owned by the handle until its next wikidb_files_json or
 * wikidb_close. On failure "[]" with the message set: "Invalid handle",
 * "Invalid title", "Not a folder of files in the wiki: PATH" (a file or
 * link where the page's folder belongs), or git's message.
 */
WIKIDB_API const char *wikidb_files_json(wikidb_handle *handle, const char *title);

/**
 * Pages as bytes: wikidb_save_page_bytes_if is wikidb_save_page_if with the
 * text given as len bytes at content (NULL with len 0 for an empty page),
 * so a page holding NUL bytes is stored whole; further message "Invalid
 * parameters to wikidb_save_page_bytes_if" (content NULL with len > 0).
 * wikidb_get_page_bytes is wikidb_get_page giving the length in *len: the
 * bytes are followed by one NUL byte (not counted), owned by the handle as
 * wikidb_get_page's text is (the same slot); NULL with its messages ("Invalid
 * parameters to wikidb_get_page" also for a NULL len).
 */
WIKIDB_API int wikidb_save_page_bytes_if(wikidb_handle *handle, const char *title,
                                         const void *content, size_t len, const char *author,
                                         const char *message, const char *expected_revision,
                                         int flags);
WIKIDB_API const void *wikidb_get_page_bytes(wikidb_handle *handle, const char *title,
                                             size_t *len);

/* ---- Index: links, metadata, ranked search (1.2.0) -------------------
 *
 * A derived index answers questions git alone answers slowly: the links
 * between pages, the pages nobody links to or that are linked and missing,
 * page lists by folder, prefix or tag, and ranked full-text search. It is
 * an SQLite file, ROOT/.git/wikidb-index.sqlite, never committed; the
 * thirteen 1.0 functions and every writer ignore it. Each call below first
 * brings it to HEAD: nothing to do when it is for HEAD already (then no git
 * but one "rev-parse" runs); caught up from the changes since the commit
 * it is for (one write transaction, so no process sees half of it), or
 * built anew when it is missing, damaged, of another version, or for a
 * commit that is not behind HEAD (a reset), or when more than 2000 page
 * files changed. Every answer is an object whose "commit" names the commit
 * its rows are for ("" in a wiki without a commit): rows and commit are
 * read in one snapshot, so they always agree, even while another process
 * catches the index up to a newer commit.
 *
 * What the index reads from a page's text:
 *  - links: "[[TARGET]]", "[[TARGET|LABEL]]", "[[TARGET#ANCHOR]]" and
 *    relative Markdown links "[LABEL](DEST)" resolved from the page's
 *    folder; nothing inside code (the definition the rename that rewrites
 *    links shares);
 *  - front matter: a YAML block at the very top between a line "---" and
 *    the next line "---" or "...", with "title" (the display title),
 *    "tags" (a list, or one comma-separated string) and "aliases" (a list
 *    of further titles that resolve to the page). Front matter that is not
 *    valid YAML gives the page no metadata; it is never an error. The
 *    library never rewrites front matter.
 *
 * A title resolves to the page of that title when it exists; else a
 * redirect record "meta/redirects/TITLE.wiki" (holding the new title and
 * "\n") is followed, at most 16 of them (a cycle or a missing end
 * resolves to nothing); else the page whose aliases hold the title (the
 * first by title when several do).
 *
 * Results are owned by the handle, one slot per function, valid until the
 * same function's next call on the handle or wikidb_close. Every function
 * returns NULL on failure, with "Invalid handle", "Index database failed:
 * MESSAGE" (SQLite could not read or write the file; a damaged file is
 * made again once per call before this is given), "Index is busy: another
 * process kept it locked too long" (another process's update took more
 * than two minutes), "Out of memory", git's failure, or, in a library built
 * without SQLite and libyaml (the Windows build), "Index not built into
 * this library"; further messages are named at each function.
 *
 * Paged lists take limit, entries per page (0 or negative means 100, at
 * most 10000), and cursor, NULL or "" for the first page, else the "next"
 * of the page before ("next" is null on the last page; anything else is
 * refused with "Invalid cursor"). The lists are in title order and their
 * cursors name the last title listed, so pages saved or deleted between
 * two calls neither make an entry repeat nor skip one that stayed.
 */

/**
 * The links of page title, each target once, by title:
 *   {"commit":C,"page":T,"links":[{"title":X,"exists":B,"page":P,"how":H},...]}
 * X as the link names it, B whether it resolves to a page, P that page (or
 * null), H how: "page", "redirect", "alias" or "none". Fails also with
 * "Invalid title" and "Page not found: TITLE" (no such page at C).
 */
WIKIDB_API const char *wikidb_links_json(wikidb_handle *handle, const char *title);

/**
 * The pages other than title that link to it, by title, each once:
 *   {"commit":C,"page":T,"backlinks":[TITLE,...]}
 * counting links to any title that resolves to it (its aliases, the
 * redirects to it). title need not exist (the pages that want it). Fails
 * also with "Invalid title".
 */
WIKIDB_API const char *wikidb_backlinks_json(wikidb_handle *handle, const char *title);

/**
 * Titles that pages link to and that resolve to no page, by title, with
 * how many pages link to each:
 *   {"commit":C,"wanted":[{"title":X,"count":N},...],"next":CURSOR}
 */
WIKIDB_API const char *wikidb_wanted_json(wikidb_handle *handle, int limit, const char *cursor);

/**
 * Pages no other page links to (through any title that resolves to them),
 * by title: {"commit":C,"orphans":[TITLE,...],"next":CURSOR}
 */
WIKIDB_API const char *wikidb_orphans_json(wikidb_handle *handle, int limit, const char *cursor);

/**
 * Where title leads: {"commit":C,"title":T,"page":P,"how":H,"hops":N}, P
 * the page (null when none), H as in wikidb_links_json, N the redirects
 * followed. A title that leads nowhere is no failure. Fails also with
 * "Invalid title".
 */
WIKIDB_API const char *wikidb_resolve_title(wikidb_handle *handle, const char *title);

/**
 * A page of the list of pages, by title:
 *   {"commit":C,"pages":[ENTRY,...],"next":CURSOR}
 * where a page's ENTRY is {"kind":"page","title":T,"display":D,"size":N,
 * "tags":[TAG,...],"hash":H,"author":A,"email":E,"date":DATE,
 * "timestamp":S,"summary":M}: D the front matter's title or null, N its
 * size in bytes, and the commit that last changed it with the members of
 * the other reports' commits.
 *
 * folder: NULL for all pages; "" for the top, or a folder's title, for its
 *         tree: the pages directly in it and its sub-folders, each once
 *         as {"kind":"folder","title":PATH} in the order of PATH followed
 *         by "/".
 * prefix: NULL or "", or only titles starting with it.
 * tag:    NULL, or only pages whose front matter has this tag (then no
 *         folders are listed).
 *
 * Fails also with "Invalid title" (an unsafe folder).
 */
WIKIDB_API const char *wikidb_pages_json(wikidb_handle *handle, const char *folder,
                                         const char *prefix, const char *tag, int limit,
                                         const char *cursor);

/**
 * Pages holding every word of words (split at blanks; matched as words,
 * letter case and diacritics ignored, as SQLite's unicode61 tokenizer
 * does), best first: pages whose title holds them, then by rank (bm25,
 * title words weighing more), then by title:
 *   {"commit":C,"results":[{"title":T,"display":D,"snippet":S,
 *    "in_title":B},...],"next":CURSOR}
 * S a few words of the text around the match. Its cursor counts results:
 * a save between two pages may move results across. The line search
 * wikidb_search_json stays as it is. Fails also with "Empty search query"
 * and "Too many search words (at most 32)".
 */
WIKIDB_API const char *wikidb_ranked_search_json(wikidb_handle *handle, const char *words,
                                                 int limit, const char *cursor);

#ifdef __cplusplus
}
#endif

#endif /* QUENLOW_WIKIDB_H */
