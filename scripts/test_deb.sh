#!/usr/bin/env bash
# Builds the Debian package from the build directory $1, installs it with dpkg -i, checks
# that the installed tuflash runs and has its manual page, and removes the package again
# (unless a tuflash package was installed before: it is then left upgraded). cmake
# --install into a scratch prefix is checked first, as any user may run it. Exit 77
# (skipped) when not root.
set -euo pipefail
build=$1
version=$2
out=$(mktemp -d)
cmake --install "$build" --prefix "$out/prefix" >/dev/null
for f in bin/tuflash bin/tusim share/man/man1/tuflash.1 share/man/man1/tusim.1 \
  share/doc/tuflash/examples/DEMO.DAT share/doc/tuflash/examples/DEMO.HEX; do
  [ -f "$out/prefix/$f" ] || { echo "cmake --install left out $f"; exit 1; }
done
rm -rf "$out"

if [ "$(id -u)" != 0 ]; then
  echo "not root: dpkg -i needs root; skipped"
  exit 77
fi
command -v man >/dev/null || { echo "man is missing (man-db, installed by scripts/setup.sh)"; exit 1; }
out=$(mktemp -d)
before=$(dpkg-query -W -f='${Status}' tuflash 2>/dev/null || true)
cleanup() {
  if [ "$before" != "install ok installed" ]; then dpkg -r tuflash >/dev/null 2>&1 || true; fi
  rm -rf "$out"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/tuflash_*.deb)
# Another dpkg may hold the lock for a while.
for i in 1 2 3 4 5 6 7 8 9 10; do
  if dpkg -i "$deb"; then break; fi
  [ "$i" = 10 ] && exit 1
  sleep 3
done
[ "$(/usr/bin/tuflash --version)" = "tuflash $version" ]
/usr/bin/tusim --help | grep -q '^usage: tusim'
page=$(man -w tuflash)
echo "manual page: $page"
[ -n "$page" ] && [ -n "$(man -w tusim)" ]
[ -f /usr/share/doc/tuflash/examples/DEMO.DAT ]
# The package names what it runs on.
dpkg-deb -f "$deb" Depends | grep -q libc6
echo "ok: $deb"
