#!/usr/bin/env bash
# The Windows build and its tests, on Linux: cross-builds tuflash.exe and the unit tests
# with mingw-w64 (build-win/), sets up a wine prefix whose COM1 to COM16 are links that
# the tests point at pseudo-terminals (build-wine/), runs the unit tests as Windows
# programs under wine and the end-to-end tests of tests/wine/ (tuflash.exe under wine on
# one pseudo-terminal, tusim on the Linux end of its COM port), and makes the zip with
# CPack (build-win/tuflash-VERSION-win64.zip). Ends with the line "N passed, N failed".
#
#   --quick   the end-to-end tests only, on a build that is there already (for a change
#             to the tests themselves)
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
. scripts/setup_windows.sh
. scripts/ctest_counts.sh

root=$PWD
win_dir=$root/build-win
wine_dir=$root/build-wine
export WINEPREFIX=${TUFLASH_WINEPREFIX:-$wine_dir/prefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or HTML support
unset DISPLAY
com_dir=$wine_dir/com

passed=0
failed=0
problems=()

# The prefix, once: made without any program of ours running, then COM1 to COM16 mapped to
# links in $com_dir before anything opens a port (left alone, wine makes COM1 the
# machine's /dev/ttyS0, the system console here). Wine rewrites its dosdevices links from
# these registry values whenever it starts; the tests then point the links themselves.
setup_prefix() {
  mkdir -p "$com_dir"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "making the wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
  fi
  if [ "$(cat "$WINEPREFIX/.tuflash-com-dir" 2>/dev/null)" != "$com_dir" ]; then
    local reg=$wine_dir/ports.reg
    {
      printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
      for n in $(seq 1 16); do printf '"COM%d"="%s"\r\n' "$n" "$com_dir/com$n"; done
    } >"$reg"
    wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
    wineserver -w
    echo "$com_dir" >"$WINEPREFIX/.tuflash-com-dir"
  fi
  wine cmd /c exit >/dev/null 2>&1  # starts wine, which lays the links anew
  local link
  link=$(readlink "$WINEPREFIX/dosdevices/com1")
  if [ "$link" != "$com_dir/com1" ]; then
    echo "wine's COM1 is '$link', not $com_dir/com1"
    return 1
  fi
  # One wineserver for every test, in the foreground of a background job of this script:
  # not the leader of a session, so that no pseudo-terminal it opens for a COM port becomes
  # its terminal, whose hang-up (tusim ending) would make it dump all its objects to its
  # standard error, and its standard error a log file, not a test's terminal, where that dump
  # stops it, with every wine program, once nobody reads. (One left running by an earlier run
  # that was stopped goes first.)
  wineserver -k >/dev/null 2>&1
  wineserver -w
  wineserver -f -p </dev/null >>"$wine_dir/wineserver.log" 2>&1 &
  # Up, and wine's own background programs (services, devices) started here with no
  # outputs, before the first test: started by a test program they would hold its outputs,
  # a ctest's pipe, which then never ends.
  local i=0
  until wineserver -k0 2>/dev/null || [ $i -ge 200 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  wine cmd /c exit </dev/null >/dev/null 2>&1
}

step() {  # step NAME COMMAND...: one more passed or failed
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    problems+=("$name")
  fi
}

package() {
  (cd "$win_dir" && cpack -G ZIP >/dev/null) || return 1
  local zip
  zip=$(ls "$win_dir"/tuflash-*-win64.zip) || return 1
  python3 - "$zip" <<'EOF'
import sys, zipfile
names = [n.split("/", 1)[-1] for n in zipfile.ZipFile(sys.argv[1]).namelist()]
want = ["tuflash.exe", "README.txt", "WINDOWS.txt", "examples/DEMO.DAT", "examples/DEMO.HEX"]
missing = [n for n in want if n not in names]
print(sys.argv[1] + ": " + " ".join(names))
sys.exit(1 if missing else 0)
EOF
}

build() {  # build NAME DIR TARGET [cmake options...]
  local name=$1 dir=$2 target=$3
  shift 3
  echo "=== build: $name"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null ||
    ! cmake --build "$dir" -j"$JOBS" --target "$target"; then
    failed=$((failed + 1))
    problems+=("$name: build failed")
    return 1
  fi
}

quick=0
[ "${1:-}" = "--quick" ] && quick=1

if ! setup_prefix; then
  failed=$((failed + 1))
  problems+=("wine prefix")
else
  built=1
  if [ "$quick" = 1 ]; then
    if [ ! -f "$win_dir/tuflash.exe" ]; then
      built=0
      failed=$((failed + 1))
      problems+=("--quick: no $win_dir/tuflash.exe to test")
    fi
  elif build "Windows programs and unit tests" "$win_dir" all \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"; then
    echo "=== unit tests under wine"
    # A wine program here now and then ends as it starts, with no output and a failure
    # (about one run in three of these 388, a different test each time), or hangs at its
    # exit until its time-out: such a test gets one more run. A test that fails twice
    # fails, and every one of them also runs natively, with and without the sanitizers.
    run_ctest "unit tests under wine" "$win_dir" --repeat until-pass:2
    step "zip" package
  else
    built=0
  fi
  # Only the Linux test program and tusim: the rest of a native build is scripts/test.sh's.
  if [ "$built" = 0 ]; then
    echo "=== no tuflash.exe: no end-to-end tests under wine"
  elif build "end-to-end tests under wine" "$wine_dir" wine_e2e_tests \
    -DTUFLASH_WINDOWS_EXE="$win_dir/tuflash.exe" -DTUFLASH_WINE_PREFIX="$WINEPREFIX" \
    -DTUFLASH_WINE_COM_DIR="$com_dir"; then
    echo "=== end-to-end tests under wine"
    # The same now and then here: a tuflash.exe that does not come up, or does not end, in
    # time (about one run in ten of these 39, a different test each time), so a failed
    # test gets one more run, as above.
    run_ctest "end-to-end tests under wine" "$wine_dir" -L wine --repeat until-pass:2
  fi
fi
wineserver -k >/dev/null 2>&1

echo
for p in "${problems[@]}"; do echo "FAILED: $p"; done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
