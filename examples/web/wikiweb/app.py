"""The web wiki's pages: one method per page, each a few calls to the
wikidb package. The HTTP plumbing is in server.py."""

from __future__ import annotations

import hmac
import os
import re
import secrets
import threading
import time
import traceback
from typing import Dict, List, Optional, Tuple, Union
from urllib.parse import parse_qs, unquote_to_bytes

import wikidb

from . import feed
from . import files as fl
from . import render as r
from . import upload
from .structure import StructurePages
from .accounts import Accounts
from .render import e, q, url

PAGE_SIZE = 20
FEED_SIZE = 50  # entries in the Atom feed
RECENT_PAGES = 20  # pages named in a row of recent changes
MAX_PAGE_SIZE = 200
MAX_SESSIONS = 10000  # the oldest are forgotten first; their forms then need a reload
SESSION_IDLE = 8 * 3600       # a session unused this long ends (seconds)
SESSION_MAX = 7 * 24 * 3600   # and every session ends after this long
# Bounds on what a form or a URL may carry: far above real use, and below
# what git's command line or the library would refuse with an obscure error.
MAX_SUMMARY = 2000
REVISION = re.compile(r"[0-9a-fA-F]{4,64}")
# A line git's merge leaves: "<<<<<<< ours" or ">>>>>>> theirs" (a lone
# "=======" is also Markdown's heading underline, so it alone does not count).
MARKERS = re.compile(r"^(<{7}|>{7})( |$)", re.M)


class Request:
    def __init__(self, method: str, target: str, body: bytes = b"",
                 cookies: Optional[Dict[str, str]] = None, content_type: str = "") -> None:
        path, _, query = target.partition("?")
        route, _, rest = path.lstrip("/").partition("/")
        self.method = method
        self.target = target
        self.route = route
        # The title is the rest of the path, percent-decoded byte for byte
        # (bytes that are not UTF-8 survive as surrogate escapes).
        self.title = unquote_to_bytes(rest).decode("utf-8", "surrogateescape")
        self.query = _fields(query)
        self.form: Dict[str, str] = {}
        self.files: List[upload.Upload] = []  # files uploaded with the form
        self.form_problem = ""  # why a multipart form was not read whole
        if method == "POST" and upload.boundary_of(content_type):
            self.form, self.files, self.form_problem = upload.parse(content_type, body)
        elif method == "POST":
            self.form = _fields(body.decode("ascii", "replace"))
        self.cookies = cookies or {}
        self.session: Dict[str, str] = {}
        self.new_sid: Optional[str] = None  # a session id to hand the browser


def _fields(text: str) -> Dict[str, str]:
    parsed = parse_qs(text, keep_blank_values=True, encoding="utf-8", errors="surrogateescape")
    return {k: v[0] for k, v in parsed.items()}


class Response:
    def __init__(self, status: int, body: Union[str, bytes] = "",
                 headers: Optional[List[Tuple[str, str]]] = None,
                 content_type: str = "text/html; charset=utf-8") -> None:
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8", "replace")
        self.headers = [("Content-Type", content_type)] + (headers or [])


def redirect(location: str) -> Response:
    return Response(303, "", [("Location", location)])


class FileRefused(ValueError):
    """An uploaded file the library would not attach: nothing was saved."""

    def __init__(self, name: str, why: Exception) -> None:
        super().__init__("Nothing was saved: the file \u201c%s\u201d cannot be attached (%s). "
                         "Rename it or leave it out, then save again." % (name, why))


class Refused(Exception):
    """A request this wiki will not carry out (status and message)."""

    def __init__(self, status: int, message: str) -> None:
        super().__init__(message)
        self.status = status


class WikiApp(StructurePages):
    """The pages of the wiki over one open wikidb.Wiki."""

    def __init__(self, wiki: wikidb.Wiki, page_size: int = PAGE_SIZE,
                 accounts: Optional[Accounts] = None, private: bool = False) -> None:
        self.wiki = wiki
        self.page_size = page_size
        self.accounts = accounts if accounts is not None else Accounts(None)
        self.private = private
        self._sessions: Dict[str, Dict[str, str]] = {}
        self._sessions_lock = threading.Lock()
        self._local = threading.local()  # the request being answered, for the header

    # -- sessions and the anti-forgery token -----------------------------------

    def session_for(self, req: Request) -> Tuple[Dict[str, str], Optional[str]]:
        """The request's session, and a new session id to set when it had none."""
        sid = req.cookies.get("sid", "")
        now = time.monotonic()
        with self._sessions_lock:
            session = self._sessions.get(sid)
            if session is not None:
                if (now - session["seen"] < SESSION_IDLE
                        and now - session["made"] < SESSION_MAX):
                    session["seen"] = now
                    return session, None
                del self._sessions[sid]  # expired: a fresh one, signed out
        return self.new_session()

    def new_session(self) -> Tuple[Dict[str, str], str]:
        now = time.monotonic()
        sid = secrets.token_urlsafe(24)
        session = {"csrf": secrets.token_urlsafe(32), "author": "", "user": "",
                   "made": now, "seen": now}
        with self._sessions_lock:
            if len(self._sessions) >= MAX_SESSIONS:
                del self._sessions[next(iter(self._sessions))]
            self._sessions[sid] = session
        return session, sid

    def end_session(self, req: Request) -> None:
        with self._sessions_lock:
            self._sessions.pop(req.cookies.get("sid", ""), None)

    def handle(self, req: Request) -> Response:
        req.session, req.new_sid = self.session_for(req)
        self._local.req = req
        try:
            resp = self.dispatch(req)
        except Refused as x:
            resp = self.page(x.status, "Refused", '<div class="error" id="error">%s</div>' % e(x))
        except wikidb.Unsupported as x:
            resp = self.page(501, "Not available", r.needs(x.function, self.wiki.library.version,
                                                           "This page"))
        except (wikidb.InvalidArgument, wikidb.LimitExceeded) as x:  # the caller's input
            resp = self.page(400, "Invalid request", '<div class="error" id="error">%s</div>' % e(x))
        except wikidb.NotFound as x:
            resp = self.page(404, "Not found", '<div class="error" id="error">%s</div>' % e(x))
        except wikidb.Conflict as x:
            resp = self.page(409, "Conflict", '<div class="error" id="error">%s</div>' % e(x))
        except wikidb.Busy as x:
            resp = self.page(503, "Busy", '<div class="error" id="error">%s Try again in a moment.'
                                          '</div>' % e(x))
        except wikidb.WikiError as x:
            resp = self.page(500, "Error", '<div class="error" id="error">%s</div>' % e(x))
        except ValueError as x:  # a NUL byte in a title or text, which no page can hold
            resp = self.page(400, "Invalid request", '<div class="error" id="error">%s</div>' % e(x))
        except Exception:
            traceback.print_exc()
            resp = self.page(500, "Error", '<div class="error" id="error">Internal error.</div>')
        if req.new_sid:
            # Strict: another site's link or form never carries the session.
            resp.headers.append(("Set-Cookie", "sid=%s; Path=/; HttpOnly; SameSite=Strict"
                                 % req.new_sid))
        return resp

    def dispatch(self, req: Request) -> Response:
        if req.method == "POST":
            token = req.form.get("csrf", "")
            # Every change needs the token of the session that got the form:
            # another site can make a browser post, but cannot read the token.
            if not token or not hmac.compare_digest(token.encode("utf-8", "surrogateescape"),
                                                    req.session["csrf"].encode()):
                if req.route == "save" and req.title:  # an ended session: keep the text
                    return self.kept_editor(req)
                raise Refused(403, "This form has no valid anti-forgery token; reload the page "
                                   "and try again.")
            handler = getattr(self, "post_" + req.route, None)
        else:
            handler = getattr(self, "get_" + (req.route or "home").replace(".", "_"), None)
        if handler is None or (req.route in TITLED and not req.title):
            raise Refused(404, "There is no such page.")
        if not req.session.get("user") and req.route not in OPEN:
            # Every change needs an account; a private wiki, every page.
            if req.method == "GET" and (req.route in CHANGING or self.private):
                return redirect("/signin?next=" + r.q(req.target))
            if req.method == "POST" and req.route != "save":  # save keeps the text itself
                raise Refused(403, "Sign in to change pages.")
        return handler(req)

    # -- accounts -----------------------------------------------------------------

    def get_signin(self, req: Request, error: str = "", status: int = 200) -> Response:
        if self.accounts.empty():
            return redirect("/setup")
        fields = ('<p><label>User name <input name="user" id="user-name" autocomplete="username" '
                  'value="%s" required></label></p><p><label>Password <input type="password" '
                  'name="password" id="password" autocomplete="current-password" required>'
                  '</label></p>%s' % (e(req.form.get("user", "")),
                                      r.hidden("next", req.query.get("next") or
                                               req.form.get("next", "/"))))
        body = '<h1>Sign in</h1>%s%s' % (_error(error) if error else "",
                                         self.form(req, "/signin", fields, "Sign in"))
        return self.page(status, "Sign in", body)

    def post_signin(self, req: Request) -> Response:
        record = self.accounts.check(req.form.get("user", ""), req.form.get("password", ""))
        if record is None:
            return self.get_signin(req, "Wrong user name or password.", 403)
        self.sign_in(req, req.form["user"], record)
        return redirect(_local_path(req.form.get("next", "/")))

    def sign_in(self, req: Request, user: str, record: dict) -> None:
        # A new session id at sign-in: one planted before cannot be taken over.
        self.end_session(req)
        req.session, req.new_sid = self.new_session()
        req.session["user"] = user
        req.session["author"] = "%s <%s>" % (record["name"], record["mail"])

    def post_signout(self, req: Request) -> Response:
        self.end_session(req)
        req.session, req.new_sid = self.new_session()
        return redirect("/")

    def get_setup(self, req: Request, error: str = "", status: int = 200) -> Response:
        if not self.accounts.empty():
            return redirect("/signin")
        f = req.form
        fields = ''.join(
            '<p><label>%s <input name="%s" id="%s" type="%s" autocomplete="%s" value="%s" '
            'required></label></p>' % (label, name, "setup-" + name, kind, auto,
                                        "" if kind == "password" else e(f.get(name, "")))
            for label, name, kind, auto in (
                ("User name", "user", "text", "username"), ("Your name", "name", "text", "name"),
                ("Mail", "mail", "email", "email"), ("Password", "password", "password",
                                                     "new-password")))
        body = ('<h1>Create the first account</h1><p>This wiki has no accounts yet. The first '
                'one is made here; changes are made by signed-in users only.</p>%s%s'
                % (_error(error) if error else "",
                   self.form(req, "/setup", fields, "Create the account")))
        return self.page(status, "First account", body)

    def post_setup(self, req: Request) -> Response:
        f = req.form
        user, name = f.get("user", "").strip(), f.get("name", "").strip()
        problem = self.accounts.add(user, name, f.get("mail", "").strip(),
                                    f.get("password", ""), first=True)
        if problem:
            return self.get_setup(req, problem, 400)
        self.sign_in(req, user, self.accounts.check(user, f["password"]) or {})
        return redirect("/")

    def page(self, status: int, title: str, body: str, search: str = "") -> Response:
        req = getattr(self._local, "req", None)
        who = ""
        if req is not None and req.session.get("user"):
            who = ('<span id="user">%s</span> %s' % (e(req.session["user"]), r.post_form(
                "/signout", req.session["csrf"], "", "Sign out", confirm_class="link")))
        elif req is not None:
            who = '<a href="/signin" id="signin">Sign in</a>'
        return Response(status, r.frame(title, body, search, who))

    def author(self, req: Request) -> Optional[str]:
        return req.session.get("author") or None

    def form(self, req: Request, action: str, fields: str, button: str, **kw: str) -> str:
        return r.post_form(action, req.session["csrf"], fields, button, **kw)

    def size(self, req: Request) -> int:
        try:
            return max(1, min(MAX_PAGE_SIZE, int(req.query.get("n", self.page_size))))
        except ValueError:
            return self.page_size

    def tabs(self, req: Request, title: str) -> str:
        t = url(title)
        return ('<nav class="tabs" aria-label="This page"><a href="/view/%s">View</a><a href="/edit/%s" id="edit">Edit</a>'
                '<a href="/history/%s" id="history">History</a><a href="/blame/%s">Blame</a>'
                '<a href="/rename/%s">Rename</a><a href="/delete/%s">Delete</a></nav>'
                % (t, t, t, t, t, t))

    # -- reading ------------------------------------------------------------------

    def get_style_css(self, req: Request) -> Response:
        return Response(200, r.STYLE, content_type="text/css; charset=utf-8")

    def get_home(self, req: Request) -> Response:
        return redirect("/view/Home")

    def get_view(self, req: Request) -> Response:
        title, rev = req.title, req.query.get("rev", "")
        existing = self.wiki.list_pages()
        files = self.files_of(title)
        names = [str(f.get("name", "")) for f in files]
        if rev:
            text = self.wiki.get_revision(title, rev)
            body = ('<h1>%s</h1><div class="notice">Revision <code>%s</code>. <a href="/view/%s">'
                    'The current text</a>.</div>%s%s%s'
                    % (e(title), e(rev), url(title), self.tabs(req, title),
                       r.markdown(text, existing, title, names),
                       self.form(req, "/restore/" + url(title), r.hidden("rev", rev),
                                 "Restore this revision")))
            return self.page(200, title, body)
        try:
            text = self.wiki.get_page(title)
        except wikidb.NotFound:
            # A renamed page's old title (its redirect record) or an alias
            # leads to the page; a link or bookmark made before keeps working.
            found = self.resolved(title)
            if found is not None:
                return redirect("/view/%s?redirected=%s" % (url(found), q(title)))
            return self.missing(req, title)
        came = req.query.get("redirected", "")
        if came and (len(came) > 1000 or self.resolved(came) != title):
            came = ""  # a made-up "redirected from" is not repeated
        notice = ('<p class="notice" id="redirected">Redirected from %s.</p>' % e(came) if came else "")
        # A link to a title that leads to a page (a renamed page's old title,
        # an alias) is no missing page: /view/ of it goes there.
        existing = set(existing) | self.leading_links(title)
        body = '<h1 id="title">%s</h1>%s%s%s%s%s' % (
            e(title), notice, self.tabs(req, title), r.markdown(text, existing, title, names),
            fl.file_list(title, files, req.session["csrf"] if req.session.get("user") else ""),
            self.page_panels(title))
        return self.page(200, title, body)

    def files_of(self, title: str) -> List[dict]:
        """The page's files; none from a library without them, or where
        someone's commit holds a file in place of the page's folder."""
        if not self.wiki.supports("wikidb_files_json"):
            return []
        try:
            return list(self.wiki.files(title))
        except wikidb.Conflict:
            return []

    def get_file(self, req: Request) -> Response:
        name = req.query.get("name", "")
        if not name:
            raise Refused(400, "Name the file: /file/TITLE?name=NAME.")
        data = self.wiki.file(req.title, name)
        kind, headers = fl.download(name)
        return Response(200, data, headers, content_type=kind)

    def post_detach(self, req: Request) -> Response:
        name = req.form.get("name", "")
        if not name:
            raise Refused(400, "No file named.")
        self.wiki.delete_file(req.title, name, author=self.author(req))
        return redirect("/view/" + url(req.title))

    def get_feed_atom(self, req: Request) -> Response:
        result = self.wiki.recent_page(None, FEED_SIZE)
        text = feed.atom(result.get("entries", []), _changes,
                         feed.feed_id(os.path.abspath(str(self.wiki.root))), self.private)
        return Response(200, text, content_type="application/atom+xml; charset=utf-8")

    def missing(self, req: Request, title: str) -> Response:
        body = ('<h1>%s</h1><p>There is no page with this title. <a href="/edit/%s" id="create">'
                'Create it</a>.</p>' % (e(title), url(title)))
        if self.wiki.supports("wikidb_deleted_pages_json"):
            for item in self.wiki.deleted_pages():
                if item.get("page") == title and item.get("restore_from"):
                    body += ('<div class="notice">This page was deleted in <code>%s</code>. %s'
                             '</div>' % (e(item.get("deleted_in", "")),
                                         self.form(req, "/restore/" + url(title),
                                                   r.hidden("rev", item["restore_from"]),
                                                   "Restore the deleted page")))
        return self.page(404, title, body)

    def get_history(self, req: Request) -> Response:
        title, cursor = req.title, req.query.get("cursor") or None
        n = self.size(req)
        result = self.wiki.history_page(title, cursor, n)
        t = url(title)
        rows = []
        entries = result.get("entries", [])
        hashes = [str(x.get("hash", "")) for x in entries]
        if result.get("next") and entries:
            # The last row's previous revision starts the next page.
            more = self.wiki.history_page(title, str(result["next"]), 1).get("entries", [])
            hashes += [str(x.get("hash", "")) for x in more[:1]]
        for i, entry in enumerate(entries):
            h = hashes[i]
            prev = hashes[i + 1] if i + 1 < len(hashes) else ""
            compare = ('<a href="/diff/%s?from=%s&amp;to=%s" class="prev">compare with previous'
                       '</a>' % (t, q(prev), q(h)) if prev else "first version")
            rows.append(
                '<tr><td><input type="radio" name="from" value="%s"%s aria-label="from %s"></td>'
                '<td><input type="radio" name="to" value="%s"%s aria-label="to %s"></td>'
                '<td><a href="/view/%s?rev=%s" class="rev"><code>%s</code></a></td><td>%s</td>'
                '<td>%s</td><td class="summary">%s</td><td>%s</td>'
                '<td><a href="/blame/%s?rev=%s">blame</a></td><td>%s</td></tr>'
                % (e(h), " checked" if i == 1 else "", e(h[:10]), e(h), " checked" if i == 0 else "",
                   e(h[:10]),
                   t, q(h), e(h[:10]), e(entry.get("date", "")), e(entry.get("author", "")),
                   e(entry.get("summary", "")), e(entry.get("size", "")), t, q(h), compare))
        nav = ['<a href="/history/%s?n=%d" id="first">First page</a>' % (t, n)]
        if result.get("next"):
            nav.append('<a href="/history/%s?n=%d&amp;cursor=%s" id="older">Older</a>'
                       % (t, n, q(str(result["next"]))))
        body = ('<h1>History of %s</h1>%s<form method="get" action="/diff/%s"><table id="history">'
                '<tr><th>from</th><th>to</th><th>commit</th><th>date</th><th>author</th>'
                '<th>summary</th><th>size</th><th>blame</th><th>changes</th></tr>%s</table>'
                '<p><button type="submit" id="compare">Compare the chosen revisions</button></p>'
                '</form><p class="tabs">%s</p>'
                % (e(title), self.tabs(req, title), t, "".join(rows), " ".join(nav)))
        return self.page(200, "History of " + title, body)

    def get_diff(self, req: Request) -> Response:
        title = req.title
        old, new = req.query.get("from", ""), req.query.get("to", "")
        if not old or not new:
            raise Refused(400, "Choose two revisions to compare.")
        if not REVISION.fullmatch(old) or not REVISION.fullmatch(new):
            raise Refused(400, "A revision is a commit hash (4 to 64 hexadecimal digits).")
        text = self.wiki.get_diff(title, old, new)
        # The library hands back git's complaint about an unknown commit as
        # if it were the diff; a diff never starts so.
        if text.startswith("fatal: "):
            raise Refused(404, "No such revision of this page.")
        t = url(title)
        body = ('<h1>%s</h1>%s<p>Changes from <a href="/view/%s?rev=%s"><code>%s</code></a> to '
                '<a href="/view/%s?rev=%s"><code>%s</code></a></p>%s'
                % (e(title), self.tabs(req, title), t, q(old), e(old[:10]), t, q(new), e(new[:10]),
                   r.diff(text) if text else "<p>No difference.</p>"))
        return self.page(200, "Diff of " + title, body)

    def get_blame(self, req: Request) -> Response:
        title, rev = req.title, req.query.get("rev") or None
        rows = []
        for i, line in enumerate(self.wiki.blame(title, rev), 1):
            h = str(line.get("hash", ""))
            rows.append('<tr><td>%s</td><td><a href="/view/%s?rev=%s"><code>%s</code></a></td>'
                        '<td>%s</td><td>%s</td><td><pre>%s</pre></td></tr>'
                        % (e(line.get("line", i)), url(title), q(h), e(h[:10]),
                           e(line.get("author", "")), e(line.get("date", "")),
                           e(str(line.get("text", "")).rstrip("\n"))))
        body = '<h1>Blame of %s</h1>%s<table id="blame">%s</table>' % (
            e(title), self.tabs(req, title), "".join(rows))
        return self.page(200, "Blame of " + title, body)

    def get_recent(self, req: Request) -> Response:
        cursor, n = req.query.get("cursor") or None, self.size(req)
        result = self.wiki.recent_page(cursor, n)
        rows = []
        for entry in result.get("entries", []):
            changes, pages = [], _changes(entry)
            for item in pages[:RECENT_PAGES]:
                changes.append("%s%s" % (r.page_link(item[0]), " (%s)" % e(item[1]) if item[1] else ""))
            if len(pages) > RECENT_PAGES:  # an import of thousands of pages: a row, not a book
                changes.append("and %d more" % (len(pages) - RECENT_PAGES))
            rows.append('<tr><td><code>%s</code></td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>'
                        % (e(str(entry.get("hash", ""))[:10]), e(entry.get("date", "")),
                           e(entry.get("author", "")), e(entry.get("summary", "")),
                           ", ".join(changes)))
        nav = '<a href="/recent?n=%d">Newest</a>' % n
        if result.get("next"):
            nav += ' <a href="/recent?n=%d&amp;cursor=%s" id="older">Older</a>' % (
                n, q(str(result["next"])))
        body = '<h1>Recent changes</h1><table id="recent">%s</table><p>%s</p>' % ("".join(rows), nav)
        return self.page(200, "Recent changes", body)

    def get_deleted(self, req: Request) -> Response:
        rows = []
        for item in self.wiki.deleted_pages():
            title = str(item.get("page", ""))
            rows.append('<tr><td>%s</td><td><code>%s</code></td><td>%s</td></tr>'
                        % (r.page_link(title, False), e(str(item.get("deleted_in", ""))[:10]),
                           self.form(req, "/restore/" + url(title),
                                     r.hidden("rev", str(item.get("restore_from", ""))),
                                     "Restore")))
        return self.page(200, "Deleted pages",
                         '<h1>Deleted pages</h1><table id="deleted">%s</table>' % "".join(rows))

    def get_about(self, req: Request) -> Response:
        lib = self.wiki.library
        items = "".join('<li><code class="%s">%s</code>%s</li>'
                        % ("fn" if lib.has(name) else "fn missing", e(name),
                           "" if lib.has(name) else " (not in this library)")
                        for name in sorted(wikidb._native.NEWER))
        body = ('<h1>About this wiki</h1><p>quenlow-wikidb library <code id="version">%s</code>, '
                'Python package %s.</p><h2>Functions newer than 1.0</h2><ul id="functions">%s</ul>'
                % (e(lib.version), e(wikidb.__version__), items))
        return self.page(200, "About", body)

    def get_new(self, req: Request) -> Response:
        body = ('<h1>New page</h1><form method="get" action="/edit"><label>Title '
                '<input name="title" id="newtitle" required></label> '
                '<button type="submit">Create</button></form>')
        return self.page(200, "New page", body)

    # -- editing --------------------------------------------------------------------

    def get_edit(self, req: Request) -> Response:
        if not req.title:  # the new-page form
            title = req.query.get("title", "").strip()
            if not title:
                raise Refused(400, "A page needs a title.")
            return redirect("/edit/" + url(title))
        title = req.title
        # The revision first, then the text of exactly that revision: the
        # pair is what the save's condition compares against.
        rev = self.wiki.page_revision(title)
        text = self.wiki.get_revision(title, rev) if rev else ""
        return self.editor(req, title, text, rev, "")

    def editor(self, req: Request, title: str, text: str, rev: str, notice: str,
               summary: str = "", status: int = 200,
               preview: bool = False, markers: bool = False) -> Response:
        fields = (r.hidden("base", rev) + '<label for="text" class="block">Text (Markdown)'
                  '</label>' + r.textarea("text", text)
                  + '<p><label>Summary <input name="summary" id="summary" size="50" value="%s">'
                    '</label></p>' % e(summary))
        if self.wiki.supports("wikidb_stage_attach"):
            fields += self.attach_field(title)
        if markers:
            fields += ('<p><label><input type="checkbox" name="markers" value="keep" '
                       'id="keepmarkers"> Save with the conflict markers</label></p>')
        # The first button is the one Enter presses in the summary: a preview,
        # which is harmless, rather than a save.
        fields += '<button type="submit" name="preview" value="1" id="preview">Preview</button> '
        form = self.form(req, "/save/" + url(title), fields, "Save", css="editor",
                         enctype="multipart/form-data")
        if preview:
            names = [str(f.get("name", "")) for f in self.files_of(title)]
            form = ('<div class="columns"><div>%s</div><div class="preview" id="preview-pane">'
                    '<h2>Preview</h2>%s</div></div>'
                    % (form, r.markdown(text, self.wiki.list_pages(), title, names)))
        if req.files:  # a browser never sends chosen files again by itself
            notice += ('<div class="notice" id="unattached">Not attached: %s. Choose the files '
                       'again before saving.</div>'
                       % e(", ".join(f.filename for f in req.files)))
        body = '<h1>Editing %s</h1>%s%s' % (e(title), notice, form)
        return self.page(status, "Editing " + title, body)

    def attach_field(self, title: str) -> str:
        names = [str(f.get("name", "")) for f in self.files_of(title)]
        return ('<p><label>Attach files <input type="file" name="upload" id="upload" multiple>'
                '</label></p><p class="hint">Show an image attached to this page in the text '
                'with <code>![what it shows](NAME)</code>.%s</p>'
                % (" This page's files: %s." % e(", ".join(names)) if names else ""))

    def post_save(self, req: Request) -> Response:
        title = req.title
        # Browsers send a textarea's line ends as CRLF; the wiki keeps LF.
        text = req.form.get("text", "").replace("\r\n", "\n")
        base = req.form.get("base", "")
        summary = req.form.get("summary", "").strip()
        # A refused save comes back to the editor with everything typed kept.
        if not req.session.get("user"):
            return self.kept_editor(req)
        problem = _summary_problem(summary)
        if problem:
            return self.editor(req, title, text, base, _error(problem), summary, 400)
        if req.form_problem:
            return self.editor(req, title, text, base, _error(req.form_problem), summary, 400)
        if req.files and not self.wiki.supports("wikidb_stage_attach"):
            return self.editor(req, title, text, base, r.needs(
                "wikidb_stage_attach", self.wiki.library.version, "Attaching files"), summary, 501)
        if req.form.get("preview"):
            return self.editor(req, title, text, base, "", summary, 200, preview=True)
        if MARKERS.search(text) and req.form.get("markers") != "keep":
            notice = ('<div class="notice" id="markers">The text still holds conflict markers '
                      '(lines starting with &lt;&lt;&lt;&lt;&lt;&lt;&lt; or &gt;&gt;&gt;&gt;&gt;'
                      '&gt;&gt;). Nothing was saved: remove them, or tick the box to save them '
                      'as they are.</div>')
            return self.editor(req, title, text, base, notice, summary, 409, markers=True)
        try:
            if req.files:
                self.save_with_files(req, title, text, base, summary)
            else:
                self.wiki.save_page_if(title, text, base, author=self.author(req),
                                       message=summary or None)
        except wikidb.Conflict as c:
            return self.merge_screen(req, title, text, summary, c)
        except (wikidb.InvalidArgument, wikidb.NotFound, wikidb.LimitExceeded, ValueError) as x:
            # A bad title or base, a NUL byte: the text stays in the form.
            return self.editor(req, title, text, base, _error(str(x)), summary, 400)
        return redirect("/view/" + url(title))

    def save_with_files(self, req: Request, title: str, text: str, base: str,
                        summary: str) -> None:
        """The page and every uploaded file in one commit, or nothing."""
        with self.wiki.transaction(author=self.author(req), message=summary or None) as batch:
            batch.save(title, text, expected_revision=base)
            for item in req.files:
                try:
                    batch.attach(title, item.filename, item.data)
                except (wikidb.InvalidArgument, wikidb.LimitExceeded, ValueError) as x:
                    raise FileRefused(item.filename, x)

    def kept_editor(self, req: Request) -> Response:
        """A save that cannot be made (the session ended, or there was none):
        the editor again with the text, under this session's own token."""
        f = req.form
        return self.editor(req, req.title, f.get("text", "").replace("\r\n", "\n"),
                           f.get("base", ""), _error(
                               "Nothing was saved: your session has ended, or you are not signed "
                               "in. Sign in (in another tab), then save again: your text is kept "
                               "below."), f.get("summary", "").strip(), 403)

    def merge_screen(self, req: Request, title: str, mine: str, summary: str,
                     c: wikidb.Conflict) -> Response:
        """Someone saved first: back to the editor with the three-way merge,
        the other text and this user's own, and the new revision as base."""
        entry = c.conflict_for(title) or (c.conflicts[0] if c.conflicts else {})
        current = str(entry.get("current") or "")
        theirs = entry.get("theirs")
        if theirs is None:
            theirs = self.wiki.get_revision(title, current) if current else ""
        merged = entry.get("merged_text")
        clean = bool(entry.get("clean")) and merged is not None
        if merged is None:
            merged = mine
        how = ("Their changes and yours did not overlap and have been merged below."
               if clean else
               "Both of you changed the same lines: the text below holds both versions between "
               "conflict markers (<<<<<<<, =======, >>>>>>>); choose what to keep.")
        notice = ('<div class="notice" id="conflict"><strong>Someone else saved this page while you '
                  'were editing it</strong> (now at revision <code>%s</code>). Nothing was '
                  'overwritten. %s Check the text, then save again.</div>'
                  '<div class="columns"><div><h2>Your text</h2><pre class="page" id="mine">%s</pre>'
                  '</div><div><h2>Their text</h2><pre class="page" id="theirs">%s</pre></div></div>'
                  % (e(current[:10] or "deleted"), e(how), e(mine), e(theirs)))
        return self.editor(req, title, merged, current, notice, summary, status=409)

    def get_rename(self, req: Request, error: str = "", status: int = 200) -> Response:
        title = req.title
        if req.method == "GET" and self.wiki.supports("wikidb_page_revision") \
                and not self.wiki.page_revision(title):  # a bad title raises: 400
            raise Refused(404, "There is no page with this title to rename.")
        fields = ('<label>New title <input name="to" id="to" value="%s" required></label> '
                  % e(req.form.get("to", title)))
        if self.wiki.supports("wikidb_rename_page_if"):
            # On by default; a form sent back after a refusal keeps the choice.
            keep = req.method != "POST" or req.form.get("rewrite") == "1"
            fields += ('<p><label><input type="checkbox" name="rewrite" value="1" id="rewrite"%s> '
                       'Make every link to this page name the new title</label></p>'
                       % (" checked" if keep else ""))
        body = '<h1>Rename %s</h1>%s%s' % (
            e(title), '<div class="error" id="error">%s</div>' % e(error) if error else "",
            self.form(req, "/rename/" + url(title), fields, "Rename"))
        return self.page(status, "Rename " + title, body)

    def post_rename(self, req: Request) -> Response:
        new = req.form.get("to", "").strip()
        if not new:
            return self.get_rename(req, "A page needs a title.", 400)
        try:
            if req.form.get("rewrite") == "1" and self.wiki.supports("wikidb_rename_page_if"):
                self.wiki.rename_page(req.title, new, author=self.author(req), rewrite_links=True)
            else:
                self.wiki.rename_page(req.title, new, author=self.author(req))
        except wikidb.Unsupported:
            raise
        except wikidb.WikiError as x:  # the target exists, the source does not, a bad title
            return self.get_rename(req, str(x), 400 if isinstance(x, wikidb.InvalidTitle) else 409)
        return redirect("/view/" + url(new))

    def get_delete(self, req: Request) -> Response:
        title = req.title
        body = '<h1>Delete %s</h1><p>The page and its history stay in the repository; it can be ' \
               'restored later.</p>%s' % (e(title), self.form(req, "/delete/" + url(title), "",
                                                              "Delete the page"))
        return self.page(200, "Delete " + title, body)

    def post_delete(self, req: Request) -> Response:
        self.wiki.delete_page(req.title, author=self.author(req))
        return redirect("/view/" + url(req.title))

    def post_restore(self, req: Request) -> Response:
        rev = req.form.get("rev", "")
        if not rev:
            raise Refused(400, "No revision to restore.")
        self.wiki.rollback(req.title, rev, author=self.author(req))
        return redirect("/view/" + url(req.title))


def _error(message: str) -> str:
    return '<div class="error" id="error">%s</div>' % e(message)


def _summary_problem(summary: str) -> str:
    if len(summary) > MAX_SUMMARY:
        return "The summary is at most %d characters long." % MAX_SUMMARY
    if "\0" in summary:
        return "The summary cannot hold NUL characters."
    return ""


def _local_path(target: str) -> str:
    # Only a path on this wiki: "//host" or "http:" would send the user away.
    return target if target.startswith("/") and not target.startswith("//") \
        and "\\" not in target else "/"


# Routes anyone may use; routes that change the wiki (their forms too).
OPEN = {"signin", "setup", "signout", "style.css"}
CHANGING = {"edit", "new", "rename", "delete"}

# Routes whose path must name a page.
TITLED = {"view", "history", "diff", "blame", "rename", "delete", "save", "restore", "file",
          "detach", "tag"}


def _changes(entry: dict) -> List[Tuple[str, str]]:
    """The pages a whole-wiki entry changed, with the kind of change."""
    items = entry.get("pages") or entry.get("changes") or []
    out = []
    for item in items if isinstance(items, list) else []:
        if isinstance(item, dict):
            page = item.get("page") or item.get("title") or item.get("path") or ""
            kind = item.get("change") or item.get("kind") or item.get("status") or ""
            old = item.get("old") or item.get("from") or item.get("old_page")
            if old:
                kind = "%s from %s" % (kind or "renamed", old)
            out.append((str(page), str(kind)))
        else:
            out.append((str(item), ""))
    if not out and entry.get("page"):
        out.append((str(entry["page"]), ""))
    return out
