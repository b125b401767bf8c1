"""Times the web wiki's pages on a wiki of many pages (10,000 by default):
a page view, a page view with files, ranked and pattern searches, the
page tree's first page (all pages), a folder, a tag and wanted pages, each
answered by WikiApp in this process (no HTTP, no browser), as the median
and the slowest of several runs. A measurement, not a test: nothing here
passes or fails.

    PYTHONPATH=bindings/python:examples/web \\
    WIKIDB_LIBRARY=build/default/libquenlow-wikidb.so \\
        /usr/bin/python3 examples/web/bench.py [--pages N] [--runs N]

The wiki is written with one git fast-import (pages in folders of 100,
each linking two others), then opened by the library.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

import wikidb
from wikiweb.app import Request, WikiApp

WORDS = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron "
         "pi rho sigma tau upsilon phi chi psi omega").split()


def title(i: int) -> str:
    return "Folder%03d/Page %05d" % (i // 100, i)


def text(i: int) -> str:
    words = " ".join(WORDS[(i * 7 + k) % len(WORDS)] for k in range(40))
    rare = " needle" if i % 1000 == 0 else ""
    return "---\ntags: [t%d]\n---\n# Page %d\n\n%s%s\n\nSee [[%s]] and [[%s]].\n" % (
        i % 10, i, words, rare, title((i + 1) % 10000), title((i * 31) % 10000))


def make_wiki(root: str, pages: int) -> None:
    subprocess.run(["git", "init", "-q", root], check=True)
    chunks = [b"commit HEAD\ncommitter Bench <bench@example.org> 1700000000 +0000\n"
              b"data 5\nbench\n"]
    for i in range(pages):
        data = text(i).encode()
        chunks.append(b"M 100644 inline pages/%s.wiki\ndata %d\n%s\n"
                      % (title(i).encode(), len(data), data))
    ref = subprocess.run(["git", "-C", root, "symbolic-ref", "HEAD"], check=True,
                         capture_output=True, text=True).stdout.strip()
    chunks[0] = chunks[0].replace(b"HEAD", ref.encode(), 1)
    subprocess.run(["git", "-C", root, "fast-import", "--quiet"], input=b"".join(chunks),
                   check=True)
    subprocess.run(["git", "-C", root, "reset", "-q", "--hard"], check=True)


def timed(app: WikiApp, target: str, runs: int) -> str:
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        resp = app.handle(Request("GET", target))
        times.append((time.perf_counter() - start) * 1000)
        if resp.status != 200:
            raise SystemExit("%s answered %d" % (target, resp.status))
    return "%-44s median %7.1f ms   slowest %7.1f ms   (%d bytes)" % (
        target[:44], statistics.median(times), max(times), len(resp.body))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pages", type=int, default=10000)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="wikiweb-bench-")
    try:
        root = os.path.join(tmp, "wiki")
        start = time.perf_counter()
        make_wiki(root, args.pages)
        print("%d pages written in %.1f s" % (args.pages, time.perf_counter() - start))
        with wikidb.Wiki(root) as wiki:
            app = WikiApp(wiki)
            middle = title(args.pages // 2)
            if wiki.supports("wikidb_attach_if"):
                wiki.attach(middle, "picture.png", b"\x89PNG\r\n\x1a\n" + bytes(2000))
            quoted = "/view/" + middle.replace("/", "%2F").replace(" ", "%20")
            if wiki.supports("wikidb_pages_json"):  # the index is built at its first use
                start = time.perf_counter()
                wiki.pages(limit=1)
                print("index built in %.1f s" % (time.perf_counter() - start))
            targets = [quoted, "/view/Folder000%2FPage%2000001", "/search?q=needle",
                       "/search?q=alpha+omega", "/search?regex=1&q=ne.dle", "/pages",
                       "/pages?folder=Folder050", "/tag/t3", "/maintenance", "/recent"]
            for target in targets:
                print(timed(app, target, args.runs))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
