"""Reads the library's sources for every message it can put in the error slot.

Shared by the error-code contract test: each call of set_error( or
set_error_code( in src/ is found, its format strings are taken from its
first argument (adjacent literals joined, both arms of a conditional), and
the catalogue table and the header's list are read beside them.
"""
import re
from pathlib import Path

_LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


def _unescape(text):
    return text.encode("latin-1", "backslashreplace").decode("unicode_escape")


def _strip_comments(src):
    # Comments may quote a call; strings may hold "//". Walk both.
    out, i, n = [], 0, len(src)
    while i < n:
        c = src[i]
        if c == '"' or c == "'":
            j = i + 1
            while j < n and src[j] != c:
                j += 2 if src[j] == "\\" else 1
            out.append(src[i:j + 1])
            i = j + 1
        elif src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            out.append("\n" * src.count("\n", i, j))
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _arguments(src, start):
    """Splits the argument list that opens at src[start] == '(' at its
    top-level commas; returns (arguments, end index)."""
    depth, i, args, cur = 0, start, [], []
    while i < len(src):
        c = src[i]
        if c == '"' or c == "'":
            j = i + 1
            while src[j] != c:
                j += 2 if src[j] == "\\" else 1
            cur.append(src[i:j + 1])
            i = j + 1
            continue
        if c in "([{":
            depth += 1
            if depth == 1:
                i += 1
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(cur))
                return args, i
        elif c == "," and depth == 1:
            args.append("".join(cur))
            cur = []
            i += 1
            continue
        cur.append(c)
        i += 1
    raise ValueError("unclosed call")


def formats_of(argument):
    """The format strings an argument can be: runs of adjacent literals,
    each run one format; a run is split where code stands between them."""
    runs, last_end, cur = [], None, None
    for m in _LITERAL.finditer(argument):
        between = argument[last_end:m.start()] if last_end is not None else None
        if cur is not None and between is not None and between.strip() == "":
            cur += _unescape(m.group(1))
        else:
            if cur is not None:
                runs.append(cur)
            cur = _unescape(m.group(1))
        last_end = m.end()
    if cur is not None:
        runs.append(cur)
    return runs


CALL = re.compile(r"\b(set_error|set_error_code)\s*\(")


def call_sites(src_root):
    """[(file:line, function, code-argument or None, [formats], raw first arg)]"""
    sites = []
    paths = list(Path(src_root).rglob("*.cpp")) + list(Path(src_root).rglob("*.h"))
    for path in sorted(paths):
        if path.parts[-2:] in (("frame", "error.cpp"), ("frame", "error.h")):
            continue
        text = _strip_comments(path.read_text(encoding="utf-8"))
        for m in CALL.finditer(text):
            # A declaration or definition is not a call.
            before = text[max(0, m.start() - 5):m.start()]
            if before.endswith("void "):
                continue
            args, _ = _arguments(text, m.end() - 1)
            line = text.count("\n", 0, m.start()) + 1
            where = f"{path.relative_to(Path(src_root).parent)}:{line}"
            if m.group(1) == "set_error":
                sites.append((where, "set_error", None, formats_of(args[0]), args[0].strip()))
            else:
                sites.append((where, "set_error_code", args[0].strip(),
                              formats_of(args[1]), args[1].strip()))
    return sites


ENTRY = re.compile(r'\{\s*((?:"(?:[^"\\]|\\.)*"\s*)+),\s*(WIKIDB_[A-Z_]+)\s*\}')


def catalogue(path):
    """{format: code name} from the catalogue's table."""
    text = _strip_comments(Path(path).read_text(encoding="utf-8"))
    table = {}
    for m in ENTRY.finditer(text):
        fmt = formats_of(m.group(1))
        assert len(fmt) == 1, m.group(0)
        if fmt[0] in table:
            raise ValueError(f"catalogued twice: {fmt[0]!r}")
        table[fmt[0]] = m.group(2)
    return table


HEADER_LINE = re.compile(r'^ \*\s+(WIKIDB_[A-Z_]+)\s+("(?:[^"\\]|\\.)*")\s*$')


def header_list(path):
    """{format: code name} from the header's list of messages."""
    table = {}
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        m = HEADER_LINE.match(line)
        if m:
            table[_unescape(m.group(2)[1:-1])] = m.group(1)
    return table


CODE = re.compile(r"^#define\s+(WIKIDB_(?:OK|ERR_[A-Z_]+))\s+(\d+)\b", re.M)


def codes(header):
    return {m.group(1): int(m.group(2)) for m in CODE.finditer(Path(header).read_text())}
