"""The exceptions raised by the wikidb package.

Every failure the library reports is a WikiError carrying the library's own
message (.message) and its code (.code, one of the ERR_* values below, as
wikidb_error_code gives it; None from a library before 1.2, which has no
codes). The class is chosen by the code alone, never by the message, so it
is the same in any language git speaks:

    ERR_INVALID         InvalidArgument (also ValueError; InvalidTitle is
                        the same class, kept under its 1.1 name)
    ERR_NOT_FOUND       NotFound (also LookupError)
    ERR_CONFLICT        Conflict (something in the way; no report)
    ERR_BUSY            Busy
    ERR_REPO_STATE      RepositoryState
    ERR_GIT             GitError
    ERR_GIT_MISSING     GitMissing (a GitError)
    ERR_IO              StorageError (also OSError)
    ERR_NOMEM           OutOfMemory (also MemoryError)
    ERR_LIMIT           LimitExceeded (also ValueError)
    ERR_NETWORK         NetworkError (also ConnectionError)
    ERR_REMOTE_REFUSED  RemoteRefused
    anything else       WikiError
"""

from __future__ import annotations

import json
from typing import Any, Dict, List, Optional, Type

__all__ = ["WikiError", "InvalidArgument", "InvalidTitle", "NotFound", "Conflict", "Busy",
           "RepositoryState", "GitError", "GitMissing", "StorageError", "OutOfMemory",
           "LimitExceeded", "NetworkError", "RemoteRefused", "Unsupported", "LibraryError",
           "error_for"]

# The codes of include/wikidb.h (a test compares them).
OK = 0
ERR_INVALID = 1
ERR_NOT_FOUND = 2
ERR_CONFLICT = 3
ERR_BUSY = 4
ERR_REPO_STATE = 5
ERR_GIT = 6
ERR_GIT_MISSING = 7
ERR_IO = 8
ERR_NOMEM = 9
ERR_LIMIT = 10
ERR_NETWORK = 11
ERR_REMOTE_REFUSED = 12
ERR_OTHER = 13


class WikiError(Exception):
    """A library call failed; .message is the library's error message and
    .code its code (None when the library has no codes). .report is the sync
    report of a sync that failed after it changed the wiki (a merge, a
    fast-forward or a reset published here, then the push failed), else
    None."""

    report: Optional[Dict[str, Any]] = None

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code


class InvalidArgument(WikiError, ValueError):
    """An argument the library refuses (a title, author, flag, cursor ...),
    or a call out of order (a stage without a batch)."""


# The 1.1 name: every refused title of every function raises it now.
InvalidTitle = InvalidArgument


class NotFound(WikiError, LookupError):
    """The page, revision, remote or record asked for does not exist."""


class Busy(WikiError):
    """Another writer (a process, or a person running git) held the wiki
    longer than the library waits; trying again later may succeed."""


class RepositoryState(WikiError):
    """The repository is in a state the library does not write in (a merge
    in progress, a detached HEAD, a bare repository)."""


class GitError(WikiError):
    """git failed, or printed what the library cannot read."""


class GitMissing(GitError):
    """git could not be started (not on PATH)."""


class StorageError(WikiError, OSError):
    """The file system refused a read or write."""


class OutOfMemory(WikiError, MemoryError):
    """The library ran out of memory."""


class LimitExceeded(WikiError, ValueError):
    """A bound of the library was exceeded (too many search words)."""


class NetworkError(WikiError, ConnectionError):
    """The remote could not be reached or read."""


class RemoteRefused(WikiError):
    """The remote refused a push, or sent what the wiki refuses.

    .report is the sync report of a refused push (state "refused", its
    "refused" refs with git's reasons and the server's "remote_lines"), or
    None.
    """

    report: Optional[Dict[str, Any]] = None


class Unsupported(WikiError, NotImplementedError):
    """The loaded library is older than the function asked for.

    .function names the missing C function; the message says which library
    was loaded and its version.
    """

    def __init__(self, message: str, function: str = "") -> None:
        super().__init__(message)
        self.function = function


class Conflict(WikiError):
    """A write found something in its way, and nothing was written.

    From a conditional write or a sync: the pages changed on both sides.
    .report is the library's report, parsed (the conflict report, a dict
    with "merged" and "conflicts", or the sync report); .report_json is its
    text. Each element of .conflicts names a page with its base, ours and
    theirs revisions and texts and the merged text (see wikidb.types).
    From a rename onto an existing page and the like (code ERR_CONFLICT)
    the report is empty.
    """

    def __init__(self, message: str, report_json: str = "",
                 code: Optional[int] = None) -> None:
        super().__init__(message, code)
        self.report_json = report_json
        try:
            parsed = json.loads(report_json) if report_json else {}
        except ValueError:
            parsed = {}
        self.report: Dict[str, Any] = parsed if isinstance(parsed, dict) else {}

    @property
    def conflicts(self) -> List[Dict[str, Any]]:
        items = self.report.get("conflicts")
        return items if isinstance(items, list) else []

    def conflict_for(self, title: str) -> Optional[Dict[str, Any]]:
        """The report's entry for one page, or None."""
        for item in self.conflicts:
            if isinstance(item, dict) and item.get("page") == title:
                return item
        return None


class LibraryError(OSError):
    """The shared library cannot be loaded, or its version does not fit."""


_BY_CODE: Dict[int, Type[WikiError]] = {
    ERR_INVALID: InvalidArgument, ERR_NOT_FOUND: NotFound, ERR_CONFLICT: Conflict,
    ERR_BUSY: Busy, ERR_REPO_STATE: RepositoryState, ERR_GIT: GitError,
    ERR_GIT_MISSING: GitMissing, ERR_IO: StorageError, ERR_NOMEM: OutOfMemory,
    ERR_LIMIT: LimitExceeded, ERR_NETWORK: NetworkError, ERR_REMOTE_REFUSED: RemoteRefused,
}


def error_for(message: str, code: Optional[int] = None) -> WikiError:
    """The exception for a library message and its code."""
    cls = _BY_CODE.get(code, WikiError) if code is not None else WikiError
    if cls is Conflict:
        return Conflict(message, "", code)
    exc: WikiError = cls(message, code)
    return exc
