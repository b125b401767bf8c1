"""The pages over the library's index: the page tree by folder, tag pages,
ranked search, wanted and orphaned pages, and the pieces of a page view
that come from it (backlinks, tags, where an old title leads). Mixed into
WikiApp; each page says which function it needs when the library lacks it
and falls back to what the older functions can answer."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Dict, List, Mapping, Optional, Set, Tuple

import wikidb

from . import render as r
from .render import e, q, url

if TYPE_CHECKING:  # only for the types: app.py imports this module
    from .app import Request, Response

MAX_QUERY = 500  # as app.MAX_QUERY: a search or a tag longer is refused


def _pager(path: str, params: Dict[str, str], cursor: Optional[str], n: int, req: "Request",
           first: str = "First page", more: str = "Next page") -> str:
    """The links under a paged list: back to the first page (from a later
    one), and on to the next one carrying the library's cursor (all other
    parameters kept)."""
    base = "&amp;".join("%s=%s" % (k, q(v)) for k, v in params.items())
    base = path + "?" + (base + "&amp;" if base else "") + "n=%d" % n
    links = (['<a href="%s" id="firstpage">%s</a>' % (base, e(first))]
             if req.query.get("cursor") else [])
    if not cursor and not links:
        return ""
    if cursor:
        links.append('<a href="%s&amp;cursor=%s" id="next" rel="next">%s</a>'
                     % (base, q(cursor), e(more)))
    return '<p class="tabs pager">%s</p>' % " ".join(links)


class StructurePages:
    """Needs self.wiki, self.page(status, title, body, search), self.size(req)."""

    if TYPE_CHECKING:  # WikiApp's, which this class is mixed into
        wiki: wikidb.Wiki

        def page(self, status: int, title: str, body: str, search: str = "") -> "Response": ...

        def size(self, req: "Request") -> int: ...

    def indexed(self, function: str = "wikidb_pages_json") -> bool:
        return bool(self.wiki.supports(function))

    # -- pieces of the page view ---------------------------------------------------

    def resolved(self, title: str) -> Optional[str]:
        """The page an absent title leads to (a rename's redirect record, an
        alias), or None."""
        if not self.indexed("wikidb_resolve_title"):
            return None
        found = self.wiki.resolve_title(title)
        page = found.get("page")
        return str(page) if page and page != title and found.get("how") != "none" else None

    def leading_links(self, title: str) -> Set[str]:
        """The titles page title links to that lead to a page, as the index
        resolves them (through redirect records and aliases too)."""
        if not self.indexed("wikidb_links_json"):
            return set()
        try:
            found = self.wiki.links(title).get("links", [])
        except wikidb.NotFound:  # deleted since it was read: nothing to add
            return set()
        return {str(x.get("title", "")) for x in found if x.get("exists")}

    def tags_of(self, title: str) -> List[str]:
        """The page's tags from its front matter, as the index read them."""
        if not self.indexed():
            return []
        listed: List[Dict[str, Any]] = list(self.wiki.pages(prefix=title, limit=1)
                                            .get("pages", []))  # type: ignore[arg-type]
        # Titles sort a title before every longer one it starts.
        if listed and listed[0].get("title") == title:
            return [str(t) for t in listed[0].get("tags") or []]
        return []

    def page_panels(self, title: str) -> str:
        """Tags and backlinks under a page's text."""
        out = ""
        tags = self.tags_of(title)
        if tags:
            out += ('<p id="tags">Tags: %s</p>' % ", ".join(
                '<a href="/tag/%s" rel="tag">%s</a>' % (url(t), e(t)) for t in tags))
        if self.indexed("wikidb_backlinks_json"):
            linking = [str(t) for t in self.wiki.backlinks(title).get("backlinks", [])]
            items = "".join("<li>%s</li>" % r.page_link(t) for t in linking)
            out += ('<section class="backlinks" aria-labelledby="backlinks-head">'
                    '<h2 id="backlinks-head">Links to this page</h2>%s</section>'
                    % ('<ul id="backlinks">%s</ul>' % items if items
                       else '<p id="nobacklinks">No page links here.</p>'))
        return out

    # -- the page tree --------------------------------------------------------------

    def get_pages(self, req: "Request") -> "Response":
        if not self.indexed():
            flat = "".join("<li>%s</li>" % r.page_link(p) for p in sorted(self.wiki.list_pages()))
            return self.page(200, "All pages", '<h1>All pages</h1><ul id="pages">%s</ul>' % flat)
        folder = req.query.get("folder", "").strip("/")
        cursor, n = req.query.get("cursor") or None, self.size(req)
        if len(folder) > MAX_QUERY:
            return self.page(400, "Pages", r_error("A folder name is at most %d characters long."
                                                   % MAX_QUERY))
        result = self.wiki.pages(folder=folder, limit=n, cursor=cursor)
        items: List[str] = []
        for entry in result.get("pages", []):
            name = str(entry.get("title", ""))
            short = name[len(folder) + 1:] if folder else name
            if entry.get("kind") == "folder":
                items.append('<li class="folder"><a href="/pages?folder=%s">%s/</a></li>'
                             % (q(name), e(short)))
            else:
                items.append('<li>%s%s</li>' % (r.page_link(name, label=short), _display(entry)))
        if not items and folder and not cursor:
            return self.page(404, "Pages", r_error("There is no folder “%s”." % folder))
        crumbs = ['<a href="/pages">All pages</a>']
        parts = folder.split("/") if folder else []
        for i, part in enumerate(parts):
            crumbs.append('<a href="/pages?folder=%s">%s</a>' % (q("/".join(parts[:i + 1])), e(part)))
        body = ('<h1>%s</h1><nav aria-label="Folders" class="crumbs">%s</nav>'
                '<ul id="tree" class="tree">%s</ul>%s'
                % (e("Pages in " + folder if folder else "All pages"), " / ".join(crumbs),
                   "".join(items) or '<li>No pages yet.</li>',
                   _pager("/pages", {"folder": folder} if folder else {},
                          result.get("next"), n, req)))
        return self.page(200, "Pages in " + folder if folder else "All pages", body)

    # -- tags -----------------------------------------------------------------------

    def get_tag(self, req: "Request") -> "Response":
        tag = req.title
        if not self.indexed():
            return self.page(501, "Tag", r.needs("wikidb_pages_json", self.wiki.library.version,
                                                 "A tag's page"))
        if len(tag) > MAX_QUERY or not tag.strip():
            return self.page(400, "Tag", r_error("Not a tag."))
        cursor, n = req.query.get("cursor") or None, self.size(req)
        result = self.wiki.pages(tag=tag, limit=n, cursor=cursor)
        items = ["<li>%s%s</li>" % (r.page_link(str(p.get("title", ""))), _display(p))
                 for p in result.get("pages", []) if p.get("kind") == "page"]
        if not items and not cursor:
            return self.page(404, "Tag " + tag, '<h1>Tag: %s</h1>%s' % (
                e(tag), r_error("No page has this tag.")))
        body = '<h1>Tag: %s</h1><ul id="tagged">%s</ul>%s' % (
            e(tag), "".join(items), _pager("/tag/" + url(tag), {}, result.get("next"), n, req))
        return self.page(200, "Tag " + tag, body)

    # -- wanted and orphaned pages ------------------------------------------------

    def get_maintenance(self, req: "Request") -> "Response":
        if not self.indexed("wikidb_wanted_json"):
            return self.page(501, "Maintenance", r.needs(
                "wikidb_wanted_json", self.wiki.library.version, "This page"))
        n = self.size(req)
        wc, oc = req.query.get("wanted") or None, req.query.get("orphans") or None
        wanted = self.wiki.wanted(n, wc)
        orphans = self.wiki.orphans(n, oc)
        w_items = "".join('<li>%s (linked from %s)</li>' % (
            r.page_link(str(x.get("title", "")), False), e(x.get("count", 0)))
            for x in wanted.get("wanted", []))
        o_items = "".join("<li>%s</li>" % r.page_link(str(t)) for t in orphans.get("orphans", []))

        def more(key: str, cursor: Optional[str], label: str) -> str:
            if not cursor:
                return ""
            keep = {"wanted": wc, "orphans": oc}
            keep[key] = cursor
            params = "&amp;".join("%s=%s" % (k, q(v)) for k, v in keep.items() if v)
            return '<p><a href="/maintenance?n=%d&amp;%s" id="more-%s">%s</a></p>' % (
                n, params, key, e(label))
        body = ('<h1>Maintenance</h1><h2>Wanted pages</h2><p>Linked to, but there is no such '
                'page.</p><ul id="wanted">%s</ul>%s<h2>Orphaned pages</h2><p>No other page '
                'links to them.</p><ul id="orphans">%s</ul>%s'
                % (w_items or "<li>None.</li>", more("wanted", wanted.get("next"), "More wanted pages"),
                   o_items or "<li>None.</li>", more("orphans", orphans.get("next"),
                                                     "More orphaned pages")))
        return self.page(200, "Maintenance", body)

    # -- search -----------------------------------------------------------------------

    def search_form(self, query: str, regex: bool) -> str:
        option = ('<label><input type="checkbox" name="regex" value="1" id="regex"%s> Regular '
                  'expression (line by line)</label> ' % (" checked" if regex else "")
                  if self.indexed("wikidb_ranked_search_json") else "")
        return ('<form method="get" action="/search" class="searchform"><label>Words '
                '<input name="q" id="q" value="%s"></label> %s<button type="submit">Search'
                '</button></form>' % (e(query), option))

    def get_search(self, req: "Request") -> "Response":
        query = req.query.get("q", "").strip()
        regex = req.query.get("regex") == "1" or not self.indexed("wikidb_ranked_search_json")
        head = self.search_form(query, regex)
        if not query:
            return self.page(200, "Search", "<h1>Search</h1>%s<p>Type words to find.</p>" % head)
        if len(query) > MAX_QUERY:
            return self.page(400, "Search", '<h1>Search</h1>%s%s' % (head, r_error(
                "A search is at most %d characters long." % MAX_QUERY)), search=query)
        try:
            found = self.line_search(query, req) if regex else self.ranked(query, req)
        except (wikidb.InvalidArgument, wikidb.LimitExceeded, ValueError) as x:
            return self.page(400, "Search", '<h1>Search</h1>%s%s' % (head, r_error(str(x))),
                             search=query)
        return self.page(200, "Search", '<h1>Search: %s</h1>%s%s' % (e(query), head, found),
                         search=query)

    def ranked(self, query: str, req: "Request") -> str:
        """Pages holding every word, best first, a snippet each (escaped:
        it is the page's own text), paged by the library's cursor."""
        n, cursor = self.size(req), req.query.get("cursor") or None
        result = self.wiki.ranked_search(query, n, cursor)
        items = []
        for hit in result.get("results", []):
            title = str(hit.get("title", ""))
            items.append('<li>%s%s<div class="snippet">%s</div></li>' % (
                r.page_link(title), _display(hit), e(_snippet(str(hit.get("snippet", ""))))))
        if not items:
            return '<p id="nohits">Nothing found.</p>'
        return '<ol id="results" class="results">%s</ol>%s' % (
            "".join(items), _pager("/search", {"q": query}, result.get("next"), n, req,
                                   "First results", "More results"))

    def line_search(self, query: str, req: "Request") -> str:
        """The line search, by pattern: every matching line, grouped by page."""
        # With ranked search at hand the line search is the pattern search;
        # without it (an older library) it is the only search, by words.
        pattern = {"regex": True} if self.indexed("wikidb_ranked_search_json") else {}
        result = self.wiki.search(query, limit=100, titles=True, **pattern)
        pages: Dict[str, List[Tuple[str, str]]] = {}
        for hit in result.get("hits", []):
            where = "title" if hit.get("line") == 0 else "line %s" % hit.get("line", "")
            pages.setdefault(str(hit.get("page", "")), []).append((where, str(hit.get("text", ""))))
        items = "".join('<li>%s<ul>%s</ul></li>' % (r.page_link(page), "".join(
            '<li>%s: <code>%s</code></li>' % (e(where), e(text)) for where, text in lines))
            for page, lines in pages.items())
        more = '<p>More results were cut off.</p>' if result.get("truncated") else ""
        return ('<ul id="hits">%s</ul>%s' % (items, more) if items
                else '<p id="nohits">Nothing found.</p>')


def _snippet(text: str) -> str:
    """The words around a match on one line, without the front matter the
    index also searches (the page view shows it as tags)."""
    return " ".join(r.without_front_matter(text).split()) or " ".join(text.split())


def _display(entry: Mapping[str, Any]) -> str:
    shown = entry.get("display")
    return ' <span class="display">(%s)</span>' % e(shown) if shown else ""


def r_error(message: str) -> str:
    return '<div class="error" id="error">%s</div>' % e(message)
