#!/usr/bin/env python3
"""Fails when a test hook is in the shipped library.

The hooks are the functions defined in the files of WIKIDB_TEST_HOOK_SOURCES
(CMakeLists.txt), built only into the library the tests link. Usage:
check_test_hooks.py LIBRARY SOURCE_DIR. Skips (77) without nm."""
import pathlib, re, shutil, subprocess, sys

lib, root = sys.argv[1], pathlib.Path(sys.argv[2])
cmake = (root / "CMakeLists.txt").read_text()
block = re.search(r"set\(WIKIDB_TEST_HOOK_SOURCES\s+(.*?)\)", cmake, re.S)
sources = block.group(1).split() if block else []
if not sources:
    sys.exit("no WIKIDB_TEST_HOOK_SOURCES in CMakeLists.txt")
defined = re.compile(r"^[A-Za-z_][\w\s\*&:<>]*?\b([a-z_][a-z0-9_]*)\s*\([^;{]*\)\s*\{", re.M)
hooks = set()
for src in sources:
    hooks.update(defined.findall((root / src).read_text()))
if not hooks:
    sys.exit("no function found in " + " ".join(sources))
nm = shutil.which("nm")
if not nm:
    print("nm not found: cannot list the library's symbols")
    sys.exit(77)
# Every symbol, hidden ones too: a hook must not be in the code at all.
out = subprocess.run([nm, "-C", lib], capture_output=True, text=True, check=True).stdout
names = {m.group(1) for m in re.finditer(r"\s([A-Za-z_]\w*)\(", out)}
names |= {line.split()[-1] for line in out.splitlines() if line.split()}
if not names:
    sys.exit("nm listed no symbol of " + lib + " (stripped?)")
found = sorted(hooks & names)
for name in found:
    print("test hook in the shipped library:", name)
print(f"{len(hooks)} hooks checked against {len(names)} symbols")
sys.exit(1 if found else 0)
