#!/usr/bin/env python3
"""The deleted-pages list against the git walk it needs, side by side.

A wiki is made with git fast-import: COMMITS commits over PAGES pages, a
third of them removing a page (some of those renames carrying the library's
trailer, some plain deletions, some pages made again later). Then, alternating
which goes first, repetition by repetition:

  library  wikidb_deleted_pages_json on an open handle (through ctypes)
  log      the bare walk: git log -z ... --name-status --no-renames
           --diff-filter=D --full-history TIP -- pages/
  floor    everything the library runs: rev-parse, ls-tree of pages/ and
           meta/redirects/, and that log

and prints a Markdown row with the medians and the ratios library / log and
library / floor.

usage: deleted_bench.py LIBRARY [COMMITS] [REPEATS]    (POSIX)
"""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

LOG_FORMAT = "--format=tformat:%x01%H%x00%P%x00%an%x00%ae%x00%ad%x00%at%x00%s%x00%B"


def make_wiki(root, commits):
    subprocess.run(["git", "init", "-q", root], check=True)
    pages = max(100, commits // 3)
    lines = []
    alive, gone = set(), []
    t = 1700000000
    for n in range(1, commits + 1):
        t += 60
        k = n % pages
        title = "Folder%d/Page %d" % (k % 50, k)
        msg = "Update %s" % title
        ops = []
        if n % 3 == 0 and alive:
            victim = alive.pop()
            if n % 2:
                new = victim + " moved"
                msg = 'Rename %s\n\nWikidb-Rename: "%s" -> "%s"' % (victim, victim, new)
                ops.append("D pages/%s.wiki" % victim)
                body = ("moved %d\n" % n).encode()
                ops.append("M 100644 inline pages/%s.wiki\ndata %d\n%s" % (new, len(body), body.decode()))
                alive.add(new)
            else:
                msg = "Delete %s" % victim
                ops.append("D pages/%s.wiki" % victim)
            gone.append(victim)
        else:
            body = ("text %d of %s\n" % (n, title)).encode()
            ops.append("M 100644 inline pages/%s.wiki\ndata %d\n%s" % (title, len(body), body.decode()))
            alive.add(title)
        m = msg.encode()
        lines.append("commit refs/heads/master\ncommitter W <w@x> %d +0000\ndata %d\n%s\n%s\n"
                     % (t, len(m), msg, "\n".join(ops)))
    stream = "".join(lines).encode()
    subprocess.run(["git", "-C", root, "fast-import", "--quiet"], input=stream, check=True)
    subprocess.run(["git", "-C", root, "symbolic-ref", "HEAD", "refs/heads/master"], check=True)
    subprocess.run(["git", "-C", root, "reset", "-q", "--hard"], check=True)
    subprocess.run(["git", "-C", root, "gc", "-q"], check=True)
    return len(gone)


def lib_of(path):
    lib = ctypes.CDLL(path)
    h, s = ctypes.c_void_p, ctypes.c_char_p
    lib.wikidb_open.restype, lib.wikidb_open.argtypes = h, [s]
    lib.wikidb_close.argtypes = [h]
    lib.wikidb_last_error.restype = s
    lib.wikidb_deleted_pages_json.restype = s
    lib.wikidb_deleted_pages_json.argtypes = [h]
    return lib


def git_out(root, args):
    return subprocess.run(["git", "--no-pager", "-C", root] + args, check=True,
                          capture_output=True).stdout


def bare_log(root, tip):
    return git_out(root, ["log", "-z", LOG_FORMAT, "--date=iso", "--name-status", "--no-renames",
                          "--diff-filter=D", "--full-history", "--end-of-options", tip, "--",
                          "pages/"])


def floor(root):
    tip = git_out(root, ["rev-parse", "--verify", "--quiet", "--end-of-options",
                         "HEAD^{commit}"]).decode().strip()
    git_out(root, ["ls-tree", "-r", "-z", "--name-only", "--end-of-options", tip, "--", "pages/",
                   "meta/redirects/"])
    bare_log(root, tip)


def ms(f):
    t0 = time.perf_counter()
    f()
    return (time.perf_counter() - t0) * 1000


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    commits = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    lib = lib_of(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "wiki")
        removed = make_wiki(root, commits)
        h = lib.wikidb_open(root.encode())
        if not h:
            sys.exit("open failed: %s" % lib.wikidb_last_error())
        tip = git_out(root, ["rev-parse", "HEAD"]).decode().strip()
        listed = lib.wikidb_deleted_pages_json(h)
        if listed is None:
            sys.exit("deleted pages failed: %s" % lib.wikidb_last_error())
        times = {"library": [], "log": [], "floor": []}
        runs = [("library", lambda: lib.wikidb_deleted_pages_json(h)),
                ("log", lambda: bare_log(root, tip)), ("floor", lambda: floor(root))]
        for r in range(reps):
            order = runs if r % 2 == 0 else list(reversed(runs))
            for name, f in order:
                times[name].append(ms(f))
        lib.wikidb_close(h)
    med = {k: statistics.median(v) for k, v in times.items()}
    print("| wiki | library ms | git log ms | all its gits ms | library / log | library / gits |")
    print("|---|---|---|---|---|---|")
    print("| %d commits, %d removals, %d listed | %.1f | %.1f | %.1f | %.2f | %.2f |"
          % (commits, removed, listed.count(b'"deleted_in"'), med["library"], med["log"],
             med["floor"], med["library"] / med["log"], med["library"] / med["floor"]))


if __name__ == "__main__":
    main()
