"""The Atom feed of recent changes (RFC 4287): one entry per commit.

Links are relative to the feed's own URL (/feed.atom), as Atom allows: the
wiki listens on 127.0.0.1, usually behind a proxy, and cannot know the name
it is reached by. Ids are urn:uuid values derived from the commit hash, so
an entry keeps its id wherever the wiki is served from. An author is shown
by name; the mail address only on a private wiki, whose readers are its
members (a public feed would hand every author's address to any crawler).
"""

from __future__ import annotations

import re
import uuid
from datetime import datetime, timezone
from typing import Iterable, List, Tuple

from .render import q, url

# Characters XML 1.0 cannot hold at all (control characters, lone
# surrogates from undecodable bytes, U+FFFE and U+FFFF): a commit summary
# or title written by another program may hold any of them.
_NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")
NAMES, LINES = 5, 50  # pages named in an entry's title, and listed in its summary
_NAMESPACE = uuid.UUID("5b1c1f0e-6d1a-4b1e-9a52-7c7b2f1d0a30")  # this wiki's feeds


def x(text: object) -> str:
    """Any text as XML character data or an attribute value."""
    clean = _NOT_XML.sub("\ufffd", str(text))
    return (clean.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def entry_id(commit: str) -> str:
    return "urn:uuid:%s" % uuid.uuid5(_NAMESPACE, "commit " + commit)


def feed_id(root: str) -> str:
    """The feed's id: the same for as long as the wiki stays where it is."""
    return "urn:uuid:%s" % uuid.uuid5(_NAMESPACE, "feed " + root)


def stamp(seconds: object) -> str:
    """An RFC 3339 date in UTC from Unix seconds (now when unreadable)."""
    try:
        when = datetime.fromtimestamp(int(str(seconds)), timezone.utc)
    except (ValueError, OverflowError, OSError):
        when = datetime.now(timezone.utc)
    return when.strftime("%Y-%m-%dT%H:%M:%SZ")


def atom(entries: Iterable[dict], changes, ident: str, with_mail: bool) -> str:
    """The feed of these whole-wiki history entries (newest first);
    changes(entry) gives the (page, kind) pairs an entry changed."""
    items: List[str] = []
    newest = ""
    for entry in entries:
        commit = str(entry.get("hash", ""))
        when = stamp(entry.get("timestamp"))
        newest = newest or when
        pages = changes(entry)
        items.append(_entry(entry, commit, when, pages, with_mail))
    return ('<?xml version="1.0" encoding="utf-8"?>\n'
            '<feed xmlns="http://www.w3.org/2005/Atom">\n'
            '<id>%s</id>\n<title>Recent changes</title>\n<updated>%s</updated>\n'
            '<link rel="self" type="application/atom+xml" href="/feed.atom"/>\n'
            '<link rel="alternate" type="text/html" href="/recent"/>\n'
            '<generator>wikiweb</generator>\n%s</feed>\n'
            % (x(ident), newest or stamp(None), "".join(items)))


def _entry(entry: dict, commit: str, when: str, pages: List[Tuple[str, str]],
           with_mail: bool) -> str:
    summary = str(entry.get("summary", ""))
    # A commit of thousands of pages (an import) stays an entry of a few lines.
    names = ", ".join(page for page, _ in pages[:NAMES]) or commit[:10]
    if len(pages) > NAMES:
        names += " and %d more" % (len(pages) - NAMES)
    title = "%s: %s" % (names, summary) if summary else names
    author = "<name>%s</name>" % x(entry.get("author") or "unknown")
    if with_mail and entry.get("email"):
        author += "<email>%s</email>" % x(entry["email"])
    # The page as this commit left it; a deleted page's own address offers
    # its restoring.
    link = "/recent"  # a merge changes no page of its own
    if pages:
        page, kind = pages[0]
        link = ("/view/%s" % url(page) if kind.startswith("deleted")
                else "/view/%s?rev=%s" % (url(page), q(commit)))
    text = "\n".join("%s%s" % (page, " (%s)" % kind if kind else "")
                     for page, kind in pages[:LINES])
    if len(pages) > LINES:
        text += "\n... and %d more" % (len(pages) - LINES)
    return ('<entry><id>%s</id><title type="text">%s</title><updated>%s</updated>'
            '<author>%s</author><link rel="alternate" type="text/html" href="%s"/>'
            '<summary type="text">%s</summary></entry>\n'
            % (x(entry_id(commit)), x(title), when, author, x(link),
               x("%s\n%s" % (summary, text) if summary else text)))
