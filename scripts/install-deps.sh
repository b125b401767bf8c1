#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this
# machine lacks, and generates the German locale one test runs git in.
# Does nothing when everything is present.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# g++-mingw-w64-x86-64-posix: the posix thread model that GoogleTest needs
# in the Windows test build; python3-jsonschema and python3-mypy: the
# contract tests validate every report against docs/schema and type-check a
# host script against the Python package; python3-markdown-it and
# python3-bleach: the web wiki renders and sanitizes Markdown; wine64 and locales: running those tests
# (scripts/windows-tests, which makes its own locale with localedef).
# python3-build: the wheel test also makes the package with "python3 -m
# build"; dpkg-dev, file and man-db: cpack's Debian package (dpkg-shlibdeps
# for its dependencies) and the test that checks its man page;
# openssh-server: the sync tests run their own sshd on 127.0.0.1; apache2
# and apache2-utils: they also run apache2 with git http-backend behind
# basic authentication (and HTTPS, with openssl's test certificate).
# libsqlite3-dev and libyaml-dev: the derived index (links, front matter,
# ranked search) is an SQLite file with FTS5, and front matter is YAML.
for pkg in libsqlite3-dev libyaml-dev apache2 apache2-utils openssl python3-build dpkg-dev file man-db openssh-server cmake g++ git python3 libgtest-dev libbenchmark-dev nlohmann-json3-dev \
           g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine64 locales ccache \
           clang libclang-rt-14-dev valgrind pkg-config \
           python3-setuptools python3-wheel python3-venv python3-pip chromium \
           python3-jsonschema python3-mypy python3-markdown-it python3-bleach; do
  have_pkg "$pkg" || need+=("$pkg")
done
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need+=(g++-mingw-w64-x86-64-posix)
# node and npm may come from elsewhere than Debian; only a missing command is installed.
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)

# The browser tests' playwright-core, from the lock file (it never downloads a browser).
web_tests=$(cd "$(dirname "$0")/.." && pwd)/examples/web/tests
npm_ci() {
  if [ ! -d "$web_tests/node_modules" ] && command -v npm >/dev/null 2>&1; then
    (cd "$web_tests" && npm ci --no-audit --no-fund)
  fi
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
npm_ci

# git's German messages come with git; the locale they need is generated
# once (a test checks that a save does not depend on git's wording).
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "generating the de_DE.UTF-8 locale"
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
