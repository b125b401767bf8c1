"""HTML for the web wiki: escaping, links, the page frame and the pieces
that show wiki text, diffs and forms. Every text from the wiki or the
request passes through e() or url() before it reaches the page."""

from __future__ import annotations

import difflib
import html
import re
from typing import Iterable, List, Optional
from urllib.parse import quote, unquote

STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 0; color: #222; }
header { background: #2d4a6b; color: #fff; padding: .5em 1em; display: flex; gap: 1em;
         align-items: center; flex-wrap: wrap; }
header a { color: #fff; }
header form { margin-left: auto; }
main { padding: 1em 1.5em; max-width: 70em; }
h1 { font-size: 1.5em; margin: .3em 0; overflow-wrap: anywhere; }
pre.page { white-space: pre-wrap; background: #fafafa; border: 1px solid #ddd; padding: .8em; }
a.missing { color: #b33; }
.tabs a, .tabs form { margin-right: .8em; display: inline; }
.notice { background: #fff3cd; border: 1px solid #e0c060; padding: .6em .9em; margin: .8em 0; }
.error { background: #fde2e2; border: 1px solid #d88; padding: .6em .9em; margin: .8em 0; }
.needs { background: #e8eef7; border: 1px solid #9ab; padding: .6em .9em; margin: .8em 0; }
textarea { width: 100%; min-height: 18em; font: 14px/1.4 monospace; box-sizing: border-box; }
table { border-collapse: collapse; display: block; max-width: 100%; overflow-x: auto; }
.skip { position: absolute; left: -999em; }
.skip:focus { position: static; background: #fff; color: #06c; padding: .2em .5em; }
header nav a { margin-right: .6em; }
header button.link { color: #fff; }
input { max-width: 100%; box-sizing: border-box; }
.markdown, pre.page { overflow-wrap: anywhere; }
label.block { display: block; font-weight: bold; margin: .4em 0 .2em; }
.markdown table { display: table; }
td, th { padding: .2em .6em; border-bottom: 1px solid #eee; text-align: left; vertical-align: top; }
.diff .add { background: #e6ffec; } .diff .del { background: #ffebe9; } .diff .hunk { color: #2a5a8a; }
.diff del { background: #ffc1c0; text-decoration: none; }
.diff ins { background: #acf2bd; text-decoration: none; }
.columns { display: flex; gap: 1em; flex-wrap: wrap; }
.columns > div { flex: 1 1 20em; min-width: 0; }
.markdown table td, .markdown table th { border: 1px solid #ccc; }
.markdown pre { background: #f6f6f6; padding: .6em; overflow-x: auto; }
.markdown img { max-width: 100%; }
.preview { border: 1px dashed #9ab; padding: 0 .8em; }
button.link { background: none; border: none; color: #06c; text-decoration: underline;
              cursor: pointer; padding: 0; font: inherit; }
code { font-size: .95em; overflow-wrap: anywhere; }
td pre { margin: 0; }
.files { list-style: none; padding: 0; }
.files li { margin: .5em 0; }
.files img.attached { display: block; max-width: 100%; max-height: 20em; margin-bottom: .2em; }
form.inline { display: inline; }
.backlinks { border-top: 1px solid #ddd; margin-top: 1.5em; }
.backlinks h2 { font-size: 1.1em; }
.tree { list-style: none; padding-left: 0; } .tree li { margin: .25em 0; overflow-wrap: anywhere; }
.tree li.folder a { font-weight: bold; }
.results li { margin: .6em 0; }
main li { overflow-wrap: anywhere; }
.snippet { color: #444; overflow-wrap: anywhere; font-size: .95em; }
.display { color: #555; }
"""


def e(text: object) -> str:
    """Escapes any text for HTML element content and attribute values."""
    return html.escape(str(text), quote=True)


def url(title: str) -> str:
    """A title as one URL path segment: every byte but the unreserved ones
    percent-encoded, '/' too, so the title comes back exactly."""
    return quote(title.encode("utf-8", "surrogateescape"), safe="")


def q(value: str) -> str:
    """A value in a query string."""
    return quote(value.encode("utf-8", "surrogateescape"), safe="")


def page_link(title: str, exists: bool = True, label: Optional[str] = None) -> str:
    cls = "" if exists else ' class="missing"'
    return '<a href="/view/%s"%s>%s</a>' % (url(title), cls, e(label if label is not None else title))


_LINK = re.compile(r"\[\[([^\[\]\n]+?)\]\]")

try:  # Debian's python3-markdown-it and python3-bleach (scripts/install-deps.sh)
    import bleach
    from markdown_it import MarkdownIt
except ImportError:  # an interpreter without them: pages show as plain text
    MarkdownIt = None

# What the sanitizer lets through: the markup CommonMark and its tables
# produce, links and images by http(s), mailto or a path on this wiki.
# Inline styles would be blocked by the Content-Security-Policy anyway.
_TAGS = ["a", "abbr", "b", "blockquote", "br", "code", "del", "em", "h1", "h2", "h3", "h4",
         "h5", "h6", "hr", "i", "img", "li", "ol", "p", "pre", "strong", "table", "tbody",
         "td", "th", "thead", "tr", "ul"]
_ATTRS = {"a": ["href", "title", "class"], "img": ["src", "alt", "title"],
          "ol": ["start"], "code": ["class"]}


def _wikilink_rule(state, silent: bool) -> bool:
    """[[Title]] as one inline token, read before CommonMark's own links."""
    m = _LINK.match(state.src, state.pos)
    if not m or not m.group(1).strip():
        return False
    if not silent:
        state.push("wikilink", "", 0).content = m.group(1).strip()
    state.pos = m.end()
    return True


def _own_file_image(self, tokens, idx, options, env) -> str:
    """![alt](NAME) naming one of the page's own files shows it from its
    download route; any other source is left to the sanitizer."""
    token = tokens[idx]
    src = str(token.attrGet("src") or "")
    name = unquote(src, errors="surrogateescape")
    if name in env.get("files", ()):
        token.attrSet("src", "/file/%s?name=%s" % (url(env["title"]), q(name)))
    return self.image(tokens, idx, options, env)


def _markdown():
    md = MarkdownIt("commonmark", {"html": False}).enable("table")
    md.inline.ruler.before("link", "wikilink", _wikilink_rule)
    md.add_render_rule("wikilink", lambda self, tokens, idx, options, env:
                       page_link(tokens[idx].content, tokens[idx].content in env["pages"]))
    md.add_render_rule("image", _own_file_image)
    return md


_MD = _markdown() if MarkdownIt else None


def markdown(text: str, existing: Iterable[str], title: str = "",
             files: Iterable[str] = ()) -> str:
    """The page's Markdown as sanitized HTML, [[Title]] made into links (to
    a missing page marked), an image naming one of the page's files (of
    page title) shown from it; plain text where no renderer is installed."""
    text = without_front_matter(text)
    if _MD is None:
        return wiki_text(text, existing)
    rendered = _MD.render(text, {"pages": set(existing), "title": title, "files": set(files)})
    clean = bleach.clean(rendered, tags=_TAGS, attributes=_ATTRS,
                         protocols=["http", "https", "mailto"], strip=True)
    return '<div class="page markdown">%s</div>' % clean


# Front matter: "---" first, then YAML's "key: value" lines, list items,
# indented lines, comments or blank lines, up to a line "---" or "...".
_FRONT = re.compile(r"\A---[ \t]*\n((?:(?:#.*|[^\s:#-][^:\n]*:(?:[ \t].*)?|[ \t]+.*|-(?:[ \t].*)?|)\n)*)"
                    r"(?:---|\.\.\.)[ \t]*(?:\n|\Z)")


def without_front_matter(text: str) -> str:
    """The text without its front matter (its tags and title are shown by
    the page view). A block that does not look like YAML's keys, such as a
    Markdown rule over a paragraph, is left to show as text."""
    m = _FRONT.match(text)
    return text[m.end():] if m and m.group(1).strip() else text


def wiki_text(text: str, existing: Iterable[str]) -> str:
    """The page's text as preformatted HTML with [[Title]] made into links
    (a link to a page that does not exist yet is marked)."""
    pages = set(existing)
    out, last = [], 0
    for m in _LINK.finditer(text):
        out.append(e(text[last:m.start()]))
        title = m.group(1).strip()
        out.append(page_link(title, title in pages) if title else e(m.group(0)))
        last = m.end()
    out.append(e(text[last:]))
    return '<pre class="page">%s</pre>' % "".join(out)


def diff(text: str) -> str:
    """git's diff of one page, shown by title: git's file header (diff --git,
    index, ---/+++ with the page's path) is left out, and within a changed
    line the words that changed are marked."""
    lines = text.splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("@@")), len(lines))
    rows: List[str] = []
    dels: List[str] = []
    adds: List[str] = []

    def flush() -> None:
        # A run of removed lines then added ones: pair them for word marks.
        for i, line in enumerate(dels):
            other = adds[i][1:] if i < len(adds) else None
            rows.append(_diff_line("del", line, other))
        for i, line in enumerate(adds):
            other = dels[i][1:] if i < len(dels) else None
            rows.append(_diff_line("add", line, other))
        dels.clear()
        adds.clear()

    for line in lines[start:]:
        if line.startswith("-"):
            if adds:
                flush()
            dels.append(line)
        elif line.startswith("+"):
            adds.append(line)
        else:
            flush()
            rows.append('<span class="hunk">%s</span>' % e(line) if line.startswith("@@")
                        else e(line))
    flush()
    return '<pre class="page diff">%s</pre>' % "\n".join(rows)


_WORDS = re.compile(r"\s+|\w+|[^\w\s]")


def _diff_line(cls: str, line: str, other: Optional[str]) -> str:
    """One removed or added line, the words not in its counterpart marked."""
    if other is None:
        return '<span class="%s">%s</span>' % (cls, e(line))
    mine, theirs = _WORDS.findall(line[1:]), _WORDS.findall(other)
    tag = "del" if cls == "del" else "ins"
    out = [e(line[0])]
    matcher = difflib.SequenceMatcher(None, theirs if cls == "add" else mine,
                                      mine if cls == "add" else theirs, autojunk=False)
    for op, a1, a2, b1, b2 in matcher.get_opcodes():
        lo, hi = (b1, b2) if cls == "add" else (a1, a2)
        words = e("".join(mine[lo:hi]))
        out.append(words if op == "equal" or not words else "<%s>%s</%s>" % (tag, words, tag))
    return '<span class="%s">%s</span>' % (cls, "".join(out))


def hidden(name: str, value: str) -> str:
    return '<input type="hidden" name="%s" value="%s">' % (e(name), e(value))


def post_form(action: str, csrf: str, fields: str, button: str, css: str = "",
              confirm_class: str = "", enctype: str = "") -> str:
    """A POST form carrying the session's anti-forgery token."""
    return ('<form method="post" action="%s"%s%s>%s%s<button type="submit"%s>%s</button></form>'
            % (e(action), ' class="%s"' % css if css else "",
               ' enctype="%s"' % e(enctype) if enctype else "", hidden("csrf", csrf), fields,
               ' class="%s"' % confirm_class if confirm_class else "", e(button)))


def textarea(name: str, text: str) -> str:
    # A newline right after <textarea> is eaten by the HTML parser; add one
    # so that a text that starts with a newline keeps it.
    return '<textarea name="%s" id="%s">\n%s</textarea>' % (e(name), e(name), e(text))


def needs(function: str, version: str, what: str) -> str:
    return ('<div class="needs" id="needs">%s needs <code>%s</code>, which the loaded '
            'quenlow-wikidb library (%s) does not provide yet.</div>'
            % (e(what), e(function), e(version)))


def frame(title: str, body: str, search: str = "", who: str = "") -> str:
    return """<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>%s</title><link rel="stylesheet" href="/style.css">
<link rel="alternate" type="application/atom+xml" title="Recent changes" href="/feed.atom"></head>
<body><a class="skip" href="#main">Skip to the content</a>
<header><strong><a href="/">wikidb</a></strong>
<nav aria-label="Wiki"><a href="/pages">All pages</a> <a href="/recent">Recent changes</a>
<a href="/deleted">Deleted pages</a> <a href="/maintenance">Maintenance</a>
<a href="/new">New page</a> <a href="/about">About</a></nav>
<form method="get" action="/search" role="search"><input name="q" value="%s" placeholder="Search"
 aria-label="Search"> <button type="submit">Search</button></form>%s</header>
<main id="main">%s</main></body></html>
""" % (e(title), e(search), who, body)
