#!/usr/bin/env python3
"""Fails when modules under src/ include each other in a circle.

A module is a file stem: foo.h with foo.cpp (and foo_posix.cpp, foo_win.cpp),
so a header that includes another whose source includes the first counts."""
import pathlib, re, sys

root = (pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".") / "src").resolve()
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def module(p):
    rel = p.relative_to(root).with_suffix("")
    name = rel.name
    for suf in ("_posix", "_win"):
        if name.endswith(suf):
            name = name[: -len(suf)]
    return str(rel.parent / name)

graph = {}
for f in sorted(root.rglob("*")):
    if f.suffix not in (".h", ".cpp"):
        continue
    m = module(f)
    deps = graph.setdefault(m, set())
    for target in inc.findall(f.read_text(errors="replace")):
        for cand in (f.parent / target, root / target):
            if cand.exists():
                d = module(cand.resolve())
                if d != m:
                    deps.add(d)
                break

# Tarjan's strongly connected components
index, low, stack, on, out, n = {}, {}, [], set(), [], [0]
def visit(v):
    index[v] = low[v] = n[0]; n[0] += 1; stack.append(v); on.add(v)
    for w in graph.get(v, ()):
        if w not in index:
            visit(w); low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop(); on.discard(w); comp.append(w)
            if w == v:
                break
        if len(comp) > 1:
            out.append(sorted(comp))
sys.setrecursionlimit(10000)
for v in sorted(graph):
    if v not in index:
        visit(v)
for c in out:
    print("include circle:", " <-> ".join(c))
sys.exit(1 if out else 0)
