#!/usr/bin/env python3
"""The derived index against git for the same answers, side by side: the
full build, the catch-up after one save, and the indexed reads (backlinks,
a tag, the first page of the page list and of a ranked search) against
git grep and today's git-backed calls. The wiki is made with git
fast-import: PAGES pages in 20 folders, each with 5 links and front matter
with a tag; then COMMITS more commits, each changing one page (a long
history, for the build's walk of last changes).

usage: index_bench.py LIBRARY [PAGES] [REPEATS] [COMMITS]
       (POSIX; prints a Markdown table)
"""
import ctypes
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def lib_of(path):
    lib = ctypes.CDLL(path)
    h, s, i = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
    sigs = {"wikidb_open": (h, [s]), "wikidb_close": (None, [h]), "wikidb_last_error": (s, []),
            "wikidb_save_page": (i, [h, s, s, s, s]), "wikidb_backlinks_json": (s, [h, s]),
            "wikidb_pages_json": (s, [h, s, s, s, i, s]),
            "wikidb_ranked_search_json": (s, [h, s, i, s]),
            "wikidb_list_pages_json": (s, [h, s]), "wikidb_search_json": (s, [h, s, i, i])}
    for name, (res, args) in sigs.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


def page_body(rnd, titles, n, version):
    links = " ".join("[[%s]]" % titles[rnd.randrange(len(titles))] for _ in range(5))
    return ("---\ntags: [t%d]\n---\nPage %d about word%d and more (v%d).\n%s\n" % (
        n % 50, n, n % 997, version, links)).encode()


def history(rnd, titles, commits):
    """fast-import lines of commits changing one random page each."""
    out = []
    for c in range(commits):
        n = rnd.randrange(len(titles))
        data = page_body(rnd, titles, n, c + 1)
        out += ["commit refs/heads/master", "committer B <b@x> %d +0000" % (1700000001 + c),
                "data 6", "change", "M 100644 inline pages/%s.wiki" % titles[n],
                "data %d" % len(data), data.decode()]
    return out


def make_wiki(root, pages, commits=0):
    subprocess.run(["git", "init", "-q", root], check=True)
    rnd = random.Random(28)
    titles = ["F%d/Page %d" % (n % 20, n) for n in range(pages)]
    out = ["commit refs/heads/master", "committer B <b@x> 1700000000 +0000", "data 4", "init"]
    for n, t in enumerate(titles):
        data = page_body(rnd, titles, n, 0)
        out += ["M 100644 inline pages/%s.wiki" % t, "data %d" % len(data)]
        out.append(data.decode())
    out += history(rnd, titles, commits)
    subprocess.run(["git", "-C", root, "fast-import", "--quiet"], check=True,
                   input=("\n".join(out) + "\n").encode())
    subprocess.run(["git", "-C", root, "checkout", "-q", "master"], check=True)
    return titles


def ms(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def grep(root, *args):
    subprocess.run(["git", "-C", root, "grep", "-q", "-l", "-F"] + list(args) + ["--", "pages/"],
                   capture_output=True)


def main():
    library = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 9
    commits = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    lib = lib_of(library)
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "wiki")
        titles = make_wiki(root, pages, commits)
        h = lib.wikidb_open(root.encode())
        index = os.path.join(root, ".git", "wikidb-index.sqlite")
        target = titles[7].encode()

        def check(text):
            assert text is not None, lib.wikidb_last_error()

        def build():
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(index + suffix):
                    os.remove(index + suffix)
            lib.wikidb_close(ctypes.c_void_p(hh[0]))
            hh[0] = lib.wikidb_open(root.encode())
            check(lib.wikidb_backlinks_json(hh[0], target))

        hh = [h]
        rows = []
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        build_ms = ms(build, max(1, repeats // 3))
        grow = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        rows.append(("full build (%d pages, %d commits)" % (pages, commits + 1), build_ms,
                     ms(lambda: grep(root, "[[" + titles[7] + "]]"), 3), "git grep for one page's backlinks"))
        h = hh[0]
        n = [0]

        def catch_up():
            n[0] += 1
            assert lib.wikidb_save_page(h, b"F1/Page 1", b"[[F2/Page 2]] v%d" % n[0], None, None) == 0
            t = time.perf_counter()
            check(lib.wikidb_backlinks_json(h, target))
            return (time.perf_counter() - t) * 1000

        ups = statistics.median([catch_up() for _ in range(repeats)])
        rows.append(("catch-up after one save", ups,
                     ms(lambda: check(lib.wikidb_backlinks_json(h, target)), repeats), "the same call, fresh"))
        def new_handle():
            hh[0] = lib.wikidb_open(root.encode())
            check(lib.wikidb_backlinks_json(hh[0], target))
            lib.wikidb_close(ctypes.c_void_p(hh[0]))

        rows.append(("first answer of a new handle, index fresh", ms(new_handle, repeats),
                     ms(lambda: lib.wikidb_close(ctypes.c_void_p(lib.wikidb_open(root.encode()))), repeats),
                     "wikidb_open and wikidb_close alone"))
        rows.append(("backlinks", ms(lambda: check(lib.wikidb_backlinks_json(h, target)), repeats),
                     ms(lambda: grep(root, "[[" + titles[7] + "]]"), repeats), "git grep -l"))
        rows.append(("tag query, first 100", ms(lambda: check(lib.wikidb_pages_json(h, None, None, b"t7", 100, None)), repeats),
                     ms(lambda: grep(root, "tags: [t7]"), repeats), "git grep -l"))
        rows.append(("page list, first 100", ms(lambda: check(lib.wikidb_pages_json(h, None, None, None, 100, None)), repeats),
                     ms(lambda: check(lib.wikidb_list_pages_json(h, None)), repeats), "wikidb_list_pages_json (all)"))
        rows.append(("tree of a folder, first 100", ms(lambda: check(lib.wikidb_pages_json(h, b"F3", None, None, 100, None)), repeats),
                     ms(lambda: check(lib.wikidb_list_pages_json(h, b"F3/")), repeats), "wikidb_list_pages_json (prefix)"))
        rows.append(("ranked search, first 100", ms(lambda: check(lib.wikidb_ranked_search_json(h, b"word42", 100, None)), repeats),
                     ms(lambda: check(lib.wikidb_search_json(h, b"word42", 100, 0)), repeats), "wikidb_search_json (git grep)"))
        lib.wikidb_close(h)
        size = os.path.getsize(index)
    print("| row | index (ms) | other (ms) | ratio | other is |")
    print("|---|---:|---:|---:|---|")
    for name, a, b, what in rows:
        print("| %s | %.1f | %.1f | %.2f | %s |" % (name, a, b, a / b if b else 0, what))
    print("\nindex file: %.1f MiB; peak resident set grew %.1f MiB during the builds"
          % (size / 2**20, grow / 1024))


if __name__ == "__main__":
    main()
