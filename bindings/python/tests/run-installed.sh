#!/bin/sh
# Runs the package's tests against an installed copy of it, never the
# source tree, so that what users install is what is tested.
#
#   run-installed.sh pip   PYTHON SRC WORK LIBRARY
#       a fresh venv, the package installed by pip from a copy of SRC with
#       LIBRARY put inside it (WIKIDB_WHEEL_LIBRARY) and WIKIDB_LIBRARY=LIBRARY.
#   run-installed.sh cmake PYTHON SRC WORK BUILD CMAKE PYDIR PREFIX
#       `cmake --install` of the library and the Python component into a
#       prefix; the package must find the library beside it by itself, and
#       PYDIR under the configured PREFIX must be a directory PYTHON reads.
#
# Exits 77 (a skip) when the interpreter cannot do the install offline.
set -eu
mode=$1 python=$2 src=$3 work=$4
skip() { echo "SKIP: $*"; exit 77; }

# A sanitizer runtime preloaded for a sanitized library is for the tests
# alone: cmake, pip and venv do not load the library (and cmake was seen
# to hang at a failing exit with it).
preload=${LD_PRELOAD:-}
unset LD_PRELOAD

rm -rf "$work"
mkdir -p "$work"
cd "$work"

case $mode in
pip)
  lib=$5
  "$python" -c 'import venv, ensurepip' 2>/dev/null ||
    skip "$python lacks venv (Debian: python3-venv)"
  "$python" -m venv "$work/venv"
  WIKIDB_WHEEL_LIBRARY=$lib "$work/venv/bin/python" -m pip install -q --no-deps --no-index "$src"
  py=$work/venv/bin/python
  export WIKIDB_LIBRARY="$lib"
  export WIKIDB_TEST_INSTALLED_UNDER="$work/venv"
  ;;
cmake)
  build=$5 cmake=$6 pydir=$7 configured=$8
  case $pydir in /*) site=$pydir ;; *) site=$configured/$pydir ;; esac
  "$python" -c 'import sys, sysconfig
site = sys.argv[1]
if site not in (sysconfig.get_path("platlib"), sysconfig.get_path("purelib")):
    sys.exit("%s is not where %s looks for packages (%s)" % (site, sys.executable, sysconfig.get_path("platlib")))' "$site"
  prefix=$work/prefix
  "$cmake" --install "$build" --prefix "$prefix" --component Runtime >/dev/null
  "$cmake" --install "$build" --prefix "$prefix" --component Python
  case $pydir in /*) ;; *) pydir=$prefix/$pydir ;; esac
  py=$python
  unset WIKIDB_LIBRARY
  export PYTHONPATH="$pydir"
  export WIKIDB_TEST_INSTALLED_UNDER="$prefix"
  export WIKIDB_TEST_LIBRARY_UNDER="$prefix"
  ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac

# Run from an empty folder with the tests copied there: nothing but the
# installed package can answer "import wikidb".
mkdir "$work/run"
cp "$src"/tests/test_*.py "$work/run/"
cd "$work/run"
[ -z "$preload" ] || export LD_PRELOAD="$preload"
"$py" -m unittest -v 2>&1
