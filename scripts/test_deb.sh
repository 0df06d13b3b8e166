#!/usr/bin/env bash
# Builds the Debian package from the build directory $1 and checks what it holds (the
# programs stripped, the manual pages gzipped, the copyright file, the examples, what it
# depends on) and that cpack, run from elsewhere, leaves its output in the build directory.
# Then unpacks it into a scratch root with dpkg -x and checks that the programs run from
# there and that the manual pages read with man -l. Nothing is installed: the machine is
# left as it was. cmake --install into a scratch prefix is checked first, as any user may
# run it.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/tuflash bin/tusim share/man/man1/tuflash.1.gz share/man/man1/tusim.1.gz \
  share/doc/tuflash/copyright share/doc/tuflash/examples/DEMO.DAT \
  share/doc/tuflash/examples/DEMO.HEX; do
  [ -f "$scratch/prefix/$f" ] || { echo "cmake --install left out $f"; exit 1; }
done

# cpack from another directory: the package and its work files go to the build directory.
mkdir "$scratch/elsewhere"
(cd "$scratch/elsewhere" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
[ -z "$(ls -A "$scratch/elsewhere")" ] ||
  { echo "cpack left $(ls -A "$scratch/elsewhere") outside $build"; exit 1; }
deb=$(ls "$build"/tuflash_"$version"_*.deb)

root=$scratch/root
dpkg -x "$deb" "$root"
for f in usr/bin/tuflash usr/bin/tusim; do
  [ -x "$root/$f" ] || { echo "$f is not in the package"; exit 1; }
  if readelf -S "$root/$f" | grep -q -e '\.symtab' -e '\.debug_'; then
    echo "$f in the package is not stripped"; exit 1
  fi
done
for f in usr/share/man/man1/tuflash.1.gz usr/share/man/man1/tusim.1.gz; do
  gzip -t "$root/$f" || { echo "$f is missing or not gzipped"; exit 1; }
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/tuflash/copyright" || { echo "no copyright file"; exit 1; }
[ -f "$root/usr/share/doc/tuflash/examples/DEMO.DAT" ] || { echo "no examples"; exit 1; }
# The package names what it runs on.
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "the package depends on nothing"; exit 1; }
# libsqlite3 and libpq, loaded only for a record store, are recommended, not needed: the
# programs need libc alone (libm only where a build without optimisation calls into it).
if dpkg-deb -f "$deb" Depends | grep -q -e libpq -e libsqlite3; then
  echo "the package depends on $(dpkg-deb -f "$deb" Depends)"; exit 1
fi
for lib in libsqlite3-0 libpq5; do
  dpkg-deb -f "$deb" Recommends | grep -qw -- "$lib" ||
    { echo "the package does not recommend $lib"; exit 1; }
done
for f in usr/bin/tuflash usr/bin/tusim; do
  needed=$(readelf -d "$root/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -v -x -e 'libc\.so\.6' -e 'libm\.so\.6' -e 'ld-linux.*\.so\.[0-9]' || true)
  [ -z "$needed" ] || { echo "$f needs $(echo $needed) besides libc and libm"; exit 1; }
done

# The programs and their manual pages, from the unpacked root.
[ "$("$root/usr/bin/tuflash" --version)" = "tuflash $version" ]
"$root/usr/bin/tusim" --help | grep -q '^usage: tusim'
[ "$("$root/usr/bin/tusim" --version)" = "tusim $version" ]
command -v man >/dev/null || { echo "man is missing (man-db, installed by scripts/setup.sh)"; exit 1; }
for page in tuflash tusim; do
  text=$(MANWIDTH=80 man -l -P cat "$root/usr/share/man/man1/$page.1.gz" 2>&1)
  grep -q "^NAME" <<<"$text" && grep -q "$page" <<<"$text" ||
    { echo "man -l does not read the page of $page:"; echo "$text" | head -n 5; exit 1; }
done
echo "ok: $deb"
