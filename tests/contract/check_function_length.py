#!/usr/bin/env python3
"""Fails when a function in src/ is longer than the limit (100 lines).

Usage: check_function_length.py SOURCE_DIR [LIMIT [SHOW]]: prints the SHOW
longest functions (10), counted from the line of the opening brace to the
closing one, comments and strings set aside."""
import re, sys, pathlib
root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
res = []
for f in sorted(root.glob("src/**/*.cpp")):
    text = f.read_text(errors="replace")
    # strip comments and strings crudely
    t = re.sub(r"//[^\n]*", "", text)
    t = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), t, flags=re.S)
    t = re.sub(r'"(\\.|[^"\\\n])*"', '""', t)
    t = re.sub(r"'(\\.|[^'\\\n])*'", "''", t)
    lines = t.split("\n")
    depth = 0; stack = []
    for i, line in enumerate(lines):
        for j, ch in enumerate(line):
            if ch == "{":
                before = " ".join(lines[max(0, i-3):i] + [line[:j]])
                kind = "block"
                if all(k != "fn" for k in stack):
                    if re.search(r"(namespace\s*\w*|extern\s*\"\"|struct\s+\w+[^;)]*|class\s+\w+[^;)]*|enum[^;)]*|=)\s*$", before):
                        kind = "scope"
                    elif re.search(r"\)\s*(const)?\s*(noexcept)?\s*(->\s*[\w:<>]+)?\s*$", before):
                        kind = "fn"
                        name = re.findall(r"([~\w:]+)\s*\(", before)
                        start = (i, name[-1] if name else "?")
                stack.append(kind)
            elif ch == "}":
                if stack:
                    k = stack.pop()
                    if k == "fn" and "fn" not in stack:
                        res.append((i - start[0] + 1, f"{f.relative_to(root)}:{start[0]+1}", start[1]))
res.sort(reverse=True)
limit = int(sys.argv[2]) if len(sys.argv) > 2 else 100
show = int(sys.argv[3]) if len(sys.argv) > 3 else 10
for r in res[:show]:
    print(f"{r[0]:5d}  {r[2]}  {r[1]}")
over = [r for r in res if r[0] > limit]
for r in over:
    print(f"longer than {limit} lines: {r[2]} ({r[1]}, {r[0]} lines)")
if not res:
    sys.exit("no function found under " + str(root / "src"))
sys.exit(1 if over else 0)
