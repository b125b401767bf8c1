"""Python access to quenlow-wikidb, a wiki kept as files in a git repository.

    import wikidb
    with wikidb.Wiki("/tmp/mywiki") as wiki:
        wiki.save_page("Home", "Hello", author="Ada", message="Create Home")
        rev = wiki.page_revision("Home")          # the editor's token
        try:
            wiki.save_page_if("Home", "Hello again", rev, author="Ada")
        except wikidb.Conflict as e:              # someone saved meanwhile
            print(e.conflicts[0]["merged_text"])
        for entry in wiki.iter_history("Home"):   # pages through the history
            print(entry["hash"][:7], entry["summary"])
        wiki.remote_set("origin", "https://git.example.org/wiki.git")
        try:
            print(wiki.sync()["state"])           # fetch, integrate, push
        except wikidb.Conflict as e:              # resolve, then sync again
            for c in e.conflicts:                 # base, ours, theirs, merged
                wiki.sync_resolve(c["page"], edit_by_hand(c["merged_text"]))

The shared library is found, in this order: the path given to Wiki(library=)
or load_library(); the path in the environment variable WIKIDB_LIBRARY; a
library installed together with this package (`cmake --install` with
WIKIDB_INSTALL_PYTHON); the system's search (ctypes.util.find_library and
the installed names). Its major version must be the one this package speaks;
otherwise LibraryError says which library was found and what is needed.

Functions added to the library after 1.0 are used only when the loaded
library exports them; calling one that it lacks raises Unsupported, and
supports("wikidb_search_json") tells in advance.

Exceptions: WikiError, and beneath it one class per error code of the
library (wikidb_error_code), chosen by the code and never by the message, so
the same in any language: InvalidArgument (also ValueError; InvalidTitle is
its 1.1 name), NotFound (also LookupError), Conflict (carrying the report),
Busy, RepositoryState, GitError, GitMissing, StorageError (also OSError),
OutOfMemory, LimitExceeded, NetworkError, RemoteRefused; and Unsupported.
Each carries .message and .code. A library before 1.2 has no codes: its
failures are plain WikiErrors. LibraryError (an OSError) when the library
cannot be used.

Results are typed (wikidb.types: TypedDicts matching docs/schema), and the
reports added in 1.1 give "date" as an aware datetime.

Threads: the library keeps one error message for the whole process, so
every call (and the reading of its message) holds one process-wide lock;
any thread may use any Wiki, one call at a time.
"""

from ._native import API_MAJOR, Library
from ._native import load as load_library
from ._wiki import (FOLLOW, MERGE, SEARCH_CASE, SEARCH_REGEX, SEARCH_TITLES, SEARCH_WORDS,
                    SYNC_ALLOW_COMMANDS, SYNC_ALLOW_UNRELATED, SYNC_KEEP_BOTH, SYNC_KEEP_OURS,
                    SYNC_PULL_ONLY, SYNC_PUSH_ONLY, SYNC_RESET, SYNC_TAKE_THEIRS,
                    Transaction, Wiki, last_error, supports, version)
from ._wiki import HISTORY_FILES, REWRITE_LINKS
from ._types import FileChange
from ._types import (BlameLine, CommitEntry, ConflictReport, DeletedPage, FileEntry, HistoryEntry,
                     HistoryPage, PageChange, PageHistoryEntry, RecentChange, RecentPage,
                     SearchHit, SearchResult, SyncConflict, SyncReport, WikiHistoryEntry,
                     WriteConflict, SyncSuccess, SyncFailure, RemoteSyncState, SyncState,
                     PageLink, Links, Backlinks, WantedTitle, Wanted, Orphans, Resolution,
                     PageListEntry, FolderEntry, PageList, RankedHit, RankedSearch)
from .errors import (Busy, Conflict, GitError, GitMissing, InvalidArgument, InvalidTitle,
                     LibraryError, LimitExceeded, NetworkError, NotFound, OutOfMemory,
                     RemoteRefused, RepositoryState, StorageError, Unsupported, WikiError)

__version__ = "1.2.0"

__all__ = ["Wiki", "Transaction", "Library", "load_library", "version", "last_error", "supports",
           "WikiError", "NotFound", "InvalidTitle", "Conflict", "Busy", "Unsupported",
           "LibraryError", "InvalidArgument", "RepositoryState", "GitError", "GitMissing",
           "StorageError", "OutOfMemory", "LimitExceeded", "NetworkError", "RemoteRefused",
           "HistoryEntry", "RecentChange", "CommitEntry", "PageHistoryEntry", "PageChange",
           "WikiHistoryEntry", "HistoryPage", "RecentPage", "SearchHit", "SearchResult",
           "DeletedPage", "FileEntry", "BlameLine", "WriteConflict", "ConflictReport", "SyncConflict",
           "SyncReport", "SyncSuccess", "SyncFailure", "RemoteSyncState", "SyncState",
           "FileChange", "PageLink", "Links", "Backlinks", "WantedTitle", "Wanted", "Orphans",
           "Resolution", "PageListEntry", "FolderEntry", "PageList", "RankedHit", "RankedSearch",
           "API_MAJOR", "MERGE", "REWRITE_LINKS", "FOLLOW", "HISTORY_FILES", "SEARCH_WORDS", "SEARCH_TITLES",
           "SEARCH_REGEX", "SEARCH_CASE", "SYNC_PULL_ONLY", "SYNC_PUSH_ONLY",
           "SYNC_ALLOW_UNRELATED", "SYNC_ALLOW_COMMANDS", "SYNC_KEEP_OURS", "SYNC_TAKE_THEIRS",
           "SYNC_KEEP_BOTH", "SYNC_RESET", "__version__"]
