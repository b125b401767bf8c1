"""A page's attached files on the web: how each is served, and the list
on the page view.

Only raster images, known by their name's extension (png, jpeg, gif,
webp), are shown in the page: served with their image type, which a
browser never runs, and with nosniff so it never guesses another. Every
other file, SVG and HTML above all (both can carry scripts), is served as
application/octet-stream with Content-Disposition: attachment, so a
browser saves it instead of opening it on this wiki's origin."""

from __future__ import annotations

from typing import Iterable, List, Tuple

from .render import e, hidden, q, url

RASTER = {"png": "image/png", "jpg": "image/jpeg", "jpeg": "image/jpeg", "gif": "image/gif",
          "webp": "image/webp"}


def raster_type(name: str) -> str:
    """The image type a file is served inline with, "" when none."""
    stem, dot, ext = name.rpartition(".")
    return RASTER.get(ext.lower(), "") if dot and stem else ""


def file_url(title: str, name: str) -> str:
    return "/file/%s?name=%s" % (url(title), q(name))


def download(name: str) -> Tuple[str, List[Tuple[str, str]]]:
    """The content type and headers a file is served with."""
    kind = raster_type(name)
    # An ASCII fallback for old clients, the exact name in filename*.
    plain = "".join(c if " " <= c <= "~" and c not in '"\\' else "_" for c in name)
    disposition = "%s; filename=\"%s\"; filename*=UTF-8''%s" % (
        "inline" if kind else "attachment", plain, q(name))
    # sandbox: should a file be opened as a document after all, it runs
    # nothing and is an origin of its own.
    return kind or "application/octet-stream", [("Content-Disposition", disposition),
                                                 ("Content-Security-Policy", "sandbox")]


def size_text(size: object) -> str:
    try:
        n = int(str(size))
    except ValueError:
        return ""
    if n < 1024:
        return "%d bytes" % n
    if n < 1 << 20:
        return "%.1f KB" % (n / 1024)
    return "%.1f MB" % (n / (1 << 20))


def file_list(title: str, entries: Iterable[dict], csrf: str) -> str:
    """The page's files: images shown, each linked with its size, and a
    delete button each when csrf (a signed-in user's token) is given."""
    items = []
    for entry in entries:
        name = str(entry.get("name", ""))
        link = file_url(title, name)
        image = ('<img src="%s" alt="" class="attached">' % e(link)) if raster_type(name) else ""
        delete = ""
        if csrf:
            delete = ('<form method="post" action="/detach/%s" class="inline">%s%s'
                      '<button type="submit" class="link" aria-label="Delete %s">Delete</button>'
                      '</form>' % (url(title), hidden("csrf", csrf), hidden("name", name), e(name)))
        items.append('<li>%s<a href="%s" class="file" download>%s</a> <span class="size">%s'
                     '</span> %s</li>' % (image, e(link), e(name), e(size_text(entry.get("size"))),
                                          delete))
    if not items:
        return ""
    return ('<section aria-labelledby="files-heading"><h2 id="files-heading">Files</h2>'
            '<ul id="files" class="files">%s</ul></section>' % "".join(items))
