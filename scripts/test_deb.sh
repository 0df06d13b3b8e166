#!/usr/bin/env bash
# Builds the Debian package from the build directory $1 and checks what it holds (the
# programs stripped, the manual pages gzipped, the copyright file) and that cpack, run from
# elsewhere, leaves its output in the build directory. Then installs it with dpkg -i,
# checks that the installed tuflash runs and has its manual page, and removes the package
# again (unless a tuflash package was installed before: it is then left upgraded). cmake
# --install into a scratch prefix is checked first, as any user may run it. Exit 77
# (skipped) before dpkg -i when not root.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
out=$(mktemp -d)
cmake --install "$build" --prefix "$out/prefix" >/dev/null
for f in bin/tuflash bin/tusim share/man/man1/tuflash.1.gz share/man/man1/tusim.1.gz \
  share/doc/tuflash/copyright share/doc/tuflash/examples/DEMO.DAT \
  share/doc/tuflash/examples/DEMO.HEX; do
  [ -f "$out/prefix/$f" ] || { echo "cmake --install left out $f"; exit 1; }
done
rm -rf "$out"

# cpack from another directory: the package and its work files go to the build directory.
elsewhere=$(mktemp -d)
(cd "$elsewhere" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
[ -z "$(ls -A "$elsewhere")" ] || { echo "cpack left $(ls -A "$elsewhere") outside $build"; exit 1; }
rmdir "$elsewhere"
deb=$(ls "$build"/tuflash_"$version"_*.deb)
contents=$(mktemp -d)
dpkg-deb -x "$deb" "$contents"
for f in usr/bin/tuflash usr/bin/tusim; do
  if readelf -S "$contents/$f" | grep -q -e '\.symtab' -e '\.debug_'; then
    echo "$f in the package is not stripped"; exit 1
  fi
done
for f in usr/share/man/man1/tuflash.1.gz usr/share/man/man1/tusim.1.gz; do
  gzip -t "$contents/$f" || { echo "$f is missing or not gzipped"; exit 1; }
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$contents/usr/share/doc/tuflash/copyright" || { echo "no copyright file"; exit 1; }
rm -rf "$contents"

if [ "$(id -u)" != 0 ]; then
  echo "not root: dpkg -i needs root; skipped"
  exit 77
fi
command -v man >/dev/null || { echo "man is missing (man-db, installed by scripts/setup.sh)"; exit 1; }
before=$(dpkg-query -W -f='${Status}' tuflash 2>/dev/null || true)
cleanup() {
  if [ "$before" != "install ok installed" ]; then dpkg -r tuflash >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

# Another dpkg may hold the lock for a while.
for i in 1 2 3 4 5 6 7 8 9 10; do
  if dpkg -i "$deb"; then break; fi
  [ "$i" = 10 ] && exit 1
  sleep 3
done
[ "$(/usr/bin/tuflash --version)" = "tuflash $version" ]
/usr/bin/tusim --help | grep -q '^usage: tusim'
[ "$(/usr/bin/tusim --version)" = "tusim $version" ]
page=$(man -w tuflash)
echo "manual page: $page"
[ -n "$page" ] && [ -n "$(man -w tusim)" ]
[ -f /usr/share/doc/tuflash/examples/DEMO.DAT ]
# The package names what it runs on.
dpkg-deb -f "$deb" Depends | grep -q libc6
echo "ok: $deb"
