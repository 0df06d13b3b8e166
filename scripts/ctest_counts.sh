# Sourced by scripts/test.sh and scripts/windows.sh: runs the ctest suite of one build
# folder and adds its counts to `passed` and `failed` (and a line to `problems`).
run_ctest() {  # run_ctest NAME BUILD_DIR [ctest options...]
  local name=$1 dir=$2
  shift 2
  local log="$dir/ctest.log"
  (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 600 "$@") 2>&1 | tee "$log"
  local total bad
  total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  bad=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | tail -n 1)
  if [ -z "$total" ]; then
    failed=$((failed + 1))
    problems+=("$name: ctest did not finish")
    return
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" = 0 ] || problems+=("$name: $bad failed")
}
