"""multipart/form-data, the body of a form that uploads files (the cgi
module is gone from Python 3.13): the parts are found with bytes searches,
each part's headers read by the standard library's email parser. Bounded:
the server caps the body's size, and only the first MAX_PARTS parts are
ever read, so a body of a million tiny parts costs no more than one of a
few. (The email parser over the whole body took 6.6 s and 330 MiB for a
31 MiB file here; the searches take milliseconds and one copy.)"""

from __future__ import annotations

import email.parser
import email.policy
import re
from typing import Dict, List, NamedTuple, Optional, Tuple

MAX_PARTS = 40   # fields and files together; the editor sends a handful
MAX_FILES = 20   # files in one save

# A boundary as RFC 2046 allows it (1 to 70 characters of this set).
_BOUNDARY = re.compile(r'boundary="?([0-9A-Za-z\'()+_,./:=? -]{0,69}[0-9A-Za-z\'()+_,./:=?-])"?'
                       r'(?:;|\s|$)', re.I)
# name="..." or filename="..." within Content-Disposition. Browsers send
# '"', CR and LF inside them as %22, %0D and %0A, so a quoted value holds no
# quote; other bytes (UTF-8 too) come raw.
_PARAM = re.compile(r';\s*(name|filename)\s*=\s*(?:"([^"]*)"|([^\s;"]+))', re.I)


class Upload(NamedTuple):
    field: str     # the form field it came in ("upload")
    filename: str  # as the browser named it, UTF-8 (undecodable bytes as escapes)
    data: bytes


class Parsed(NamedTuple):
    fields: Dict[str, str]  # the first value of each text field
    files: List[Upload]     # the files chosen, in the order sent
    problem: str            # why the body was not read whole ("" when it was)


def boundary_of(content_type: str) -> str:
    if not content_type.lower().lstrip().startswith("multipart/form-data"):
        return ""
    m = _BOUNDARY.search(content_type)
    return m.group(1) if m else ""


def parse(content_type: str, body: bytes) -> Parsed:
    """The fields and files of a multipart/form-data body. A body that is
    not one, or not whole, gives what could be read and a problem."""
    boundary = boundary_of(content_type)
    if not boundary:
        return Parsed({}, [], "The form did not come as multipart/form-data with a boundary.")
    parts, end = split(body, boundary.encode("ascii"))
    if not parts:
        return Parsed({}, [], "The form's body is not multipart/form-data.")
    problem = {"closed": "",
               "cut": "The form has more than %d parts: nothing was saved." % MAX_PARTS,
               "open": "The form arrived incomplete; nothing was saved."}[end]
    fields: Dict[str, str] = {}
    files: List[Upload] = []
    for part in parts:
        name, filename, has_filename, data = _part(part)
        if name is None:
            problem = problem or "The form holds a part this wiki cannot read: nothing was saved."
        elif has_filename:
            if filename or data:  # a file input left empty sends neither
                files.append(Upload(name, filename, data))
        elif name not in fields:
            fields[name] = data.decode("utf-8", "surrogateescape")
    if len(files) > MAX_FILES:
        problem = problem or ("At most %d files can be attached at once: nothing was saved."
                              % MAX_FILES)
        del files[MAX_FILES:]
    return Parsed(fields, files, problem)


def split(body: bytes, boundary: bytes) -> Tuple[List[bytes], str]:
    """The body's parts (each its headers, a blank line and its bytes),
    found with bytes.find, at most MAX_PARTS; and how the body ended:
    "closed" (by the closing delimiter), "cut" (more parts follow) or
    "open" (it stops within a part: cut short)."""
    delimiter = b"--" + boundary
    at = 0 if body.startswith(delimiter) else _delimiter(body, b"\r\n" + delimiter, 0)
    parts: List[bytes] = []
    while at >= 0:
        at = body.index(delimiter, at) + len(delimiter)
        if body.startswith(b"--", at):
            return parts, "closed"
        if len(parts) == MAX_PARTS:
            return parts, "cut"
        start = body.find(b"\r\n", at) + 2  # past the delimiter's padding and line end
        at = _delimiter(body, b"\r\n" + delimiter, start)
        if start < 2 or at < 0:
            return parts, "open"
        parts.append(body[start:at])
    return parts, "open"


def _delimiter(body: bytes, delimiter: bytes, start: int) -> int:
    """Where the next delimiter line starts (-1: none): the delimiter
    followed by "--", or by blanks and a line end, not by other bytes."""
    at = body.find(delimiter, start)
    while at >= 0:
        after = body[at + len(delimiter):at + len(delimiter) + 80].lstrip(b" \t")
        if after.startswith((b"--", b"\r\n")):
            return at
        at = body.find(delimiter, at + 1)
    return at


def _part(part: bytes) -> Tuple[Optional[str], str, bool, bytes]:
    """A part's field name (None when it has none, or its headers cannot be
    read), its file name, whether it has one, and its bytes."""
    head, blank, data = part.partition(b"\r\n\r\n")
    if part.startswith(b"\r\n"):  # no headers at all
        return None, "", False, b""
    if not blank:
        return None, "", False, b""
    parser = email.parser.BytesHeaderParser(policy=email.policy.HTTP)
    headers = parser.parsebytes(head + b"\r\n\r\n")
    return _disposition(headers) + (data,)


def _disposition(part) -> Tuple[Optional[str], str, bool]:
    """The part's field name (None when it has none), its file name and
    whether it has one, read from the raw header: the parser's own header
    objects would turn a UTF-8 file name into "unknown-8bit" text."""
    raw = ""
    for key, value in part.raw_items():
        if key.lower() == "content-disposition":
            raw = str(value)
            break
    if not raw.lower().lstrip().startswith("form-data"):
        return None, "", False
    params: Dict[str, str] = {}
    for key, quoted, token in _PARAM.findall(raw):
        params.setdefault(key.lower(), quoted if quoted or not token else token)
    if "name" not in params:
        return None, "", False
    return (_utf8(params["name"]), _utf8(params.get("filename", "")), "filename" in params)


def _utf8(value: str) -> str:
    # The parser read the header's bytes as ASCII with escapes; they are UTF-8.
    return value.encode("ascii", "surrogateescape").decode("utf-8", "surrogateescape")
