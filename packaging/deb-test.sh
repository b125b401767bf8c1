#!/bin/sh
# deb-test.sh BUILD_DIR SOURCE_DIR CPACK CC
#
# cpack -G DEB of the build; then, as a user of the package would: its
# control fields, its files unpacked with dpkg-deb -x into a scratch root,
# the example consumer built there through pkg-config and run, the program
# run from there, its man page rendered and its completion loaded.
set -eu
build=$1 src=$2 cpack=$3 cc=$4
die() { printf 'debian package test: %s\n' "$*" >&2; exit 1; }
step() { printf '\n== %s\n' "$*"; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "SKIP: no dpkg-shlibdeps (Debian: dpkg-dev)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wikidb-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

step "cpack -G DEB"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; die "cpack failed"; }
deb=$(ls "$work"/out/quenlow-wikidb_*.deb) || die "no package made"
dpkg-deb -I "$deb"

step "control fields"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quenlow-wikidb ] || die "package name"
[ "$(field Version)" = "$(sed -n 's/^project(quenlow-wikidb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")" ] ||
  die "version $(field Version)"
depends=$(field Depends)
echo "$depends" | grep -q 'git (>= 1:2\.38)' || die "Depends lacks git 2.38: $depends"
echo "$depends" | grep -q 'libc6' || die "Depends lacks the shared libraries' packages: $depends"
field Description | grep -q 'MIT' || die "the description does not name the licence"

step "files"
root=$work/root
dpkg-deb -x "$deb" "$root"
find "$root" \( -type f -o -type l \) | sed "s|^$root||" | sort
lib=$(find "$root/usr" -name 'libquenlow-wikidb.so.1' | head -n 1)
[ -n "$lib" ] || die "no libquenlow-wikidb.so.1"
libdir=$(dirname "$lib")
for f in "$libdir/libquenlow-wikidb.so" "$root/usr/include/wikidb.h" \
         "$libdir/pkgconfig/quenlow-wikidb.pc" "$libdir/cmake/quenlow-wikidb/quenlow-wikidb-config.cmake" \
         "$root/usr/bin/wikidb" "$root/usr/share/man/man1/wikidb.1" \
         "$root/usr/share/bash-completion/completions/wikidb" \
         "$root/usr/share/doc/quenlow-wikidb/LICENSE" "$root/usr/share/doc/quenlow-wikidb/README.md" \
         "$root/usr/share/doc/quenlow-wikidb/CHANGELOG.md"; do
  [ -e "$f" ] || die "missing ${f#"$root"}"
done
cmp "$src/include/wikidb.h" "$root/usr/include/wikidb.h" || die "the header differs"

step "a C consumer through the package's pkg-config file"
mkdir "$work/consumer"
cp "$src/examples/consumer/consumer.c" "$work/consumer/"
cflags=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config --cflags quenlow-wikidb)
libs=$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH= pkg-config --libs quenlow-wikidb)
echo "cflags: $cflags"
echo "libs: $libs"
case "$cflags $libs" in *"$root"*) ;; *) die "pkg-config's flags do not point into the package" ;; esac
# shellcheck disable=SC2086  # the flags are words
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror $cflags "$work/consumer/consumer.c" $libs -o "$work/consumer/run"
out=$(LD_LIBRARY_PATH=$libdir "$work/consumer/run" "$work/wiki")
echo "$out"
echo "$out" | grep -q '^pages: \["Hello"\]$' || die "the consumer printed an unexpected page list"
LD_LIBRARY_PATH=$libdir ldd "$work/consumer/run" | grep -q "libquenlow-wikidb\.so\.1 => $libdir/" ||
  die "the consumer does not load the package's library"

step "the program, its man page and its completion"
out=$(env -u LD_LIBRARY_PATH "$root/usr/bin/wikidb" version)
[ "$out" = "wikidb version $(field Version)" ] || die "wikidb version says: $out"
env -u LD_LIBRARY_PATH "$root/usr/bin/wikidb" -C "$work/wiki2" init
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/wikidb.1" | grep -q 'wikidb - a wiki kept as plain files' ||
    die "the man page does not render"
fi
if command -v bash >/dev/null 2>&1; then
  got=$(PATH="$root/usr/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(wikidb ed); COMP_CWORD=1; _wikidb; echo "${COMPREPLY[*]}"' \
        sh "$root/usr/share/bash-completion/completions/wikidb")
  [ "$got" = edit ] || die "the completion offers '$got' for 'wikidb ed'"
fi
step "debian package test passed"
