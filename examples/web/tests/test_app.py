"""The web wiki's pages without a browser: requests straight into WikiApp.

Against the real library for what it has, and against a small in-memory
stand-in for the functions a library may not have yet, so that the
editing, merge, paging and rename screens are checked either way.
"""

import html
import http.client
import json
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import threading
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib
from urllib.parse import urlencode

import wikidb
from wikiweb import app as app_module
from wikiweb.accounts import Accounts
from wikiweb.app import Request, WikiApp
from wikiweb import feed, render, upload
from wikiweb.render import url
from wikiweb.server import make_server

HANG = 60  # a guard against a hung test only; nothing waits for it to pass


class Client:
    """One browser: keeps its session cookie and reads the forms' token."""

    def __init__(self, app):
        self.app, self.cookies, self.token = app, {}, None

    def request(self, method, target, fields=None, files=None):
        body = urlencode(fields or {}, encoding="utf-8", errors="surrogateescape").encode()
        kind = ""
        if files is not None:
            body, kind = multipart(fields or {}, files)
        resp = self.app.handle(Request(method, target, body, dict(self.cookies), kind))
        for name, value in resp.headers:
            if name == "Set-Cookie":
                key, _, rest = value.partition("=")
                self.cookies[key] = rest.split(";")[0]
        text = resp.body.decode("utf-8")
        m = re.search(r'name="csrf" value="([^"]+)"', text)
        if m:
            self.token = m.group(1)
        return resp.status, text, dict(resp.headers)

    def get(self, target):
        return self.request("GET", target)

    def post(self, target, fields, token=True, files=None):
        if token:
            fields = dict(fields, csrf=self.token)
        return self.request("POST", target, fields, files)


BOUNDARY = "----WikiwebFormBoundaryQ7x"


def multipart(fields, files, boundary=BOUNDARY):
    """A form as a browser sends it with files: files are (name, bytes),
    or (name, bytes, extra header lines) for a hostile part."""
    out = []
    for key, value in fields.items():
        out.append(b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                   % (boundary.encode(), key.encode(), value.encode("utf-8", "surrogateescape")))
    for name, data, *extra in files:
        out.append(b'--%s\r\nContent-Disposition: form-data; name="upload"; filename="%s"\r\n'
                   b'%sContent-Type: application/octet-stream\r\n\r\n%s\r\n'
                   % (boundary.encode(), name.encode("utf-8", "surrogateescape"),
                      (extra[0] if extra else b""), data))
    out.append(b"--%s--\r\n" % boundary.encode())
    return b"".join(out), "multipart/form-data; boundary=" + boundary


def member(app, user="ann"):
    """A browser signed in to an account made for it (once per app)."""
    if app.accounts.check(user, "password " + user) is None:
        app.accounts.add(user, user.title(), user + "@example.org", "password " + user)
    c = Client(app)
    c.get("/signin")
    status, _, _ = c.post("/signin", {"user": user, "password": "password " + user})
    assert status == 303, status
    return c


def textarea(html):
    m = re.search(r'<textarea name="text" id="text">\n(.*?)</textarea>', html, re.S)
    return unescape(m.group(1))


def hidden(html, name):
    return unescape(re.search(r'name="%s" value="([^"]*)"' % name, html).group(1))


def unescape(text):
    return html.unescape(text)


def e_attr(text):
    return html.escape(text, quote=True)


class RealLibrary(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wikiweb-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.wiki = wikidb.Wiki(os.path.join(self.tmp, "w"))
        self.addCleanup(self.wiki.close)
        self.app = WikiApp(self.wiki)

    def test_titles_decode_exactly(self):
        for title in ("a/b?c#d%e f ü", "100%", "%2F", " lead", "\udcff raw byte", "+plus+"):
            encoded = url(title)
            self.assertNotIn("/", encoded)
            self.assertEqual(Request("GET", "/view/" + encoded).title, title)
        self.assertEqual(Request("GET", "/view/x%3Fy?rev=1").query, {"rev": "1"})

    def test_nul_bytes_are_refused_without_harm(self):
        self.wiki.save_page("P", "kept\n")
        c = member(self.app)
        status, text, _ = c.get("/view/P%00x")
        self.assertEqual(status, 400)
        self.assertIn("NUL", text)
        c.get("/delete/P")
        status, _, _ = c.post("/restore/P", {"rev": "HEAD\0"})
        self.assertEqual(status, 400)
        self.assertEqual(self.wiki.get_page("P"), "kept\n")

    def test_every_change_needs_the_session_token(self):
        self.wiki.save_page("Keep", "kept\n")
        ann, eve = member(self.app), member(self.app)
        ann.get("/delete/Keep")
        eve.get("/delete/Keep")
        self.assertNotEqual(ann.token, eve.token)
        for fields in ({}, {"csrf": ""}, {"csrf": "guess"}, {"csrf": eve.token}):
            status, text, _ = ann.post("/delete/Keep", fields, token=False)
            self.assertEqual(status, 403, fields)
            self.assertIn("anti-forgery token", text)
        # A token without its session cookie is no better.
        stranger = Client(self.app)
        status, _, _ = stranger.post("/delete/Keep", {"csrf": ann.token}, token=False)
        self.assertEqual(status, 403)
        self.assertEqual(self.wiki.get_page("Keep"), "kept\n")
        status, _, headers = ann.post("/delete/Keep", {})
        self.assertEqual((status, headers["Location"]), (303, "/view/Keep"))
        self.assertNotIn("Keep", self.wiki.list_pages())

    def test_output_is_escaped(self):
        title = '<i>"x"&</i>'
        self.wiki.save_page(title, "<script>alert(1)</script> [[<b>t</b>]]\n")
        status, text, _ = member(self.app).get("/view/" + url(title))
        self.assertEqual(status, 200)
        self.assertNotIn("<script>", text)
        self.assertNotIn("<i>", text)
        self.assertNotIn("<b>", text)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", text)
        self.assertIn('href="/view/%3Cb%3Et%3C%2Fb%3E"', text)

    def test_restore_a_revision(self):
        self.wiki.save_page("P", "one\n")
        self.wiki.save_page("P", "two\n")
        first = self.wiki.get_history("P")[-1]["hash"]
        c = member(self.app)
        status, text, _ = c.get("/view/P?rev=" + first)
        self.assertIn("one", text)
        status, _, headers = c.post("/restore/P", {"rev": first})
        self.assertEqual(status, 303)
        self.assertEqual(self.wiki.get_page("P"), "one\n")

    def test_bad_input_is_refused_never_failed(self):
        first = self.wiki.save_page("P", "one\n")
        self.wiki.save_page("P", "two\n")
        c = member(self.app)
        long = "x" * 5000
        for target in ("/view/.git", "/view/..%2Fx", "/view/%0A", "/view/" + long,
                       "/edit/.git", "/history/" + long, "/blame/.git",
                       "/view/P?rev=zzz", "/view/P?rev=-x", "/view/P?rev=" + "f" * 40,
                       "/blame/P?rev=--all", "/history/P?cursor=bad", "/history/P?cursor=-x",
                       "/recent?cursor=" + long, "/diff/P?from=x&to=y",
                       "/diff/P?from=%s&to=%s" % ("f" * 40, first),
                       "/diff/P?from=%s^&to=%s" % (first, first), "/diff/P?from=-x&to=HEAD",
                       "/search?q=" + long, "/search?q=" + "w%20" * 100):
            status, text, _ = c.get(target)
            self.assertTrue(400 <= status < 500, (target[:60], status))
        self.assertIn('value="%s"' % long[:501], c.get("/search?q=" + long[:501])[1])  # kept
        # A refused save keeps everything typed.
        c.get("/edit/P")
        base = self.wiki.page_revision("P")
        for fields in ({"summary": long}, {"summary": "s\0"}, {"base": "zz"}, {"base": "-x"},
                       {"text": "nul\0byte"}):
            form = dict({"text": "mine\n", "base": base, "summary": "sum"}, **fields)
            status, text, _ = c.post("/save/P", form)
            self.assertEqual(status, 400, fields)
            self.assertIn('id="error"', text)
            self.assertIn(e_attr(form["summary"][:100]), text)
            if "\0" not in form["text"]:
                self.assertEqual(textarea(text), form["text"])
        for title in (".git", "a/../b", long):
            status, text, _ = c.post("/save/" + url(title), {"text": "kept\n", "base": ""})
            self.assertEqual(status, 400, title[:20])
            self.assertEqual(textarea(text), "kept\n")
        status, _, _ = c.post("/save/P", {"text": "three\n", "base": base})
        self.assertEqual(status, 303)
        status, _, _ = c.post("/save/P", {"text": "four\n", "base": self.wiki.page_revision("P")})
        self.assertEqual((status, self.wiki.get_page("P")), (303, "four\n"))

    def test_accounts_first_run_sign_in_and_out(self):
        path = os.path.join(self.tmp, "w", ".git", "wikiweb-accounts.json")
        app = WikiApp(self.wiki, accounts=Accounts(path))
        self.wiki.save_page("P", "one\n")
        c = Client(app)
        self.assertEqual(c.get("/view/P")[0], 200)  # visitors read
        status, _, headers = c.get("/edit/P")
        self.assertEqual((status, headers["Location"]), (303, "/signin?next=%2Fedit%2FP"))
        self.assertEqual(c.get("/signin")[2]["Location"], "/setup")  # the first-run step
        c.get("/setup")
        fields = {"user": "ann", "name": "Ann Example", "mail": "ann@example.org",
                  "password": "correct horse"}
        for bad in ({"user": "a b"}, {"name": "A <x>"}, {"mail": "ann"}, {"password": "short"}):
            status, text, _ = c.post("/setup", dict(fields, **bad))
            self.assertEqual(status, 400, bad)
            self.assertIn('id="error"', text)
        old_sid = c.cookies["sid"]
        status, _, headers = c.post("/setup", fields)
        self.assertEqual(status, 303)
        self.assertNotEqual(c.cookies["sid"], old_sid)  # a new session at sign-in
        self.assertIn("HttpOnly; SameSite=Strict", headers["Set-Cookie"])
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            stored = f.read()
        self.assertNotIn("correct horse", stored)
        self.assertIn('"n": 16384', stored)
        # The change is the account's; a second first account is refused.
        c.get("/edit/P")
        c.post("/save/P", {"text": "two\n", "base": self.wiki.page_revision("P")})
        self.assertEqual(self.wiki.get_page("P"), "two\n")
        self.assertEqual(self.wiki.get_history("P")[0]["author"], "Ann Example")
        self.assertEqual(self.wiki.get_history("P")[0].get("email", "ann@example.org"),
                         "ann@example.org")
        self.assertEqual(Client(app).get("/setup")[2]["Location"], "/signin")
        eve = Client(app)
        eve.get("/signin")
        self.assertEqual(eve.post("/setup", dict(fields, user="eve"))[0], 303)
        self.assertIsNone(app.accounts.check("eve", "correct horse"))
        # The accounts survive a restart; a wrong password does not sign in.
        app = WikiApp(self.wiki, accounts=Accounts(path))
        d = Client(app)
        d.get("/signin?next=//evil.example/")
        for user, password in (("ann", "wrong password"), ("nobody", "correct horse"),
                               ("ann", "x" * 5000)):
            status, text, _ = d.post("/signin", {"user": user, "password": password,
                                                 "next": "/view/P"})
            self.assertEqual(status, 403)
            self.assertIn('value="%s"' % user, text)
        status, _, headers = d.post("/signin", {"user": "ann", "password": "correct horse",
                                                "next": "//evil.example/"})
        self.assertEqual((status, headers["Location"]), (303, "/"))
        signed_in = dict(d.cookies)
        d.get("/view/P")
        d.post("/signout", {})
        # The signed-out session, replayed, is a stranger's: no change.
        replay = Client(app)
        replay.cookies = signed_in
        status, text, _ = replay.post("/delete/P", {"csrf": d.token}, token=False)
        self.assertEqual(status, 403)
        self.assertEqual(self.wiki.get_page("P"), "two\n")

    def test_sessions_expire_and_private_wikis_hide_pages(self):
        self.wiki.save_page("P", "one\n")
        c = member(self.app)
        c.get("/edit/P")
        for session in self.app._sessions.values():  # as if unused for the idle time
            session["seen"] -= app_module.SESSION_IDLE + 1
        status, text, _ = c.post("/save/P", {"text": "kept\n", "base": "x"})
        self.assertEqual(status, 403)
        self.assertEqual(textarea(text), "kept\n")  # nothing typed is lost
        self.assertIn("session has ended", text)
        status, _, _ = c.post("/save/P", {"text": "kept\n", "base": "x"})  # the new token
        self.assertEqual(status, 403)
        self.assertEqual(self.wiki.get_page("P"), "one\n")
        private = WikiApp(self.wiki, accounts=self.app.accounts, private=True)
        stranger = Client(private)
        for target in ("/view/P", "/history/P", "/search?q=one", "/pages", "/recent",
                       "/feed.atom", "/file/P?name=a.png"):
            self.assertEqual(stranger.get(target)[2].get("Location", "")[:14], "/signin?next=%",
                             target)
        self.assertEqual(stranger.get("/style.css")[0], 200)
        self.assertEqual(member(private).get("/view/P")[0], 200)

    def test_diffs_by_title_with_changed_words_marked(self):
        title = "Notes/a b"
        old = self.wiki.save_page(title, "the quick brown <fox>\nstays\ngone\n")
        new = self.wiki.save_page(title, "the quick red <fox>\nstays\nnew line\nextra\n")
        status, text, _ = member(self.app).get("/diff/%s?from=%s&to=%s" % (url(title), old, new))
        self.assertEqual(status, 200)
        shown = text.split('<pre class="page diff">')[1].split("</pre>")[0]
        for git_header in ("diff --git", "index ", "--- a/", "+++ b/", "pages/"):
            self.assertNotIn(git_header, shown)
        self.assertIn('<span class="del">-the quick <del>brown</del> &lt;fox&gt;</span>', shown)
        self.assertIn('<span class="add">+the quick <ins>red</ins> &lt;fox&gt;</span>', shown)
        self.assertIn('<span class="add">+extra</span>', shown)  # nothing to pair with
        self.assertIn("\n stays\n", shown)

    def test_missing_functions_are_named(self):
        if self.wiki.supports("wikidb_page_revision"):
            self.skipTest("the library has wikidb_page_revision")
        status, text, _ = member(self.app).get("/edit/Home")
        self.assertEqual(status, 501)
        self.assertIn("<code>wikidb_page_revision</code>", text)
        self.assertIn(self.wiki.library.version, text)


def follow_pages(client, target, item):
    """Every item a paged list shows, following its "next" links to the
    end; each page is checked to answer 200 and to hold at most n items."""
    seen, pages = [], 0
    while target:
        status, text, _ = client.get(target)
        assert status == 200, (target, status)
        found = [unescape(x) for x in re.findall(item, text)]
        assert len(found) <= 2, (target, found)
        seen += found
        pages += 1
        m = re.search(r'href="([^"]+)" id="next"', text)
        target = unescape(m.group(1)) if m else None
        assert pages < 50, "the next links go round in a circle"
    return seen, pages


class Structure(unittest.TestCase):
    """Links, the page tree, tags and ranked search over the library's index."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wikiweb-index-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.wiki = wikidb.Wiki(os.path.join(self.tmp, "w"))
        self.addCleanup(self.wiki.close)
        if not self.wiki.supports("wikidb_pages_json"):
            self.skipTest("the library has no index (wikidb_pages_json)")
        self.app = WikiApp(self.wiki)
        self.c = member(self.app)

    def test_rename_rewrites_links_and_the_old_title_leads_on(self):
        self.wiki.save_page("Old <name>", "the page\n")
        self.wiki.save_page("Linker", "see [[Old <name>]] and `[[Old <name>]]`\n")
        self.wiki.save_page("Keeper", "x\n")
        self.wiki.save_page("Plain", "see [[Keeper]]\n")
        _, form, _ = self.c.get("/rename/" + url("Old <name>"))
        self.assertRegex(form, r'name="rewrite" value="1" id="rewrite" checked')
        status, _, headers = self.c.post("/rename/" + url("Old <name>"),
                                         {"to": "New/ü ?", "rewrite": "1"})
        self.assertEqual((status, headers["Location"]), (303, "/view/New%2F%C3%BC%20%3F"))
        # Links in code are text, not links: they stay as written.
        self.assertEqual(self.wiki.get_page("Linker"),
                         "see [[New/ü ?]] and `[[Old <name>]]`\n")
        status, _, headers = self.c.get("/view/" + url("Old <name>"))
        self.assertIn(status, (302, 303))
        self.assertEqual(headers["Location"],
                         "/view/New%2F%C3%BC%20%3F?redirected=Old%20%3Cname%3E")
        status, text, _ = self.c.get(headers["Location"])
        self.assertEqual(status, 200)
        self.assertIn("Redirected from Old &lt;name&gt;.", text)
        self.assertIn('<a href="/view/Linker">Linker</a>', text.split('id="backlinks"')[1])
        _, text, _ = self.c.get("/view/Linker?redirected=Old%20%3Cname%3E")
        self.assertNotIn('id="redirected"', text)  # only where the title does lead here
        _, text, _ = self.c.get("/deleted")
        self.assertNotIn("Old", text)
        # A link to an alias or to the old title is no missing page.
        self.wiki.save_page("Aliased", "---\naliases: [Other name]\n---\nhere\n")
        self.wiki.save_page("Linker", "[[Other name]] [[Old <name>]] [[Nothing]]\n")
        _, text, _ = self.c.get("/view/Linker")
        self.assertIn('<a href="/view/Other%20name">Other name</a>', text)
        self.assertIn('<a href="/view/Old%20%3Cname%3E">Old &lt;name&gt;</a>', text)
        self.assertIn('<a href="/view/Nothing" class="missing">', text)
        status, _, headers = self.c.get("/view/Other%20name")
        self.assertEqual(headers.get("Location"), "/view/Aliased?redirected=Other%20name")
        # Unticked, the rename leaves links alone (and so red).
        status, _, _ = self.c.post("/rename/Keeper", {"to": "Kept"})
        self.assertEqual((status, self.wiki.get_page("Plain")), (303, "see [[Keeper]]\n"))
        # A refused rename keeps the box as it was sent.
        self.wiki.save_page("Taken", "t\n")
        status, text, _ = self.c.post("/rename/Kept", {"to": "Taken"})
        self.assertEqual(status, 409)
        self.assertRegex(text, r'id="rewrite">')

    def test_tree_tags_and_backlinks_page_through_everything_once(self):
        titles = ["Top %d" % i for i in range(5)] + ["F/a %d" % i for i in range(3)] \
            + ["F/Sub/x", "G/y", "<b>/z"]
        for i, title in enumerate(titles):
            tags = "[\"<i>tag</i>\", other]" if i % 2 else "[solo]"
            self.wiki.save_page(title, "---\ntags: %s\ntitle: Shown %d\n---\n[[Top 0]] body\n"
                                % (tags, i))
        item = r'<li(?: class="folder")?><a href="/(?:view/|pages\?folder=)[^"]*">([^<]*)</a>'
        seen, pages = follow_pages(self.c, "/pages?n=2", item)
        self.assertEqual(seen, ["<b>/", "F/", "G/"] + ["Top %d" % i for i in range(5)])
        self.assertEqual(pages, 4)
        seen, _ = follow_pages(self.c, "/pages?n=2&folder=F", item)
        self.assertEqual(seen, ["Sub/", "a 0", "a 1", "a 2"])
        tagged = r'<li><a href="/view/[^"]*">([^<]*)</a>'
        seen, _ = follow_pages(self.c, "/tag/" + url("<i>tag</i>") + "?n=2", tagged)
        self.assertEqual(sorted(seen), sorted(t for i, t in enumerate(titles) if i % 2))
        # The view: tags linking to their pages, text without its front
        # matter, and the pages linking here.
        _, text, _ = self.c.get("/view/" + url("Top 1"))
        self.assertIn('<a href="/tag/%3Ci%3Etag%3C%2Fi%3E" rel="tag">&lt;i&gt;tag&lt;/i&gt;</a>',
                      text)
        self.assertNotIn("title: Shown", text)
        _, text, _ = self.c.get("/view/" + url("Top 0"))
        linking = re.findall(r'<li><a href="/view/[^"]*">([^<]*)</a></li>',
                             text.split('id="backlinks"')[1])
        self.assertEqual(sorted(unescape(x) for x in linking), sorted(titles[1:]))
        _, text, _ = self.c.get("/view/" + url("F/a 0"))
        self.assertIn('id="nobacklinks"', text)
        # A rule over a paragraph is no front matter: it stays.
        self.wiki.save_page("Rule", "---\nNot front matter\n---\n")
        self.assertIn("Not front matter", self.c.get("/view/Rule")[1])
        self.wiki.save_page("W", "[[Nowhere]]\n")
        _, text, _ = self.c.get("/maintenance")
        self.assertIn("<li>%s (linked from 1)</li>" % render.page_link("Nowhere", False), text)
        self.assertIn(render.page_link("W"), text.split('id="orphans"')[1])
        self.assertNotIn(render.page_link("Top 0"), text.split('id="orphans"')[1])

    def test_ranked_search_pages_escapes_and_offers_patterns(self):
        for i in range(5):
            self.wiki.save_page("Hit %d" % i, "needle %s <script>x()</script> needle\n"
                                % ("needle " * i))
        self.wiki.save_page("needle in title", "only the title\n")
        self.wiki.save_page("Miss", "haystack\n")
        hit = r'<li><a href="/view/[^"]*">([^<]*)</a>(?: <span[^>]*>[^<]*</span>)?<div class="snippet">'
        seen, pages = follow_pages(self.c, "/search?q=needle&n=2", hit)
        self.assertEqual(seen[0], "needle in title")
        self.assertEqual(sorted(seen[1:]), ["Hit %d" % i for i in range(5)])
        self.assertEqual(pages, 3)
        _, text, _ = self.c.get("/search?q=needle&n=2")
        self.assertNotIn("<script>", text)
        self.assertIn("&lt;script&gt;", text)
        # The pattern search: lines, grouped by page.
        status, text, _ = self.c.get("/search?regex=1&q=" + url("hay.*ck$"))
        self.assertEqual(status, 200)
        self.assertIn('<li><a href="/view/Miss">Miss</a><ul><li>line 1: <code>haystack</code>',
                      text)
        self.assertIn('id="regex" checked', text)
        for words in ('"', "*", "NEAR(a b)", "-x", "a:b", "(", "NOT", "title:needle", "\\",
                      "\u200b", "needle -Hit"):  # the search engine's syntax is only text
            status, _, _ = self.c.get("/search?q=" + url(words))
            self.assertEqual(status, 200, words)
        for target in ("/search?regex=1&q=" + url("a("), "/search?q=needle&cursor=zz",
                       "/search?q=" + "w%20" * 40):
            status, text, _ = self.c.get(target)
            self.assertEqual(status, 400, target)
            self.assertIn('id="error"', text)
            self.assertRegex(text, r'id="q" value="[^"]+"')  # the form kept

    def test_bad_cursors_tags_folders_and_titles_are_refused(self):
        self.wiki.save_page("P", "---\ntags: [t]\n---\n[[Q]]\n")
        for target in ("/pages?cursor=zz", "/pages?folder=..%2Fx", "/pages?folder=.git",
                       "/pages?folder=Nowhere", "/pages?folder=" + "x" * 600,
                       "/tag/t?cursor=zz", "/tag/none", "/tag/%00", "/tag/" + "x" * 600,
                       "/tag/", "/maintenance?wanted=zz", "/maintenance?orphans=zz",
                       "/view/.git", "/view/a%2F..%2Fb", "/view/%00", "/rename/.git"):
            status, text, _ = self.c.get(target)
            self.assertTrue(400 <= status < 500, (target[:50], status))
        status, _, _ = self.c.post("/rename/P", {"to": "../x", "rewrite": "1"})
        self.assertEqual(status, 400)
        self.assertEqual(self.wiki.get_page("P"), "---\ntags: [t]\n---\n[[Q]]\n")


def png(width=24, height=12, rgb=(200, 30, 30)):
    """A real PNG (it starts with CR LF, as a form's files should test)."""
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                              0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00" \
      b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
SVG = b'<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>'


def fetch(app, target, cookies=None):
    """A GET answered with its raw bytes and headers (a file's)."""
    resp = app.handle(Request("GET", target, b"", dict(cookies or {})))
    return resp.status, resp.body, dict(resp.headers)


class Multipart(unittest.TestCase):
    """The form parser alone: every byte and name exactly, and its bounds."""

    def test_every_byte_and_name_comes_back_exactly(self):
        rnd = random.Random(30)
        mark = BOUNDARY.encode()
        datas = [b"", b"\r", b"\n", b"\r\n", b"\r\n\r\n", b"x\r", b"x\n", bytes(range(256)) * 3,
                 b"\r\n--" + mark + b"x\r\n", b"\r\n--" + mark[:-1] + b"\r\n", b"From me\n",
                 png(), GIF, bytes(rnd.getrandbits(8) for _ in range(200000))]
        names = ["Grüße ✓.png", "a b;c=d.txt", "x'y.gif", "\udcff raw.bin", "tab\t.txt"]
        files = [("%d %s" % (i, names[i % len(names)]), d) for i, d in enumerate(datas)]
        fields = {"csrf": "tok", "text": "line\r\nü ✓\r\n\r\n", "summary": "", "base": "ab"}
        parsed = upload.parse(*reversed(multipart(fields, files)))
        self.assertEqual(parsed.problem, "")
        self.assertEqual(parsed.fields, fields)
        self.assertEqual([(f.filename, f.data) for f in parsed.files], files)
        # A file input left empty sends an empty part with an empty name.
        parsed = upload.parse(*reversed(multipart(fields, [("", b"")])))
        self.assertEqual((parsed.fields, parsed.files, parsed.problem), (fields, [], ""))

    def test_only_the_first_parts_are_ever_parsed(self):
        fields = {"csrf": "t", "text": "kept\n"}
        body, kind = multipart(fields, [("f%d.txt" % i, b"x") for i in range(20000)])
        parts, end = upload.split(body, BOUNDARY.encode())
        self.assertEqual((len(parts), end), (upload.MAX_PARTS, "cut"))
        small = multipart(fields, [("a.txt", b"x" * 100)])[0]
        for cut in (len(small) - 3, len(small) // 2, 60):  # cut short anywhere: "open"
            self.assertEqual(upload.split(small[:cut], BOUNDARY.encode())[1], "open", cut)
        parsed = upload.parse(kind, body)
        self.assertEqual(parsed.fields, fields)
        self.assertEqual(len(parsed.files), upload.MAX_FILES)
        self.assertIn("more than %d parts" % upload.MAX_PARTS, parsed.problem)
        for count in (upload.MAX_FILES, upload.MAX_FILES + 1):
            parsed = upload.parse(kind, multipart(fields, [("f.txt", b"x")] * count)[0])
            self.assertEqual(bool(parsed.problem), count > upload.MAX_FILES, count)


class Files(unittest.TestCase):
    """Files uploaded with the page form: one commit, served safely,
    refused with the form kept, listed, deleted, shown in the text."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wikiweb-files-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.wiki = wikidb.Wiki(os.path.join(self.tmp, "w"))
        self.addCleanup(self.wiki.close)
        if not self.wiki.supports("wikidb_stage_attach"):
            self.skipTest("the library has no attached files (wikidb_stage_attach)")
        self.app = WikiApp(self.wiki)

    def test_a_save_with_files_is_one_commit_and_each_is_served_safely(self):
        c = member(self.app)
        c.get("/edit/P")
        files = [("a.png", png()), ("b ü.GIF", GIF), ("evil.svg", SVG),
                 ("page.html", b"<script>alert(1)</script>"), ("notes.txt", b"plain\n")]
        status, _, _ = c.post("/save/P", {"text": "![pic](a.png) ![s](evil.svg)\n", "base": "",
                                          "summary": "with files"}, files=files)
        self.assertEqual(status, 303)
        commit = self.wiki.page_revision("P")
        self.assertEqual(len(self.wiki.get_history("P")), 1)
        listed = {f["name"]: f for f in self.wiki.files("P")}
        self.assertEqual(sorted(listed), sorted(name for name, _ in files))
        for name, data in files:
            self.assertEqual((self.wiki.file("P", name), listed[name]["commit"]), (data, commit))
            status, body, headers = fetch(self.app, "/file/P?name=" + render.q(name))
            self.assertEqual((status, body), (200, data), name)
            inline = name.endswith(("png", "GIF"))
            self.assertEqual(headers["Content-Type"], {"a.png": "image/png", "b ü.GIF": "image/gif"}
                             .get(name, "application/octet-stream"))
            self.assertTrue(headers["Content-Disposition"].startswith(
                "inline;" if inline else "attachment;"), name)
            self.assertIn("filename*=UTF-8''" + render.q(name), headers["Content-Disposition"])
            self.assertEqual(headers["Content-Security-Policy"], "sandbox")
        _, text, _ = c.get("/view/P")
        self.assertIn('<img src="/file/P?name=a.png" alt="pic">', text)
        self.assertIn('href="/feed.atom"', text)
        section = text.split('id="files"')[1]
        self.assertEqual(re.findall(r'<img src="([^"]*)"', section),
                         ["/file/P?name=a.png", "/file/P?name=b%20%C3%BC.GIF"])
        self.assertEqual(section.count('action="/detach/P"'), len(files))
        self.assertNotIn("/detach/", Client(self.app).get("/view/P")[1])  # visitors: no buttons
        # Deleting: the signed-in user's button does; a visitor's post does not.
        visitor = Client(self.app)
        visitor.get("/signin")  # a session and its token, but no account
        status, text, _ = visitor.post("/detach/P", {"name": "notes.txt"})
        self.assertEqual(status, 403)
        self.assertIn("Sign in to change pages", text)
        status, _, _ = c.post("/detach/P", {"name": "notes.txt"})
        self.assertEqual(status, 303)
        self.assertNotIn("notes.txt", [f["name"] for f in self.wiki.files("P")])
        for target in ("/file/P?name=notes.txt", "/file/P?name=..%2Fx", "/file/P", "/file/Q?name=a.png"):
            self.assertIn(fetch(self.app, target)[0], (400, 404), target)

    def test_hostile_uploads_are_refused_with_the_form_kept(self):
        self.wiki.save_page("P", "before\n")
        c = member(self.app)
        c.get("/edit/P")
        base = self.wiki.page_revision("P")
        form = {"text": "kept ✓\n", "base": base, "summary": "sum"}
        for name in ("../x.png", "a/b.png", "a\\b.png", ".git", ".GIT", ".gitattributes", "..",
                     ".", "CON", "nul.txt", "x:y.png", "x*.png", "x?.png", "end.", "end ",
                     "x" * 300, "ctl\x01.png", "nul\x00.png", "\udcff.png", ""):
            status, text, _ = c.post("/save/P", form, files=[("ok.png", png()), (name, b"data")])
            self.assertTrue(400 <= status < 500, (name, status))
            self.assertIn("cannot be attached", text)  # which file, said
            self.assertEqual((textarea(text), hidden(text, "base")), (form["text"], base), name)
            self.assertIn('value="sum"', text)
        self.wiki.set_max_file_size(16)
        self.addCleanup(self.wiki.set_max_file_size, 0)
        status, text, _ = c.post("/save/P", form, files=[("big.bin", b"x" * 17)])
        self.assertEqual((status, textarea(text)), (400, form["text"]))
        # Bodies no browser sends: cut short, a part within a part, a part
        # without a name, too many files. Refused, the text kept where sent.
        b = BOUNDARY.encode()
        head, _ = multipart(dict(form, csrf=c.token), [])
        head = head[:-len(b"--%s--\r\n" % b)]
        for tail in (b"--%s\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.txt"
                     b"\"\r\n\r\ncut short" % b,
                     b"--%s\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"m\"\r\n"
                     b"Content-Type: message/rfc822\r\n\r\nSubject: x\r\n\r\nbody\r\n--%s--\r\n"
                     % (b, b),
                     b"--%s\r\nContent-Disposition: form-data\r\n\r\nx\r\n--%s--\r\n" % (b, b),
                     multipart({}, [("f.txt", b"x")] * (upload.MAX_FILES + 1))[0]):
            resp = self.app.handle(Request("POST", "/save/P", head + tail, dict(c.cookies),
                                           "multipart/form-data; boundary=" + BOUNDARY))
            text = resp.body.decode()
            self.assertEqual((resp.status, textarea(text)), (400, form["text"]), tail[-60:])
        self.assertEqual((self.wiki.page_revision("P"), self.wiki.files("P")), (base, []))

    def test_images_in_the_text_name_the_pages_own_files(self):
        if render.MarkdownIt is None:
            self.skipTest("python3-markdown-it or python3-bleach is not importable by this python")
        html_text = render.markdown(
            "![a](pic.png) ![b](<my pic.png>) ![c](other.png) ![d](javascript:alert(1)) "
            "![e](../T/pic.png) ![f](%C3%BC.png)\n", [], "T/x", ["pic.png", "my pic.png", "ü.png"])
        self.assertIn('<img src="/file/T%2Fx?name=pic.png" alt="a">', html_text)
        self.assertIn('<img src="/file/T%2Fx?name=my%20pic.png" alt="b">', html_text)
        self.assertIn('<img src="/file/T%2Fx?name=%C3%BC.png" alt="f">', html_text)
        self.assertIn('<img src="other.png" alt="c">', html_text)
        self.assertIn('<img src="../T/pic.png" alt="e">', html_text)
        for tag in re.findall(r"<[^<>]*>", html_text):  # as text at most, never a source
            self.assertNotIn("javascript", tag)

    def test_the_feed_is_atom_with_every_text_escaped(self):
        hostile = "A <b>&amp; \"q\" ]]>"
        self.wiki.save_page(hostile, "one\n", author="Ann <ann@example.org>",
                            message="first & <last>")
        self.wiki.save_page("Ü/two", "x\n", author="Bob <bob@example.org>")
        self.wiki.delete_page(hostile, author="Ann <ann@example.org>")
        ns = {"a": "http://www.w3.org/2005/Atom"}
        for private in (False, True):
            app = WikiApp(self.wiki, accounts=self.app.accounts, private=private)
            status, text, headers = member(app).get("/feed.atom")
            self.assertEqual((status, headers["Content-Type"]),
                             (200, "application/atom+xml; charset=utf-8"))
            root = ET.fromstring(text.encode("utf-8"))
            self.assertEqual(root.tag, "{http://www.w3.org/2005/Atom}feed")
            self.assertTrue(root.find("a:id", ns).text.startswith("urn:uuid:"))
            entries = root.findall("a:entry", ns)
            self.assertEqual(len(entries), 3)
            self.assertEqual(len({x.find("a:id", ns).text for x in entries}), 3)
            for entry in entries:
                self.assertRegex(entry.find("a:updated", ns).text,
                                 r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
            deleted, second, first = entries
            self.assertEqual(deleted.find("a:link", ns).get("href"), "/view/" + url(hostile))
            self.assertEqual(first.find("a:title", ns).text, hostile + ": first & <last>")
            self.assertEqual(second.find("a:link", ns).get("href"), "/view/%s?rev=%s" % (
                url("Ü/two"), self.wiki.get_history("Ü/two")[0]["hash"]))
            self.assertEqual(first.find("a:author/a:name", ns).text, "Ann")
            mail = first.find("a:author/a:email", ns)
            self.assertEqual(None if mail is None else mail.text,
                             "ann@example.org" if private else None)
        with self.wiki.transaction(message="import") as batch:  # one commit of many pages
            for i in range(app_module.RECENT_PAGES + 7):
                batch.save("Import/%02d" % i, "x\n")
        _, text, _ = member(self.app).get("/recent")
        row = text.split("<tr>")[1]
        self.assertEqual((row.count("/view/Import"), row.count("and 7 more")),
                         (app_module.RECENT_PAGES, 1))
        # Text no XML can hold (from another program's commit) is replaced.
        text = feed.atom([{"hash": "ab12", "summary": "bell\x07 \udcff \ufffe ]]>", "timestamp": 0,
                           "author": "\x01<A>", "pages": [{"page": "P\x02", "change": "added"}]}],
                         app_module._changes, "urn:uuid:x", False)
        entry = ET.fromstring(text.encode("utf-8")).find("a:entry", ns)
        self.assertEqual(entry.find("a:title", ns).text, "P\ufffd: bell\ufffd \ufffd \ufffd ]]>")
        self.assertEqual(entry.find("a:author/a:name", ns).text, "\ufffd<A>")
        # An import of many pages stays an entry of a few lines.
        many = [{"page": "P%d" % i, "change": "added"} for i in range(1000)]
        text = feed.atom([{"hash": "ab12", "summary": "", "timestamp": 0, "pages": many}],
                         app_module._changes, "urn:uuid:x", False)
        self.assertLess(len(text), 2000)
        self.assertIn("P4 and 995 more", text)

    def test_over_http_files_are_nosniff_and_big_forms_refused_unread(self):
        self.wiki.attach("P", "evil.svg", SVG)
        httpd = make_server(self.app, 0, 2, HANG)
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        self.addCleanup(httpd.server_close)
        self.addCleanup(httpd.shutdown)
        conn = http.client.HTTPConnection(*httpd.server_address, timeout=HANG)
        self.addCleanup(conn.close)
        conn.request("GET", "/file/P?name=evil.svg")
        resp = conn.getresponse()
        self.assertEqual((resp.status, resp.read()), (200, SVG))
        self.assertEqual((resp.getheader("Content-Type"), resp.getheader("X-Content-Type-Options")),
                         ("application/octet-stream", "nosniff"))
        self.assertTrue(resp.getheader("Content-Disposition").startswith("attachment;"))
        conn.putrequest("POST", "/save/P")
        conn.putheader("Content-Type", "multipart/form-data; boundary=" + BOUNDARY)
        conn.putheader("Content-Length", str(1 << 30))  # and never sent
        conn.endheaders()
        resp = conn.getresponse()
        self.assertEqual(resp.status, 413)
        self.assertIn(b"Nothing was saved", resp.read())


class Connections(unittest.TestCase):
    """The HTTP server: idle connections are closed, and no more than the
    bound are served at once (the others wait, then are served)."""

    def start(self, threads, idle):
        tmp = tempfile.mkdtemp(prefix="wikiweb-http-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        wiki = wikidb.Wiki(os.path.join(tmp, "w"))
        self.addCleanup(wiki.close)
        httpd = make_server(WikiApp(wiki), 0, threads, idle)
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(httpd.server_close)
        self.addCleanup(httpd.shutdown)
        return httpd.server_address

    def connect(self, address):
        sock = socket.create_connection(address, timeout=HANG)
        self.addCleanup(sock.close)
        return sock

    def test_idle_connections_are_closed(self):
        address = self.start(4, 0.2)
        silent, stalled = self.connect(address), self.connect(address)
        stalled.sendall(b"GET /about HTTP/1.1\r\nHost: x\r\n")  # never finished
        for sock in (silent, stalled):
            self.assertEqual(sock.recv(100), b"")  # closed by the server, not by HANG

    def test_connections_beyond_the_bound_wait_their_turn(self):
        address = self.start(1, HANG)
        holder = http.client.HTTPConnection(*address, timeout=HANG)
        self.addCleanup(holder.close)
        holder.request("GET", "/about")
        resp = holder.getresponse()
        self.assertEqual((resp.status, resp.read()[:15]), (200, b"<!doctype html>"))
        waiter = self.connect(address)  # while the one slot is held by the kept-alive holder
        waiter.sendall(b"GET /about HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        waiter.settimeout(0.5)
        with self.assertRaises(socket.timeout):  # a slow machine only makes this likelier
            waiter.recv(100)
        holder.close()
        waiter.settimeout(HANG)
        self.assertIn(b"200 OK", waiter.recv(100))


class StandIn:
    """The newer functions over a dict, with git merge-file for the merge;
    only what the web wiki calls."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.pages = {}     # title -> list of (revision, text); text None: deleted
        self.log = []       # (revision, title, summary)
        self.library = type("L", (), {"version": "stand-in", "has": lambda s, n: True})()

    # The index is not stood in for: the screens over it fall back to these.
    LACKS = {"wikidb_rename_page_if", "wikidb_links_json", "wikidb_backlinks_json", "wikidb_pages_json",
             "wikidb_ranked_search_json", "wikidb_resolve_title", "wikidb_wanted_json",
             "wikidb_orphans_json"}

    def supports(self, name):
        return name not in self.LACKS

    def files(self, title):
        return []

    def _commit(self, title, text, summary):
        rev = "%040x" % (len(self.log) + 1)
        self.pages.setdefault(title, []).append((rev, text))
        self.log.append((rev, title, summary))
        return rev

    def page_revision(self, title):
        revs = self.pages.get(title)
        return revs[-1][0] if revs and revs[-1][1] is not None else ""

    def get_page(self, title):
        if not self.page_revision(title):
            raise wikidb.NotFound("Page not found: " + title)
        return self.pages[title][-1][1]

    def get_revision(self, title, rev):
        for r, text in self.pages.get(title, []):
            if r == rev and text is not None:
                return text
        raise wikidb.NotFound("no such revision")

    def list_pages(self):
        return [t for t in self.pages if self.page_revision(t)]

    def _merge(self, base, ours, theirs):
        paths = []
        for name, text in (("ours", ours), ("base", base), ("theirs", theirs)):
            paths.append(os.path.join(self.tmp, name))
            with open(paths[-1], "w") as f:
                f.write(text)
        run = subprocess.run(["git", "merge-file", "-p", *paths], capture_output=True, text=True)
        return run.stdout, run.returncode == 0

    def save_page_if(self, title, content, expected, author=None, message=None, merge=False):
        current = self.page_revision(title)
        if expected is not None and expected != current:
            base = self.get_revision(title, expected) if expected else ""
            theirs = self.get_page(title) if current else ""
            merged, clean = self._merge(base, content, theirs)
            report = {"merged": False, "conflicts": [{
                "page": title, "expected": expected, "current": current, "base_text": base,
                "ours": content, "theirs": theirs, "merged_text": merged, "clean": clean}]}
            raise wikidb.Conflict("", json.dumps(report))
        return self._commit(title, content, message or "Update " + title)

    def rename_page(self, old, new, author=None, message=None):
        if self.page_revision(new):
            raise wikidb.WikiError("Page exists: " + new)
        text = self.get_page(old)
        self._commit(old, None, "Rename")
        return self._commit(new, text, "Rename")

    def history_page(self, title, cursor=None, limit=0, **kw):
        entries = [{"hash": r, "summary": s, "author": "A", "date": "d", "size": 1}
                   for r, t, s in reversed(self.log) if t == title]
        start = int(cursor or 0)
        nxt = start + limit if start + limit < len(entries) else None
        return {"entries": entries[start:start + limit], "next": None if nxt is None else str(nxt)}

    def recent_page(self, cursor=None, limit=0, **kw):
        entries = [{"hash": r, "summary": s, "author": "<A>", "date": "d",
                    "pages": [{"page": t, "change": "modified"}]} for r, t, s in reversed(self.log)]
        start = int(cursor or 0)
        nxt = start + limit if start + limit < len(entries) else None
        return {"entries": entries[start:start + limit], "next": None if nxt is None else str(nxt)}

    def deleted_pages(self):
        return [{"page": t, "deleted_in": revs[-1][0], "restore_from": revs[-2][0]}
                for t, revs in self.pages.items() if revs[-1][1] is None and len(revs) > 1]

    def blame(self, title, revision=None):
        text = self.get_revision(title, revision) if revision else self.get_page(title)
        rev = revision or self.page_revision(title)
        return [{"line": i, "hash": rev, "author": "<A>", "date": "d", "text": line}
                for i, line in enumerate(text.splitlines(), 1)]

    def rollback(self, title, rev, author=None):
        return self._commit(title, self.get_revision(title, rev), "Rollback")

    def search(self, query, limit=0, titles=False):
        hits = [{"page": t, "line": 1, "column": 1, "text": self.get_page(t)}
                for t in self.list_pages() if query.lower() in self.get_page(t).lower()]
        return {"hits": hits, "truncated": False}


class Screens(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wikiweb-standin-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.wiki = StandIn(self.tmp)
        self.app = WikiApp(self.wiki)

    def test_create_and_edit_keep_the_text_exactly(self):
        c = member(self.app)
        status, _, headers = c.get("/edit?title=" + url("New/page ?"))
        self.assertEqual((status, headers["Location"]), (303, "/edit/New%2Fpage%20%3F"))
        status, text, _ = c.get(headers["Location"])
        self.assertEqual((hidden(text, "base"), textarea(text)), ("", ""))
        c.post("/save/New%2Fpage%20%3F", {"text": "\r\nfirst\r\nsecond\r\n", "base": ""})
        self.assertEqual(self.wiki.get_page("New/page ?"), "\nfirst\nsecond\n")
        # The editor gives back the leading newline the HTML parser would eat.
        _, text, _ = c.get("/edit/New%2Fpage%20%3F")
        self.assertEqual(textarea(text), "\nfirst\nsecond\n")
        self.assertEqual(hidden(text, "base"), self.wiki.page_revision("New/page ?"))

    def test_a_late_save_gets_the_merge_and_loses_nothing(self):
        self.wiki._commit("P", "one\ntwo\nthree\n", "start")
        ann, bob = member(self.app), member(self.app)
        _, a_form, _ = ann.get("/edit/P")
        _, b_form, _ = bob.get("/edit/P")
        ann.post("/save/P", {"text": "ONE\ntwo\nthree\n", "base": hidden(a_form, "base")})
        status, text, _ = bob.post("/save/P", {"text": "one\ntwo\nTHREE\n",
                                               "base": hidden(b_form, "base")})
        self.assertEqual(status, 409)
        self.assertIn('id="conflict"', text)
        self.assertEqual(self.wiki.get_page("P"), "ONE\ntwo\nthree\n")
        self.assertEqual(textarea(text), "ONE\ntwo\nTHREE\n")
        self.assertEqual(hidden(text, "base"), self.wiki.page_revision("P"))
        self.assertIn("one\ntwo\nTHREE", unescape(text))  # Bob's own text is on the screen
        status, _, _ = bob.post("/save/P", {"text": textarea(text), "base": hidden(text, "base")})
        self.assertEqual((status, self.wiki.get_page("P")), (303, "ONE\ntwo\nTHREE\n"))

    def test_overlapping_edits_come_back_with_markers(self):
        self.wiki._commit("P", "x\n", "start")
        base = self.wiki.page_revision("P")
        self.wiki._commit("P", "theirs\n", "theirs")
        c = member(self.app)
        c.get("/edit/P")
        status, text, _ = c.post("/save/P", {"text": "mine\n", "base": base})
        self.assertEqual(status, 409)
        merged = textarea(text)
        self.assertIn("<<<<<<<", merged)
        self.assertIn("mine", merged)
        self.assertIn("theirs", merged)
        self.assertIn("conflict markers", unescape(text))

    def test_history_pages_with_cursors(self):
        for i in range(5):
            self.wiki._commit("H", "v%d\n" % i, "edit %d" % i)
        c = member(self.app)
        target, seen = "/history/H?n=2", []
        while target:
            status, text, _ = c.get(target)
            self.assertEqual(status, 200)
            seen += re.findall(r'class="rev"><code>([0-9a-f]+)</code>', text)
            m = re.search(r'href="([^"]+)" id="older"', text)
            target = unescape(m.group(1)) if m else None
        self.assertEqual(seen, [r[:10] for r, _, _ in reversed(self.wiki.log)])
        # Every row compares with the one before it, across page ends too;
        # the first version has nothing to compare with.
        compared, target = [], "/history/H?n=2"
        while target:
            _, text, _ = c.get(target)
            compared += [(unescape(a), unescape(b)) for a, b in
                         re.findall(r'href="/diff/H\?from=([^"&]*)&amp;to=([^"&]*)" class="prev"',
                                    text)]
            m = re.search(r'href="([^"]+)" id="older"', text)
            target = unescape(m.group(1)) if m else None
        revs = [r for r, _, _ in reversed(self.wiki.log)]
        self.assertEqual(compared, list(zip(revs[1:], revs[:-1])))
        self.assertIn("first version", text)

    def test_rename_refused_and_done(self):
        self.wiki._commit("A", "a\n", "a")
        self.wiki._commit("B", "b\n", "b")
        c = member(self.app)
        c.get("/rename/A")
        status, text, _ = c.post("/rename/A", {"to": "B"})
        self.assertEqual(status, 409)
        self.assertIn("Page exists: B", text)
        status, _, headers = c.post("/rename/A", {"to": "C/d #"})
        self.assertEqual((status, headers["Location"]), (303, "/view/C%2Fd%20%23"))
        self.assertEqual(self.wiki.get_page("C/d #"), "a\n")

    def test_recent_deleted_and_blame_pages(self):
        self.wiki._commit("<Gone>", "<line one>\n", "made")
        self.wiki._commit("<Gone>", None, "deleted")
        self.wiki._commit("Kept", "a\nb\n", "kept")
        c = member(self.app)
        status, text, _ = c.get("/recent?n=2")
        self.assertEqual(status, 200)
        self.assertEqual(text.count("(modified)"), 2)
        self.assertIn('id="older"', text)
        self.assertIn("&lt;A&gt;", text)
        status, text, _ = c.get("/deleted")
        self.assertIn('href="/view/%3CGone%3E"', text)
        restore_from = self.wiki.pages["<Gone>"][0][0]
        self.assertIn('name="rev" value="%s"' % restore_from, text)
        # The missing page offers the same restore.
        status, text, _ = c.get("/view/%3CGone%3E")
        self.assertEqual(status, 404)
        self.assertIn("Restore the deleted page", text)
        status, _, _ = c.post("/restore/%3CGone%3E", {"rev": restore_from})
        self.assertEqual((status, self.wiki.get_page("<Gone>")), (303, "<line one>\n"))
        status, text, _ = c.get("/blame/Kept")
        self.assertEqual(status, 200)
        self.assertEqual(text.count("<tr>"), 2)

    def test_markdown_is_rendered_sanitized_and_linked(self):
        if render.MarkdownIt is None:
            self.skipTest("python3-markdown-it or python3-bleach is not importable by this python")
        self.wiki._commit("There", "x\n", "t")
        source = ("# Head\n\n| a | b |\n|--:|---|\n| [[There]] | [[Not here]] |\n\n"
                  "<script>alert(1)</script> <img src=x onerror=alert(1)> "
                  "[j](javascript:alert(1)) [d](data:text/html,x) ![i](http://e.x/i.png \"t\") "
                  "`[[code]]` [[<b>]] **bold**\n")
        self.wiki._commit("M", source, "m")
        _, text, _ = member(self.app).get("/view/M")
        body = text.split("<main id=\"main\">")[1]
        self.assertIn("<h1>Head</h1>", body)
        self.assertIn("<td><a href=\"/view/There\">There</a></td>", body)
        self.assertIn('<a href="/view/Not%20here" class="missing">', body)
        self.assertIn('<a href="/view/%3Cb%3E" class="missing">&lt;b&gt;</a>', body)
        self.assertIn("<code>[[code]]</code>", body)
        self.assertIn("<strong>bold</strong>", body)
        self.assertIn('<img src="http://e.x/i.png" alt="i" title="t">', body)
        tags = re.findall(r"<[^<>]*>", body)  # text stays escaped; only tags can run
        self.assertEqual(sum(t.startswith("<img") for t in tags), 1)
        for tag in tags:
            self.assertNotRegex(tag, r"^<script|\son\w+=|javascript:|data:|style=")
        # The editor previews without saving, and keeps the text.
        c = member(self.app)
        _, form, _ = c.get("/edit/M")
        revs = len(self.wiki.log)
        status, text, _ = c.post("/save/M", {"text": "*new* [[There]]\n", "preview": "1",
                                             "base": hidden(form, "base")})
        self.assertEqual((status, len(self.wiki.log)), (200, revs))
        self.assertIn("<em>new</em>", text.split('id="preview-pane"')[1])
        self.assertEqual(textarea(text), "*new* [[There]]\n")

    def test_conflict_markers_need_confirmation(self):
        self.wiki._commit("P", "x\n", "start")
        c = member(self.app)
        _, form, _ = c.get("/edit/P")
        base = hidden(form, "base")
        # Markdown's own "=======" heading underline is not a marker.
        status, _, _ = c.post("/save/P", {"text": "Title\n=======\n", "base": base})
        self.assertEqual(status, 303)
        base = self.wiki.page_revision("P")
        for held in ("<<<<<<< mine\na\n=======\nb\n>>>>>>> theirs\n", "a\n>>>>>>>\n",
                     "a\r\n<<<<<<<\r\n"):
            status, text, _ = c.post("/save/P", {"text": held, "base": base})
            self.assertEqual((status, self.wiki.page_revision("P")), (409, base), held)
            self.assertIn('id="markers"', text)
            self.assertEqual(textarea(text), held.replace("\r\n", "\n"))
        status, _, _ = c.post("/save/P", {"text": held, "base": base, "markers": "keep"})
        self.assertEqual((status, self.wiki.get_page("P")), (303, "a\n<<<<<<<\n"))

    def test_search_hits_are_escaped_and_linked(self):
        self.wiki._commit("Städte", "<b>MÜNCHEN</b>\n", "s")
        _, text, _ = member(self.app).get("/search?q=" + url("münchen"))
        self.assertIn('href="/view/St%C3%A4dte"', text)
        self.assertIn("&lt;b&gt;MÜNCHEN&lt;/b&gt;", text)
        self.assertIn('value="münchen"', text)


if __name__ == "__main__":
    unittest.main()
