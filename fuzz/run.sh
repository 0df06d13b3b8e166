#!/bin/sh
# Builds every fuzz/*_fuzz.cpp as a libFuzzer program (clang, address and undefined
# sanitizers) in build-fuzz/ and runs each for SECONDS (default 10) on a scratch copy of
# its seeds in fuzz/corpus/<name>/, where <name> is the file name without _fuzz.cpp.
# Exits non-zero when a fuzzer finds a crash; the input that did it is kept in
# build-fuzz/artifacts/. FUZZ_BUILD names another build directory, for runs side by side.
#
# A longer hunt, e.g. an hour on eight cores for the HEX reading, after one run of this:
#   mkdir -p build-fuzz/corpus-hex && build-fuzz/hex_fuzz -max_total_time=3600 -jobs=8 -workers=8 \
#       -artifact_prefix=build-fuzz/artifacts/hex- build-fuzz/corpus-hex fuzz/corpus/hex
set -eu

if ! command -v clang++ >/dev/null 2>&1; then
  echo "skipped: clang not found"
  exit 0
fi

seconds=${1:-10}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-"$root/build-fuzz"}

names=""
for f in "$root"/fuzz/*_fuzz.cpp; do
  [ -e "$f" ] || continue
  names="$names $(basename "$f" .cpp)"
done
if [ -z "$names" ]; then
  echo "no fuzz targets"
  exit 0
fi

# The libraries get the sanitizers and libFuzzer's coverage hooks; only the fuzz programs
# link libFuzzer itself (TUFLASH_FUZZ adds -fsanitize=fuzzer to them).
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTUFLASH_FUZZ=ON \
  -DTUFLASH_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
  >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $names

mkdir -p "$build/artifacts"
status=0
for name in $names; do
  short=${name%_fuzz}
  work=$(mktemp -d)
  if [ -d "$root/fuzz/corpus/$short" ]; then
    cp -R "$root/fuzz/corpus/$short/." "$work/"
  fi
  echo "== $name: ${seconds}s"
  if ! "$build/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$short-" "$work" 2>"$build/$name.log"; then
    tail -n 40 "$build/$name.log"
    echo "== $name: CRASH (log: $build/$name.log)"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    echo "== $name: ok"
  fi
  rm -rf "$work"
done
exit $status
