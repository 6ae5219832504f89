# Sourced by the Windows end-to-end steps (tests/windows/e2e.cmake runs
# them through ctest, in the environment scripts/test-windows.sh prepares:
# WINEPREFIX, DISPLAY and one running wineserver).
#   ZARN_WINE       the Wine loader
#   ZARN_WIN_BIN    the Windows build's bin/ (zarn.dll and the programs)
#   ZARN_HOST       the Linux build of tests/windows/host
#   ZARN_SOURCE     the source tree
# Each step works in a fresh folder, $WORK, and fails with a message.
set -euo pipefail
: "${ZARN_WINE:?}" "${ZARN_WIN_BIN:?}" "${ZARN_HOST:?}" "${ZARN_SOURCE:?}"
source "$ZARN_SOURCE/scripts/lib/ports.sh"
WINE=$ZARN_WINE
BIN=$ZARN_WIN_BIN
ZARN_TOOL=$ZARN_HOST/zarn/tools/zarn
WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-e2e.XXXXXX")
export WINEDEBUG=${WINEDEBUG:--all}

status=0
fail() {
  echo "FAILED: $*"
  status=1
}

# Processes a step started, by id: stopped on the way out.
started=()
e2e_cleanup() {
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ "$status" = 0 ]; then rm -rf "$WORK"; else echo "(files kept in $WORK)"; fi
}
trap e2e_cleanup EXIT

# Every process a step starts in the background runs under `timeout`, so
# that its wait is bounded: wait_exit PID gives its exit code (124 when
# timeout had to end it).
wait_exit() {
  local rc=0
  wait "$1" || rc=$?
  return $rc
}

# unix_text FILE: a Windows program's CR LF line ends as LF, in place.
unix_text() { tr -d '\r' <"$1" >"$1.txt" && mv "$1.txt" "$1"; }

# e2e_end: the step's verdict as its exit code.
e2e_end() {
  if [ "$status" = 0 ]; then echo "passed"; fi
  exit "$status"
}
