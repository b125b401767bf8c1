"""The package against the library's contract: codes and flags as the header
has them, TypedDicts as the schemas have them, no message matching, and
mypy --strict catching a host's misuse of a result.

The header and schemas are read from the source tree; these tests skip,
saying so, where the package runs without it (an installed copy).
"""

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import typing
import unittest
from datetime import datetime
from pathlib import Path

import wikidb
from wikidb import _flags, _types, errors

SOURCE = Path(os.environ.get("WIKIDB_SOURCE_DIR", Path(__file__).resolve().parents[3]))
HEADER = SOURCE / "include" / "wikidb.h"
SCHEMAS = SOURCE / "docs" / "schema"
PACKAGE = Path(wikidb.__file__).parent


def header_defines():
    values = {}
    for line in HEADER.read_text(encoding="utf-8").splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "#define" and parts[1].startswith("WIKIDB_"):
            try:
                values[parts[1]] = int(parts[2], 0)
            except ValueError:
                pass
    return values


@unittest.skipUnless(HEADER.exists(), "the source tree's include/wikidb.h is not at hand")
class HeaderValues(unittest.TestCase):
    def test_codes_and_flags_are_the_headers(self):
        defines = header_defines()
        codes = {k[len("WIKIDB_"):]: v for k, v in defines.items()
                 if k == "WIKIDB_OK" or k.startswith("WIKIDB_ERR_")}
        self.assertGreater(len(codes), 10)
        for name, value in codes.items():
            self.assertEqual(getattr(errors, name), value, name)
        flags = ["MERGE", "FOLLOW", "SEARCH_WORDS", "SEARCH_TITLES", "SEARCH_REGEX",
                 "SEARCH_CASE", "SYNC_PULL_ONLY", "SYNC_PUSH_ONLY", "SYNC_ALLOW_UNRELATED",
                 "SYNC_ALLOW_COMMANDS", "SYNC_KEEP_OURS", "SYNC_TAKE_THEIRS", "SYNC_KEEP_BOTH",
                 "SYNC_RESET", "CONFLICT", "OPEN_BATCH_READS"]
        for name in flags:
            self.assertEqual(getattr(_flags, name), defines["WIKIDB_" + name], name)
            self.assertEqual(getattr(wikidb, name, getattr(_flags, name)), defines["WIKIDB_" + name])
        # A library before 1.2 gets its own numbers.
        self.assertEqual(_flags.native(_flags.SEARCH_TITLES | _flags.SEARCH_CASE, (1, 1, 0)), 10)
        self.assertEqual(_flags.native(_flags.FOLLOW, (1, 2, 0)), defines["WIKIDB_FOLLOW"])


def props(obj):
    return set(obj["properties"])


@unittest.skipUnless(SCHEMAS.is_dir(), "the source tree's docs/schema is not at hand")
class TypesAreTheSchemas(unittest.TestCase):
    def test_each_typeddict_has_its_schemas_keys(self):
        s = {p.name[:-len(".schema.json")]: json.loads(p.read_text("utf-8"))
             for p in SCHEMAS.glob("*.schema.json")}
        hp, rp = s["history-page"], s["recent-page"]
        pairs = {
            _types.HistoryEntry: s["history"]["items"],
            _types.RecentChange: s["recent"]["items"],
            _types.PageHistoryEntry: hp["$defs"]["page_entry"],
            _types.WikiHistoryEntry: hp["$defs"]["wiki_entry"],
            _types.PageChange: hp["$defs"]["wiki_entry"]["properties"]["pages"]["items"],
            _types.FileChange: hp["$defs"]["wiki_entry"]["properties"]["files"]["items"],
            _types.HistoryPage: hp,
            _types.RecentPage: rp,
            _types.SearchResult: s["search"],
            _types.SearchHit: s["search"]["properties"]["hits"]["items"],
            _types.DeletedPage: s["deleted"]["items"],
            _types.FileEntry: s["files"]["items"],
            _types.BlameLine: s["blame"]["items"],
            _types.ConflictReport: s["conflict"],
            _types.WriteConflict: s["conflict"]["properties"]["conflicts"]["items"],
            _types.SyncReport: s["sync-report"],
            _types.SyncConflict: s["sync-report"]["properties"]["conflicts"]["items"],
            _types.SyncFileChange: s["sync-report"]["properties"]["files_changed"]["items"],
            _types.SyncRefusedRef: s["sync-report"]["properties"]["refused"]["items"],
            _types.BlobRef: s["conflict"]["$defs"]["blob_ref"],
            _types.SyncState: s["sync-state"],
            _types.RemoteSyncState: s["sync-state"]["properties"]["remotes"]["items"],
            _types.SyncSuccess: s["sync-state"]["properties"]["remotes"]["items"]["properties"]
            ["last_success"]["oneOf"][1],
            _types.SyncFailure: s["sync-state"]["properties"]["remotes"]["items"]["properties"]
            ["last_failure"]["oneOf"][1],
            _types.Links: s["links"],
            _types.PageLink: s["links"]["properties"]["links"]["items"],
            _types.Backlinks: s["backlinks"],
            _types.Wanted: s["wanted"],
            _types.WantedTitle: s["wanted"]["properties"]["wanted"]["items"],
            _types.Orphans: s["orphans"],
            _types.Resolution: s["resolve"],
            _types.PageList: s["pages"],
            _types.PageListEntry: s["pages"]["properties"]["pages"]["items"]["oneOf"][0],
            _types.FolderEntry: s["pages"]["properties"]["pages"]["items"]["oneOf"][1],
            _types.RankedSearch: s["ranked-search"],
            _types.RankedHit: s["ranked-search"]["properties"]["results"]["items"],
        }
        covered = set()
        for cls, obj in pairs.items():
            with self.subTest(cls.__name__):
                self.assertEqual(set(typing.get_type_hints(cls)), props(obj))
                self.assertEqual(set(cls.__required_keys__), set(obj.get("required", [])))
                self.assertTrue(cls.__doc__ and all(k in cls.__doc__ for k in props(obj)
                                                     if k not in _types.CommitEntry.__annotations__),
                                "the docstring names every key")
                covered.add(cls.__name__)
        self.assertEqual(covered | {"CommitEntry", "ReportText"}, set(_types.__all__))


class NoMessageMatching(unittest.TestCase):
    def test_the_package_uses_no_regular_expression(self):
        for path in PACKAGE.glob("*.py"):
            tree = ast.parse(path.read_text(encoding="utf-8"))
            for node in ast.walk(tree):
                names = ([a.name for a in node.names] if isinstance(node, ast.Import) else
                         [node.module or ""] if isinstance(node, ast.ImportFrom) else [])
                self.assertNotIn("re", names, path.name)


class RealFailures(unittest.TestCase):
    """The class of each failure comes from its code; run under any LANG
    (CTest runs these under de_DE.UTF-8 too)."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wikidb-contract-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.wiki = wikidb.Wiki(os.path.join(self.tmp, "w"))
        self.addCleanup(self.wiki.close)
        if not self.wiki.supports("wikidb_error_code"):
            self.skipTest("the library %s has no error codes" % wikidb.version())
        self.wiki.save_page("P", "one\n", author="Ann <ann@x.org>")

    def test_each_failure_raises_its_class_with_its_code(self):
        w = self.wiki
        cases = [
            (lambda: w.get_revision("P", "no-such-revision"), wikidb.NotFound),
            (lambda: w.get_revision("Nope", "HEAD"), wikidb.NotFound),
            (lambda: w.rollback("P", "0123456789abcdef0123456789abcdef01234567"), wikidb.NotFound),
            (lambda: w.blame("Nope", "HEAD"), wikidb.NotFound),
            (lambda: w.delete_page("../x"), wikidb.InvalidTitle),
            (lambda: w.page_revision("a/../b"), wikidb.InvalidTitle),
            (lambda: w.rename_page("P", "P"), wikidb.Conflict),
            (lambda: w.search(" ".join(["w"] * 40)), wikidb.LimitExceeded),
            (lambda: w.sync("nowhere"), wikidb.NotFound),
        ]
        for call, cls in cases:
            with self.assertRaises(wikidb.WikiError) as ctx:
                call()
            self.assertIs(type(ctx.exception), cls, ctx.exception.message)
            self.assertIsInstance(ctx.exception.code, int)

    def test_results_are_typed_and_dated(self):
        w = self.wiki
        w.rename_page("P", "Q")
        w.save_page("Gone", "g")
        w.delete_page("Gone")
        entry = w.history_page("Q")["entries"][0]
        self.assertIsInstance(entry["date"], datetime)
        self.assertEqual(int(entry["date"].timestamp()), entry["timestamp"])
        self.assertIsInstance(w.deleted_pages()[0]["date"], datetime)
        self.assertIsInstance(w.blame("Q")[0]["date"], datetime)
        self.assertIsInstance(w.get_history("Q")[0]["date"], str)  # the 1.0 format stays
        self.assertIsInstance(w.get_page("Q", as_bytes=True), bytes)
        self.assertIsInstance(w.get_page("Q"), str)


HOST_GOOD = '''
import wikidb
from wikidb.types import HistoryPage

def newest(wiki: wikidb.Wiki) -> str:
    page: HistoryPage = wiki.history_page("Home")
    text: str = wiki.get_page("Home")
    raw: bytes = wiki.get_page("Home", as_bytes=True)
    return page["entries"][0]["hash"] + text + raw.decode() + wiki.search("x")["hits"][0]["page"]
'''

HOST_BAD = '''
import wikidb

def misuse(wiki: wikidb.Wiki) -> None:
    raw: bytes = wiki.get_page("Home")
    wiki.get_page("Home", as_bytes=True).upper() + "x"
    print(wiki.history_page("Home")["entries"][0]["sha"])
    print(wiki.blame("Home")[0]["date"].lower())
    wiki.sync_report()["state"]
'''


def mypy_command():
    for python in (sys.executable, "/usr/bin/python3"):
        if python and subprocess.run([python, "-c", "import mypy"], capture_output=True).returncode == 0:
            return [python, "-m", "mypy"]
    return None


class TypedForMypy(unittest.TestCase):
    def test_mypy_strict_catches_a_hosts_misuse(self):
        mypy = mypy_command()
        if not mypy:
            self.skipTest("mypy is not installed (python3-mypy; scripts/install-deps.sh)")
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent), MYPY_CACHE_DIR=tmp + "/cache")
            results = {}
            for name, text in (("good", HOST_GOOD), ("bad", HOST_BAD)):
                path = os.path.join(tmp, name + ".py")
                with open(path, "w") as f:
                    f.write(text)
                r = subprocess.run(mypy + ["--strict", "--follow-imports=silent",
                                           "--no-error-summary", path],
                                   capture_output=True, text=True, env=env, cwd=tmp)
                results[name] = r
            self.assertEqual(results["good"].returncode, 0, results["good"].stdout)
            out = results["bad"].stdout
            self.assertNotEqual(results["bad"].returncode, 0)
            for line, what in ((5, "str"), (6, "bytes"), (7, '"sha"'), (8, "datetime"),
                               (9, "Optional")):
                self.assertRegex(out, r"bad\.py:%d: error: .*%s" % (line, what), out)


if __name__ == "__main__":
    unittest.main()
