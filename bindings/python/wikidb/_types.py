"""The shapes of the library's JSON results, as TypedDicts.

Each matches its JSON Schema in docs/schema (a test compares the keys), so
that mypy --strict checks what a host reads from a result. Dates: the
reports of 1.1 and later (paged history, recent changes, deleted pages,
blame) come with "date" as a timezone-aware datetime; the 1.0 reports
(get_history, get_recent_changes) keep git's text, as they always did.
"""

from __future__ import annotations

import sys
from datetime import datetime
from typing import List, Optional, Union

if sys.version_info >= (3, 8):
    from typing import Literal, TypedDict
else:  # pragma: no cover
    from typing_extensions import Literal, TypedDict

__all__ = ["HistoryEntry", "RecentChange", "CommitEntry", "PageHistoryEntry", "PageChange",
           "WikiHistoryEntry", "HistoryPage", "RecentPage", "SearchHit", "SearchResult",
           "DeletedPage", "BlameLine", "WriteConflict", "ConflictReport", "SyncConflict",
           "SyncReport", "BlobRef", "ReportText", "SyncSuccess", "SyncFailure",
           "RemoteSyncState", "SyncState", "FileEntry", "FileChange", "SyncFileChange",
           "SyncRefusedRef", "PageLink", "Links", "Backlinks",
           "WantedTitle", "Wanted", "Orphans", "Resolution", "PageListEntry", "FolderEntry",
           "PageList", "RankedHit", "RankedSearch"]


class HistoryEntry(TypedDict):
    """get_history (1.0 format): hash (full commit hash), author (name),
    date (git's ISO text), summary (subject line), size (the page's bytes
    in that commit; 0 where absent and for the whole wiki)."""
    hash: str
    author: str
    date: str
    summary: str
    size: int


class RecentChange(TypedDict):
    """get_recent_changes (1.0 format): hash, author, date (git's ISO
    text), summary, page (the page the commit added, changed or removed)."""
    hash: str
    author: str
    date: str
    summary: str
    page: str


class CommitEntry(TypedDict):
    """The members every commit entry has: hash (full commit hash), author
    (name), email (address), date (author date, aware datetime), timestamp
    (the same as seconds since 1970 UTC), summary (subject line)."""
    hash: str
    author: str
    email: str
    date: datetime
    timestamp: int
    summary: str


class _PageHistoryEntry(CommitEntry):
    size: int
    page: str


class PageHistoryEntry(_PageHistoryEntry, total=False):
    """A commit of a page's history: the commit members, then size (the
    page's bytes in that commit, 0 where it removed it), page (its title
    then), only on a followed rename renamed_from (the old title), and,
    asked for with files=True (1.2), files (its attached files changed)."""
    renamed_from: str
    files: List["FileChange"]


class _PageChange(TypedDict):
    page: str
    kind: Literal["added", "modified", "deleted", "renamed"]


# "from" is a keyword, so only the functional form can declare it.
_PageChangeFrom = TypedDict("_PageChangeFrom", {"from": str}, total=False)


class PageChange(_PageChange, _PageChangeFrom):
    """A page file a commit changed: page (name), kind ("added",
    "modified", "deleted" or "renamed") and, for a rename, from (the old
    name)."""


class _FileChange(TypedDict):
    page: str
    name: str
    kind: Literal["added", "modified", "deleted", "renamed"]


class FileChange(_FileChange, total=False):
    """An attached file a commit changed (1.2): page (whose file), name,
    kind and, for a file moved with its page, from_page and from_name."""
    from_page: str
    from_name: str


class WikiHistoryEntry(CommitEntry):
    """A commit of the whole wiki's history: the commit members, then pages
    (the page files it changed; empty for a merge) and files (the attached
    files it changed, from a 1.2 library)."""
    pages: List[PageChange]
    files: List[FileChange]


class HistoryPage(TypedDict):
    """history_page: entries (this page of the history, newest first) and
    next (the cursor for the following page, None after the last)."""
    entries: List[Union[PageHistoryEntry, WikiHistoryEntry]]
    next: Optional[str]


class RecentPage(TypedDict):
    """recent_page: entries (whole-wiki commits, newest first) and next
    (the cursor for the following page, None after the last)."""
    entries: List[WikiHistoryEntry]
    next: Optional[str]


class SearchHit(TypedDict):
    """A search hit: page, line (from 1; 0 for a title hit), column (byte
    column from 1 of the first match), text (the line, cut to 500 bytes,
    or the title)."""
    page: str
    line: int
    column: int
    text: str


class SearchResult(TypedDict):
    """search: hits, and truncated (more hits exist than were returned)."""
    hits: List[SearchHit]
    truncated: bool


class FileEntry(TypedDict):
    """One of a page's attached files (Wiki.files): name (within the page's
    folder), size (bytes), blob (object id), commit (the last commit that
    changed it), date (that commit's author date, aware datetime),
    timestamp (the same as seconds since 1970 UTC)."""
    name: str
    size: int
    blob: str
    commit: str
    date: datetime
    timestamp: int


class _DeletedPage(CommitEntry):
    page: str
    deleted_in: str
    restore_from: str


class DeletedPage(_DeletedPage):
    """A deleted page: the commit members of the commit that removed it,
    then page (its name), deleted_in (that commit again) and restore_from
    (its first parent, where the page had its last text: pass it to
    rollback). Pages renamed away are not listed (1.2)."""


class BlameLine(CommitEntry):
    """A line of blame: line (from 1), the commit members of the commit
    that last changed it, page (the title the page had there), text (the
    line without its line feed)."""
    line: int
    page: str
    text: str


class BlobRef(TypedDict):
    """A text longer than a report embeds (WIKIDB_REPORT_TEXT_MAX bytes):
    blob, its blob id; size, its length in bytes. Read it with
    Wiki.read_blob(blob)."""
    blob: str
    size: int


# A conflict report's text: embedded, or named by its blob when large.
ReportText = Union[str, BlobRef]


class WriteConflict(TypedDict):
    """A stale page of a write: page; expected and current (the revision
    expected and the page's now, "" for absent); base_text, ours_text (the
    text being saved), theirs_text (the page now), merged_text (git's
    three-way merge with markers), each None where there is none;
    base_revision and theirs_revision (expected and current again, under
    the sync report's names), ours_revision (always None); clean (the merge
    had no overlap); ours and theirs (deprecated: ours_text and
    theirs_text, to be removed in 1.3)."""
    page: str
    expected: str
    current: str
    base_text: Optional[ReportText]
    ours: Optional[ReportText]
    theirs: Optional[ReportText]
    merged_text: Optional[ReportText]
    ours_text: Optional[ReportText]
    theirs_text: Optional[ReportText]
    base_revision: str
    ours_revision: None
    theirs_revision: str
    clean: bool


class ConflictReport(TypedDict):
    """conflict_report: merged (WIKIDB_MERGE merged every stale page and
    committed) and conflicts (one element per stale page)."""
    merged: bool
    conflicts: List[WriteConflict]


class SyncConflict(TypedDict):
    """A page in conflict after a sync: page (name, or the path of a file
    that is not a page), path (repository path); base_revision,
    ours_revision, theirs_revision (the page's revisions at the common
    ancestor, here and at the remote, "" where absent); base_text,
    ours_text, theirs_text (None where absent) and merged_text (with
    markers; None unless both sides have the page); base, ours, theirs
    (deprecated: the *_revision members, to be removed in 1.3); file (an
    attached file's name, whose page is page; None for a page), base_blob,
    ours_blob, theirs_blob (blob ids, "" where absent), settled (the policy
    that settled it, None when left to the host)."""
    page: str
    path: str
    base: str
    ours: str
    theirs: str
    base_text: Optional[ReportText]
    ours_text: Optional[ReportText]
    theirs_text: Optional[ReportText]
    merged_text: Optional[ReportText]
    base_revision: str
    ours_revision: str
    theirs_revision: str
    file: Optional[str]
    base_blob: str
    ours_blob: str
    theirs_blob: str
    settled: Optional[Literal["ours", "theirs", "both", "reset"]]


class SyncFileChange(TypedDict):
    """An attached file a sync changed, added or deleted here: page and
    name."""
    page: str
    name: str


class SyncRefusedRef(TypedDict):
    """A ref the server refused: ref, and git's reason for it."""
    ref: str
    reason: str


class SyncReport(TypedDict):
    """sync: state ("up_to_date", "pushed", "fast_forward", "merged" or
    "conflict"), ahead and behind (commits only here and only at the
    remote when the last round began), rewritten (the remote's branch lost
    the tip the last sync saw), pages_changed (pages this sync changed
    here), conflicts (pages in conflict), unrepresentable (repository
    paths the sync brought that the root does not hold as files);
    files_changed (attached files), refused and remote_lines (a refused
    push's refs and the server's lines), backup_ref (the ref keeping the
    old tip after a reset, else None)."""
    state: Literal["up_to_date", "pushed", "fast_forward", "merged", "conflict", "reset",
                   "refused"]
    ahead: int
    behind: int
    rewritten: bool
    pages_changed: List[str]
    files_changed: List[SyncFileChange]
    conflicts: List[SyncConflict]
    unrepresentable: List[str]
    refused: List[SyncRefusedRef]
    remote_lines: List[str]
    backup_ref: Optional[str]


class SyncSuccess(TypedDict):
    """A remote's last sync that completed: timestamp (seconds since 1970
    UTC), date (the same, aware datetime in UTC), commit (the wiki's HEAD
    then)."""
    timestamp: int
    date: datetime
    commit: str


class SyncFailure(TypedDict):
    """A remote's last sync that failed or ended at conflicts: timestamp,
    date (as in SyncSuccess), code (the WIKIDB_ERR_* code; 3, conflict, for
    conflicts) and message (the failure's message, never a credential)."""
    timestamp: int
    date: datetime
    code: int
    message: str


class RemoteSyncState(TypedDict):
    """What a host shows of one remote: name, last_success and
    last_failure (None where there was none), failures_since_success
    (failed syncs since the last success)."""
    name: str
    last_success: Optional[SyncSuccess]
    last_failure: Optional[SyncFailure]
    failures_since_success: int


class SyncState(TypedDict):
    """sync_state: remotes, one RemoteSyncState per remote a sync of this
    wiki has ended with, in name order; kept in .git across handles."""
    remotes: List[RemoteSyncState]


# ---- The index (1.2): every answer names the commit its rows are for.

Resolved = Literal["page", "redirect", "alias", "none"]


class PageLink(TypedDict):
    """A title a page links to: title (as the link names it), exists
    (whether it leads to a page), page (that page, or None), how ("page",
    "redirect", "alias" or "none")."""
    title: str
    exists: bool
    page: Optional[str]
    how: Resolved


class Links(TypedDict):
    """Wiki.links: commit, page, links (each title once, by title)."""
    commit: str
    page: str
    links: List[PageLink]


class Backlinks(TypedDict):
    """Wiki.backlinks: commit, page (the title asked about), backlinks
    (the pages linking to it, by title)."""
    commit: str
    page: str
    backlinks: List[str]


class WantedTitle(TypedDict):
    """A wanted title: title (linked to, leading to no page) and count (the
    pages linking to it)."""
    title: str
    count: int


class Wanted(TypedDict):
    """Wiki.wanted: commit, wanted (by title), next (cursor or None)."""
    commit: str
    wanted: List[WantedTitle]
    next: Optional[str]


class Orphans(TypedDict):
    """Wiki.orphans: commit, orphans (titles), next (cursor or None)."""
    commit: str
    orphans: List[str]
    next: Optional[str]


class Resolution(TypedDict):
    """Wiki.resolve_title: commit, title, page (or None), how, hops (the
    redirects followed)."""
    commit: str
    title: str
    page: Optional[str]
    how: Resolved
    hops: int


class PageListEntry(CommitEntry):
    """A page of Wiki.pages: kind "page", title, display (the front
    matter's title or None), size, tags, and the commit members of its
    last change."""
    kind: Literal["page"]
    title: str
    display: Optional[str]
    size: int
    tags: List[str]


class FolderEntry(TypedDict):
    """A sub-folder in a folder's tree: kind "folder", title (its path)."""
    kind: Literal["folder"]
    title: str


class PageList(TypedDict):
    """Wiki.pages: commit, pages (by title), next (cursor or None)."""
    commit: str
    pages: List[Union[PageListEntry, FolderEntry]]
    next: Optional[str]


class RankedHit(TypedDict):
    """A page found by Wiki.ranked_search: title, display, snippet (words
    around the match), in_title (whether the title holds every word)."""
    title: str
    display: Optional[str]
    snippet: str
    in_title: bool


class RankedSearch(TypedDict):
    """Wiki.ranked_search: commit, results (best first), next (cursor or None)."""
    commit: str
    results: List[RankedHit]
    next: Optional[str]
