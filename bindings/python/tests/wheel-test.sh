#!/bin/sh
# wheel-test.sh SRC WORK
#
# What a user does: `pip wheel` of the package (offline, pip's own build
# isolation), a wheel again from the sdist the package's backend makes, and
# each wheel installed into a fresh venv (no system site packages) of the
# machine's Pythons: Debian's /usr/bin/python3 and the python3 first on
# PATH. The package's tests then run against each installed copy, with no
# WIKIDB_LIBRARY: the library must come from inside the wheel.
#
# Exits 77 (a skip) when no Python 3.9+ here can make a venv with pip.
set -eu
src=$1 work=$2
skip() { echo "SKIP: $*"; exit 77; }
die() { echo "wheel test: $*" >&2; exit 1; }
step() { printf '\n== %s\n' "$*"; }

# A sanitizer runtime preloaded for the suite is not for pip or cmake.
unset LD_PRELOAD WIKIDB_LIBRARY
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The interpreters, each once, that can make a venv with pip in it.
pythons=
for cand in /usr/bin/python3 "$(command -v python3 || true)"; do
  [ -n "$cand" ] && [ -x "$cand" ] || continue
  real=$("$cand" -c 'import sys; print(sys.executable)' 2>/dev/null) || continue
  case " $pythons " in *" $real "*) continue ;; esac
  if ! "$real" -c 'import sys; assert sys.version_info >= (3, 9); import venv, ensurepip' 2>/dev/null; then
    echo "note: $real is older than 3.9 or lacks venv/ensurepip (Debian: python3-venv); not used"
    continue
  fi
  pythons="$pythons $real"
done
[ -n "$pythons" ] || skip "no Python 3.9+ with venv and ensurepip"
set -- $pythons
first=$1
last=$(eval echo "\${$#}")
echo "Pythons: $pythons"

step "pip wheel from the source tree, with $first"
"$first" -m pip wheel -q --no-index --no-deps -w "$work/tree" "$src"
tree_whl=$(ls "$work"/tree/quenlow_wikidb-*-py3-none-*.whl) || die "no wheel from the tree"
"$first" -m zipfile -l "$tree_whl" | grep -q 'wikidb/libquenlow-wikidb\.so\.1 ' || die "no library in the wheel"
"$first" -m zipfile -l "$tree_whl" | grep -q 'dist-info/LICENSE ' || die "no licence in the wheel"
version=$(sed -n 's/^project(quenlow-wikidb VERSION \([0-9.]*\).*/\1/p' "$src/../../CMakeLists.txt")
case $(basename "$tree_whl") in quenlow_wikidb-"$version"-*) ;; *) die "the wheel is not version $version" ;; esac

# The sdist, and a wheel made from it unpacked away from the repository
# (only what the sdist carries can build): by python -m build where it is
# installed, which does both in its own isolated environment, else by the
# backend's sdist hook and pip.
mkdir "$work/sdist"
with_build=
for py in $pythons; do
  "$py" -m build --version >/dev/null 2>&1 && with_build=$py
done
if [ -n "$with_build" ]; then
  step "python -m build (sdist, then a wheel from it), with $with_build"
  "$with_build" -m build -o "$work/sdist" "$src" >"$work/build-tool.log" 2>&1 ||
    { cat "$work/build-tool.log"; die "python -m build failed"; }
  sdist=$(cd "$work/sdist" && ls quenlow_wikidb-*.tar.gz)
  mkdir "$work/from-sdist"
  mv "$work"/sdist/quenlow_wikidb-*.whl "$work/from-sdist/"
else
  step "sdist by the package's backend, then pip wheel from it, with $last"
  echo "note: no Python here has the 'build' module (Debian: python3-build)"
  sdist=$(cd "$src" && "$last" -c 'import sys; sys.path[:0] = ["_build"]; import wikidb_build as b; print(b.build_sdist(sys.argv[1]))' "$work/sdist")
  tar -xzf "$work/sdist/$sdist" -C "$work/sdist"
  "$last" -m pip wheel -q --no-index --no-deps -w "$work/from-sdist" "$work/sdist/${sdist%.tar.gz}"
fi
tar -tzf "$work/sdist/$sdist" | grep -q '/native/src/store/open.cpp$' || die "the sdist lacks the C++ sources"
sdist_whl=$(ls "$work"/from-sdist/quenlow_wikidb-*.whl) || die "no wheel from the sdist"

n=0
for py in $pythons; do
  for whl in "$tree_whl" "$sdist_whl"; do
    n=$((n + 1))
    step "$(basename "$whl") into a fresh venv of $py"
    venv=$work/venv$n
    "$py" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --no-index --no-deps "$whl"
    rm -rf "$work/run"
    mkdir "$work/run"
    cp "$src"/tests/test_*.py "$work/run/"
    (cd "$work/run" && WIKIDB_TEST_INSTALLED_UNDER=$venv WIKIDB_TEST_LIBRARY_UNDER=$venv \
      "$venv/bin/python" -m unittest -q 2>&1) || die "the package tests failed in $venv"
    said=$(cd "$work/run" && "$venv/bin/python" -c 'import wikidb; print(wikidb.__version__, wikidb.version())')
    [ "$said" = "$version $version" ] || die "package and library versions are '$said', not $version"
    [ "$py" = "$first" ] || break  # the second Python: the tree's wheel is enough
  done
done
step "wheel test passed"
