#!/bin/sh
# Image build time of tuflash against GNU objcopy on the same input: 1 Mbyte of
# pseudo-random data as Intel HEX (16 segments of extended segment address records and
# 16-byte data records, as objcopy writes them), turned into a 1-Mbyte image with 0xFF
# gaps by both, median of RUNS runs each (default 7). Prints both medians and their ratio;
# below 1 means tuflash was faster. Checks that both images are identical.
#
#   bench/image_build.sh [RUNS]     (builds build-bench/ first, or BENCH_BUILD if set)
set -eu

runs=${1:-7}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-"$root/build-bench"}
command -v objcopy >/dev/null 2>&1 || { echo "skipped: objcopy not found"; exit 0; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTUFLASH_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target image_build_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1048576 /dev/urandom >"$work/data.bin"
objcopy -I binary -O ihex "$work/data.bin" "$work/DATA.HEX"
grep -c '^:02000002' "$work/DATA.HEX" | sed 's/^/segment records: /'

now() { date +%s%N; }

# Median in milliseconds of the durations (ns) given one per line.
median_ms() {
  sort -n | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }'
}

: >"$work/t_tuflash"
: >"$work/t_objcopy"
i=0
while [ "$i" -lt "$runs" ]; do
  rm -f "$work/IMAGE.BIN" "$work/objcopy.bin"
  t0=$(now)
  "$build/image_build_bench" "$work" IMAGE.BIN DATA.HEX
  t1=$(now)
  objcopy -I ihex -O binary --gap-fill 0xff "$work/DATA.HEX" "$work/objcopy.bin"
  t2=$(now)
  echo $((t1 - t0)) >>"$work/t_tuflash"
  echo $((t2 - t1)) >>"$work/t_objcopy"
  i=$((i + 1))
done

cmp "$work/IMAGE.BIN" "$work/objcopy.bin" || { echo "images differ"; exit 1; }
t=$(median_ms <"$work/t_tuflash")
o=$(median_ms <"$work/t_objcopy")
echo "tuflash image build: $t ms (median of $runs)"
echo "objcopy ihex->binary: $o ms (median of $runs)"
awk -v t="$t" -v o="$o" 'BEGIN { printf "ratio tuflash/objcopy: %.2f\n", t / o }'
