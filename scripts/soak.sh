#!/usr/bin/env bash
# Runs the chaos of test_bus_chaos (bus processes publishing sequence
# numbers while some are killed and restarted) for MINUTES minutes, prints
# the totals (messages checked, kills, lost, duplicated, reordered, stray)
# and exits non-zero on any loss, duplication, reordering or other failure.
# Usage: scripts/soak.sh MINUTES [BUILD_DIR]   (default build/plain; built
# first, e.g. build/asan or build/tsan for a sanitizer run)
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:?usage: scripts/soak.sh MINUTES [BUILD_DIR]}
dir=${2:-build/plain}
if ! [[ $minutes =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ]; then
  echo "MINUTES must be a whole number of minutes, 1 or more" >&2
  exit 2
fi
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j 6 --target test_bus_chaos chaos_node >/dev/null
test=$(find "$dir" -name test_bus_chaos -type f -perm -u+x | head -n 1)
if [ -z "$test" ]; then
  echo "test_bus_chaos not found under $dir" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "soak: $minutes minute(s) of chaos with $test"
status=0
ZARN_CHAOS_SECONDS=$((minutes * 60)) "$test" >"$log" 2>&1 || status=$?
totals=$(grep '^chaos: ' "$log" || true)
if [ -n "$totals" ]; then
  echo "$totals"
else
  echo "chaos: no totals (the run stopped early)"
fi
if [ $status -ne 0 ]; then
  # What failed: the test's failure lines and the lifetimes that broke.
  grep -E 'Failure|LIFE|BEHIND|STRAY|did not|round [0-9]+|ERROR|WARNING' "$log" | head -n 60 || true
  echo "soak: FAILED (exit $status)"
  exit 1
fi
echo "soak: passed"
