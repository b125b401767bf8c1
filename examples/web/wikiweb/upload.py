"""multipart/form-data, the body of a form that uploads files, read with
the standard library's email parser (the cgi module is gone from Python
3.13). Bounded: the server caps the body's size, and only the first
MAX_PARTS parts are ever parsed, so a body of a million tiny parts costs no
more than one of a few."""

from __future__ import annotations

import email.errors
import email.parser
import email.policy
import re
import threading
from typing import Dict, List, NamedTuple, Optional, Tuple

MAX_PARTS = 40   # fields and files together; the editor sends a handful
MAX_FILES = 20   # files in one save
# The parser holds a body several times over (as text, then as each part's
# bytes): two bodies parsed at once bound that whatever the thread count.
_PARSING = threading.BoundedSemaphore(2)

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
    body, cut = _first_parts(body, boundary.encode("ascii"))
    head = b'Content-Type: multipart/form-data; boundary="%s"\r\n\r\n' % boundary.encode("ascii")
    with _PARSING:
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    fields: Dict[str, str] = {}
    files: List[Upload] = []
    problem = "The form has more than %d parts: nothing was saved." % MAX_PARTS if cut else ""
    parts = message.get_payload() if message.is_multipart() else []
    if not parts:
        return Parsed({}, [], problem or "The form's body is not multipart/form-data.")
    if any(isinstance(d, email.errors.CloseBoundaryNotFoundDefect) for d in message.defects):
        # A body cut short: its last field may be cut too, so nothing is saved.
        problem = "The form arrived incomplete; nothing was saved."
    for part in parts:
        name, filename, has_filename = _disposition(part)
        data = None if part.is_multipart() else part.get_payload(decode=True)
        if name is None or not isinstance(data, bytes):
            problem = problem or "The form holds a part this wiki cannot read: nothing was saved."
            continue
        if has_filename:
            if filename or data:  # a file input left empty sends neither
                files.append(Upload(name, filename, data))
        elif name not in fields:
            fields[name] = data.decode("utf-8", "surrogateescape")
    if len(files) > MAX_FILES:
        problem = problem or "At most %d files can be attached at once: nothing was saved." % MAX_FILES
        del files[MAX_FILES:]
    return Parsed(fields, files, problem)


def _first_parts(body: bytes, boundary: bytes) -> Tuple[bytes, bool]:
    """The body cut after its first MAX_PARTS parts (closed again), and
    whether it was cut: found with bytes.find, before any parsing."""
    delimiter = b"\r\n--" + boundary
    at = 0 if body.startswith(delimiter[2:]) else body.find(delimiter)
    for _ in range(MAX_PARTS):
        if at < 0:
            return body, False
        at = body.find(delimiter, at + 1)
    if at < 0 or body.startswith(b"--", at + len(delimiter)):
        return body, False  # the next delimiter is the closing one
    return body[:at] + delimiter + b"--\r\n", True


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
