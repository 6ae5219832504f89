#!/usr/bin/env bash
# Builds Zarn and runs the whole test suite three times: plain, with
# AddressSanitizer and UBSan, and with ThreadSanitizer, each in its own
# build folder; then builds it for Windows with mingw-w64 and tests it under
# Wine (scripts/test-windows.sh). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarn_install_deps

# CMAKE_BUILD_PARALLEL_LEVEL caps the builds and the test runs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
status=0
for variant in plain asan tsan; do
  case $variant in
    plain) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
  esac
  dir="build/test-$variant"
  echo "=== $variant build ($dir)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE="$sanitize" \
    -DZARN_BUILD_BENCH=$([ $variant = plain ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure; then
    echo "=== $variant tests FAILED"
    status=1
  fi
done
echo "=== windows build and tests under Wine"
if ! bash scripts/test-windows.sh; then
  echo "=== windows tests FAILED"
  status=1
fi
exit $status
