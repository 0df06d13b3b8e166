#!/usr/bin/env bash
# Builds tuflash and runs it against the built-in simulated T/U on the example parameter
# file, with the progress line and the run report (examples/run.jsonl), as the README's run
# does. Try: 5 (make the Write-Data file, Enter for DEMO.BIN), 3 (write mode), 4 (write,
# Enter), then 7 or 6 (Full Check-Sum), 8 to end.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS" --target tuflash tusim
cd examples
exec ../build/tuflash --sim --progress --report run.jsonl DEMO.DAT
