#!/usr/bin/env bash
# Builds everything and runs every test: the unit, end-to-end and system suites (ctest
# labels unit, e2e, system), clang-tidy over src/ (when it is there), the same suites under
# AddressSanitizer+UBSan and under ThreadSanitizer, a short run of each fuzzer (when clang
# is there), and the Windows build with its tests under wine (scripts/windows.sh). Ends
# with the line "N passed, N failed" over all of them.
#
# --quick: only the unit tier, built in build/ (the unit test programs alone) and run.
set -uo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
[ "$quick" = 1 ] || TUFLASH_WANT_CLANG=1
. scripts/setup.sh
. scripts/ctest_counts.sh

passed=0
failed=0
problems=()

summarise() {  # the problems, then the line that CI reads; fails when anything failed
  echo
  for p in "${problems[@]}"; do echo "FAILED: $p"; done
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

if [ "$quick" = 1 ]; then
  echo "=== unit tests"
  if cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >/dev/null && cmake --build build -j"$JOBS" --target unit_tests; then
    run_ctest "unit tests" build -L unit
  else
    failed=$((failed + 1))
    problems+=("unit tests: build failed")
  fi
  summarise
  exit
fi

suite() {  # suite NAME BUILD_DIR [cmake options...]
  local name=$1 dir=$2
  shift 2
  echo "=== $name"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
    ! cmake --build "$dir" -j"$JOBS"; then
    failed=$((failed + 1))
    problems+=("$name: build failed")
    return
  fi
  run_ctest "$name" "$dir"
}

suite "tests" build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

if command -v clang-tidy >/dev/null 2>&1 && [ -f build/compile_commands.json ]; then
  echo "=== clang-tidy"
  # Every source of src/ that this build compiles against .clang-tidy (the Windows files are
  # not in it); one warning fails the stage.
  find src -name '*.cpp' ! -name '*_win32*.cpp' ! -path 'src/win32/*' -print0 | sort -z |
    xargs -0 -P"$JOBS" -n1 clang-tidy -p build --quiet 2>/dev/null >build/clang-tidy.log
  if grep -E "(warning|error):" build/clang-tidy.log; then
    failed=$((failed + 1))
    problems+=("clang-tidy (build/clang-tidy.log)")
  else
    passed=$((passed + 1))
  fi
fi

echo "=== layers"
# Every include points downwards, and the shipped programs hold no test code.
if bash scripts/check_layers.sh &&
  ! nm -C build/tuflash build/tusim | grep -E 'VirtualHost|SimPeer|ScriptedPeer|ScratchDir'; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  problems+=("layers")
fi
suite "tests under address+undefined sanitizers" build-asan -DTUFLASH_SANITIZE=address,undefined
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  suite "tests under thread sanitizer" build-tsan -DTUFLASH_SANITIZE=thread

if [ -f fuzz/run.sh ]; then
  echo "=== fuzzers (short run)"
  if bash fuzz/run.sh "${TUFLASH_FUZZ_SECONDS:-20}"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    problems+=("fuzzers")
  fi
fi

# The Windows build: tuflash.exe and the unit tests cross-built, run under wine with the
# end-to-end tests of tests/wine/ (about 2 minutes here from a clean clone, prefix included).
echo "=== Windows build and tests under wine"
mkdir -p build-wine
bash scripts/windows.sh 2>&1 | tee build-wine/windows.log
if [[ $(tail -n 1 build-wine/windows.log) =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
  passed=$((passed + BASH_REMATCH[1]))
  failed=$((failed + BASH_REMATCH[2]))
  [ "${BASH_REMATCH[2]}" = 0 ] || problems+=("Windows: ${BASH_REMATCH[2]} failed")
else
  failed=$((failed + 1))
  problems+=("Windows: scripts/windows.sh did not finish")
fi

summarise
