#!/usr/bin/env python3
"""Attaching files: the library's wikidb_attach_path_if against git by hand
(hash-object -w of the file, an index entry, a commit), alternating, and the
peak resident memory of a process that attaches the largest file.

usage: attach_bench.py LIBRARY [REPEATS]    (POSIX; prints a Markdown table)
"""
import ctypes
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [(1 << 20, "1 MiB"), (100 << 20, "100 MiB")]


def lib_of(path):
    lib = ctypes.CDLL(path)
    h, s, i = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
    lib.wikidb_open.restype, lib.wikidb_open.argtypes = h, [s]
    lib.wikidb_close.argtypes = [h]
    lib.wikidb_last_error.restype = s
    lib.wikidb_attach_path_if.restype = i
    lib.wikidb_attach_path_if.argtypes = [h, s, s, s, s, s, s, i]
    return lib


def by_hand(root, path, n):
    git = ["git", "-C", root]
    blob = subprocess.run(git + ["hash-object", "-w", "--no-filters", "--", path], check=True,
                          capture_output=True, text=True).stdout.strip()
    subprocess.run(git + ["update-index", "--add", "--cacheinfo",
                          "100644,%s,files/Hand.wiki/f%d" % (blob, n)], check=True)
    subprocess.run(git + ["-c", "user.name=B", "-c", "user.email=b@x", "commit", "-q", "-m",
                          "hand %d" % n], check=True)


def peak_rss_kib(library, root, path):
    """Attaches path in a child process: the child's own peak resident set
    and its largest git's, in KiB (the child's interpreter included)."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        lib = lib_of(library)
        h = lib.wikidb_open(root.encode())
        rc = lib.wikidb_attach_path_if(h, b"Peak", b"big", path.encode(), None, None, None, 0)
        own = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        gits = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        os.write(w, ("%d %d %d" % (rc, own, gits)).encode())
        os._exit(0)
    os.close(w)
    answer = os.read(r, 100).decode().split()
    os.close(r)
    os.waitpid(pid, 0)
    if len(answer) != 3 or answer[0] != "0":
        sys.exit("the attach in the child failed")
    return int(answer[1]), int(answer[2])


def main():
    library, repeats = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5
    lib = lib_of(library)
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "wiki")
        h = lib.wikidb_open(root.encode())
        print("| file | library median ms | by hand median ms | ratio |")
        print("|---|---|---|---|")
        for size, label in SIZES:
            path = os.path.join(tmp, "file-%d" % size)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            ours, hand = [], []
            for n in range(repeats):
                t = time.perf_counter()
                if lib.wikidb_attach_path_if(h, b"Lib", ("f%d-%d" % (size, n)).encode(),
                                             path.encode(), None, None, None, 0) != 0:
                    sys.exit(lib.wikidb_last_error().decode())
                ours.append(time.perf_counter() - t)
                t = time.perf_counter()
                by_hand(root, path, size * 100 + n)
                hand.append(time.perf_counter() - t)
            a, b = statistics.median(ours) * 1e3, statistics.median(hand) * 1e3
            print("| %s | %.1f | %.1f | %.2f |" % (label, a, b, a / b))
        lib.wikidb_close(h)
        print()
        own, gits = peak_rss_kib(library, root, os.path.join(tmp, "file-%d" % SIZES[-1][0]))
        print("Attaching the 100 MiB file: peak resident memory %d KiB in the attaching "
              "process (Python included), %d KiB in its largest git" % (own, gits))


if __name__ == "__main__":
    main()
