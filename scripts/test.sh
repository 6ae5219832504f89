#!/usr/bin/env bash
# Checks the formatting, then builds Zarn and runs its test suite in each
# variant asked for, each in its own build folder (build/test-VARIANT):
#   plain    the ordinary build, with the benchmarks
#   asan     AddressSanitizer and UBSan
#   tsan     ThreadSanitizer
#   windows  mingw-w64 build tested under Wine (scripts/test-windows.sh)
# Usage: test.sh [VARIANT...]   (default: plain asan tsan windows)
# A failed format check, configure, build or test run does not stop the
# variants after it; every failure is listed at the end and the exit
# status is non-zero when there was any.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(plain asan tsan windows)
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=("${all[@]}")
for v in "${variants[@]}"; do
  case $v in
    plain | asan | tsan | windows) ;;
    *)
      echo "test.sh: unknown variant '$v' (variants: ${all[*]})" >&2
      exit 2
      ;;
  esac
done

source scripts/deps.sh
zarn_install_deps

# CMAKE_BUILD_PARALLEL_LEVEL caps the builds and the test runs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
failures=()

echo "=== format check"
bash scripts/check-format.sh || failures+=("format check")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# run_variant VARIANT SANITIZER: configure, build and test one Linux variant;
# stops at the first stage that fails and names it.
run_variant() {
  local variant=$1 sanitize=$2 dir="build/test-$1"
  echo "=== $variant build ($dir)"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE="$sanitize" \
    -DZARN_BUILD_BENCH=$([ "$variant" = plain ] && echo ON || echo OFF) >/dev/null; then
    failures+=("$variant configure")
    return
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    failures+=("$variant build")
    return
  fi
  echo "=== $variant tests"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure || failures+=("$variant tests")
}

for variant in "${variants[@]}"; do
  case $variant in
    plain) run_variant plain "" ;;
    asan) run_variant asan address ;;
    tsan) run_variant tsan thread ;;
    windows)
      echo "=== windows build and tests under Wine"
      bash scripts/test-windows.sh || failures+=("windows")
      ;;
  esac
done

echo "=== ran: ${variants[*]}"
if [ ${#failures[@]} -gt 0 ]; then
  printf '=== FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "=== all passed"
