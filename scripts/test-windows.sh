#!/usr/bin/env bash
# Builds Zarn and vantro for Windows with mingw-w64 and tests them under
# Wine, everything inside build/test-windows. This script only prepares:
# the toolchain (mingw-w64, Wine, Xvfb; installed when missing, as root),
# GoogleTest built for Windows, the Linux side of the end-to-end tests
# (tests/windows/host), the Windows build, a Wine prefix and a private X
# display; then it runs ctest in the Windows build: every portable test
# program, and the end-to-end steps labelled windows-e2e (export table,
# interoperation, the C program, the zarn tool, Notepad, the help box).
#
# Usage: scripts/test-windows.sh [--fresh-prefix] [CTEST ARGUMENTS...]
#   --fresh-prefix  start from a new Wine prefix (a cold run)
#   e.g. scripts/test-windows.sh -R test_e2e_notepad   (one step alone)
#        scripts/test-windows.sh -L windows-e2e        (the steps only)
# Exits with ctest's status.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/deps.sh
source scripts/lib/xvfb.sh
ZARN_PACKAGES+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb)
zarn_install_deps

fresh=0
if [ "${1:-}" = --fresh-prefix ]; then
  fresh=1
  shift
fi

B=$ROOT/build/test-windows
LOGS=$B/logs
mkdir -p "$B" "$LOGS"
# CMAKE_BUILD_PARALLEL_LEVEL caps the builds and the test runs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# Debian keeps the Wine loader outside PATH.
WINE=$(dpkg -L wine64 2>/dev/null | grep -m1 -E '/wine64$' || true)
WINESERVER=$(dirname "${WINE:-/usr/lib/wine/wine64}")/wineserver
if [ -z "$WINE" ] || [ ! -x "$WINE" ]; then
  echo "wine64 loader not found (dpkg -L wine64)" >&2
  exit 1
fi

echo "=== GoogleTest for Windows ($B/gtest)"
if [ ! -f "$B/gtest/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$B/gtest-build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$B/gtest" >"$LOGS/gtest.log" 2>&1
  cmake --build "$B/gtest-build" -j "$jobs" >>"$LOGS/gtest.log" 2>&1
  cmake --install "$B/gtest-build" >>"$LOGS/gtest.log" 2>&1
fi

echo "=== Linux side ($B/linux)"
cmake -S tests/windows/host -B "$B/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$LOGS/configure-linux.log"
cmake --build "$B/linux" -j "$jobs" --target zarn_cli interop_peer wire_recorder

echo "=== Windows build ($B/win)"
cmake -S . -B "$B/win" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
  -DZARN_WIN_PREFIX_PATH="$B/gtest" -DZARN_WINE="$WINE" -DZARN_HOST_BUILD="$B/linux" \
  >"$LOGS/configure-win.log"
cmake --build "$B/win" -j "$jobs"

echo "=== Wine prefix and X server"
export WINEPREFIX=$B/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ "$fresh" = 1 ]; then
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  env -u DISPLAY "$WINE" wineboot -i >"$LOGS/wineboot.log" 2>&1
  env -u DISPLAY "$WINESERVER" -w
fi
zarn_start_xvfb "$LOGS/xvfb.log"
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true  # this prefix's processes only
  kill "$ZARN_XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
# One server for the whole run; Wine's own services start here, with their
# output away from ctest's pipes, not inside the first test. The server's
# own output goes to a log, read at the end: a crashed server leaves its
# programs hanging (or ending as if they had passed), so a crash fails the
# run whatever ctest says.
"$WINESERVER" -p 2>"$LOGS/wineserver.log"
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1

echo "=== Windows tests under Wine"
# The test programs first, at most four at once, then the end-to-end steps
# one by one. Four, not one per core: the stress tests of the bus need their
# share of the processor under Wine (at eight at once on this shared
# machine the churn of test_bus_core_stress missed its bound).
wine_jobs=$((jobs < 4 ? jobs : 4))
status=0
ctest --test-dir "$B/win" -j "$wine_jobs" -LE 'install|windows-e2e' --output-on-failure "$@" ||
  status=$?
ctest --test-dir "$B/win" -L windows-e2e -LE install --output-on-failure "$@" || status=$?
if grep -q crashed "$LOGS/wineserver.log"; then
  echo "=== the wineserver crashed during the run ($LOGS/wineserver.log)" >&2
  status=1
fi
if [ $status = 0 ]; then
  echo "=== Windows tests passed"
else
  echo "=== Windows tests FAILED"
fi
exit $status
