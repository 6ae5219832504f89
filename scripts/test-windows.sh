#!/usr/bin/env bash
# Builds Zarn and vantro for Windows with mingw-w64 and tests them under
# Wine, everything inside build/test-windows:
#   1. the library's test suite built for Windows, run by ctest through Wine
#      (tests that need Linux facilities are left out of that build);
#   2. interoperation: a Windows bus under Wine and a Linux bus on one
#      loopback domain find each other and exchange messages both ways,
#      while a recorder checks that both put the same bytes on the wire;
#   3. end to end: vantro.exe and Wine's Notepad under Wine, `zarn send` on
#      Linux publishing vantro appli=Notepad string=-h -i /r; Notepad's Edit
#      control must then read "hi" and a line break.
# Installs mingw-w64, Wine and Xvfb when missing (as root). Exits non-zero
# on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
source scripts/deps.sh
ZARN_PACKAGES+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb)
zarn_install_deps

B=$ROOT/build/test-windows
LOGS=$B/logs
mkdir -p "$B" "$LOGS"
# CMAKE_BUILD_PARALLEL_LEVEL caps the builds and the test runs.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}
status=0
fail() {
  echo "=== FAILED: $*"
  status=1
}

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

echo "=== Windows build ($B/win)"
cmake -S . -B "$B/win" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw64.cmake" \
  -DZARN_WIN_PREFIX_PATH="$B/gtest" -DZARN_WINE="$WINE" >"$LOGS/configure-win.log"
# The deliverables, the test helpers and every test ctest knows of (the zarn
# tool and other Linux-only programs are not part of the Windows build).
mapfile -t tests < <(ctest --test-dir "$B/win" -N -LE install | sed -n 's/.*Test *#[0-9]*: *//p')
cmake --build "$B/win" -j "$jobs" --target zarn vantro win_probe interop_peer capi_program \
  "${tests[@]}"
BIN=$B/win/bin

echo "=== zarn.dll's export table"
exports=$(x86_64-w64-mingw32-objdump -p "$BIN/zarn.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^.*\] //p')
demangled=$(echo "$exports" | x86_64-w64-mingw32-c++filt)
for f in ZarnInit ZarnStart ZarnStop ZarnClasses ZarnBindMsg ZarnUnbindMsg ZarnSendMsg \
  ZarnSendError ZarnSendDieMsg ZarnGetApplicationName ZarnGetApplicationHost \
  ZarnGetApplicationList ZarnGetApplication ZarnGetApplicationMessages ZarnBindDirectMsg \
  ZarnSendDirectMsg ZarnGetVersion; do
  echo "$exports" | grep -qx "$f" || fail "zarn.dll does not export $f"
done
for c in Zarn ZarnApplication ZarnWatcher CThreadedSocket CBufferedSocket ZarnApplicationCallback \
  ZarnMessageCallback ZarnDirectMessageCallback ZarnDieCallback; do
  echo "$demangled" | grep -qx "vtable for $c" || fail "zarn.dll does not export the class $c"
done
for c in Zarn ZarnApplication ZarnWatcher CThreadedSocket CBufferedSocket; do
  echo "$demangled" | grep -q "^$c::$c(" || fail "zarn.dll does not export $c's constructor"
done
# One function under two names each.
address_of() { x86_64-w64-mingw32-nm "$BIN/zarn.dll" | awk -v n="$1" '$3 == n {print $1}'; }
for pair in "ZarnGetApplication ZarnGetApplicationMessages" "ZarnBindDirectMsg ZarnSendDirectMsg"; do
  set -- $pair
  [ -n "$(address_of "$1")" ] && [ "$(address_of "$1")" = "$(address_of "$2")" ] ||
    fail "$1 and $2 are not one function"
done
echo "$(echo "$exports" | wc -l) names exported"

echo "=== Linux side ($B/linux)"
cmake -S tests/windows/host -B "$B/linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$LOGS/configure-linux.log"
cmake --build "$B/linux" -j "$jobs" --target zarn_cli interop_peer wire_recorder
ZARN_TOOL=$B/linux/zarn/tools/zarn

echo "=== Wine prefix and X server"
export WINEPREFIX=$B/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  env -u DISPLAY "$WINE" wineboot -i >"$LOGS/wineboot.log" 2>&1
  env -u DISPLAY "$WINESERVER" -w
fi
display=""
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display=$n
    break
  fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$LOGS/xvfb.log" 2>&1 &
xvfb_pid=$!
started=()  # Wine processes this script started, by id
cleanup() {
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  "$WINESERVER" -k 2>/dev/null || true  # this prefix's processes only
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
export DISPLAY=:$display
# One server for the whole run; Wine's own services start here, with their
# output away from ctest's pipes, not inside the first test.
"$WINESERVER" -p
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1

echo "=== Windows test suite under Wine"
if ! ctest --test-dir "$B/win" -j "$jobs" -LE install --output-on-failure; then
  fail "Windows test suite"
fi

# A UDP port nobody listens on, for a bus domain of the test's own.
free_udp_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 40000))
    if [ -z "$(ss -Hlun "sport = :$p" 2>/dev/null)" ]; then
      echo "$p"
      return
    fi
  done
  return 1
}

# Waits at most $2 seconds for process $1 to end; its exit code, or 124.
wait_bounded() {
  local pid=$1 limit=$(($2 * 10))
  for _ in $(seq "$limit"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  local rc=0
  wait "$pid" || rc=$?
  return $rc
}

echo "=== Interoperation: a Windows bus and a Linux bus"
I=$B/interop
rm -rf "$I" && mkdir -p "$I"
"$B/linux/wire_recorder" "$I" 2 60 >"$I/recorder.out" 2>&1 &
recorder=$!
for _ in $(seq 50); do
  grep -q '^port ' "$I/recorder.out" 2>/dev/null && break
  sleep 0.1
done
domain=127.255.255.255:$(sed -n 's/^port //p' "$I/recorder.out")
echo "domain $domain"
# Each waits for two peers (the other bus and the recorder) before it
# publishes, then for the other's message.
"$B/linux/interop_peer" "$domain" 2 40 >"$I/linux.out" 2>&1 &
linux_peer=$!
"$WINE" "$BIN/interop_peer.exe" "$domain" 2 40 >"$I/windows.out" 2>&1 &
windows_peer=$!
started+=("$windows_peer")
linux_rc=0 windows_rc=0 recorder_rc=0
wait_bounded "$linux_peer" 60 || linux_rc=$?
wait_bounded "$windows_peer" 60 || windows_rc=$?
wait_bounded "$recorder" 60 || recorder_rc=$?
# Windows programs end their lines with CR LF.
tr -d '\r' <"$I/windows.out" >"$I/windows.txt" && mv "$I/windows.txt" "$I/windows.out"
for side in linux windows; do
  echo "--- $side bus:"
  cat "$I/$side.out"
done
expected_got="got 2:hello|Interop"
[ "$linux_rc" = 0 ] && grep -qxF "$expected_got" "$I/linux.out" ||
  fail "the Linux bus did not get the Windows bus's message (exit $linux_rc)"
[ "$windows_rc" = 0 ] && grep -qxF "$expected_got" "$I/windows.out" ||
  fail "the Windows bus did not get the Linux bus's message (exit $windows_rc)"
if [ "$recorder_rc" != 0 ] || [ ! -f "$I/bus-1.txt" ] || [ ! -f "$I/bus-2.txt" ]; then
  cat "$I/recorder.out"
  fail "the recorder did not get both buses' bytes (exit $recorder_rc)"
elif ! diff -u "$I/bus-1.txt" "$I/bus-2.txt"; then
  fail "the two buses put different bytes on the wire"
elif ! grep -v '^#' "$ROOT/tests/windows/interop_wire.txt" | diff -u - "$I/bus-1.txt"; then
  fail "the buses' bytes are not the protocol's"
else
  echo "both buses sent the same bytes:"
  cat "$I/bus-1.txt"
fi

echo "=== A C program of the exported functions, against zarn on Linux"
C=$B/capi
rm -rf "$C" && mkdir -p "$C"
domain=127.255.255.255:$(free_udp_port)
echo "domain $domain"
# zarn listen ends at the end of its input: it reads a pipe this script
# holds open until the C program is done.
mkfifo "$C/hold"
exec 7<>"$C/hold"
"$ZARN_TOOL" listen -b "$domain" -n checker '^creply (.*)$' <"$C/hold" >"$C/listen.out" 2>"$C/listen.err" &
listener=$!
# +debugstr shows the debugger output channel: the library's load and
# unload lines come from its entry point.
WINEDEBUG=+debugstr "$WINE" "$BIN/capi_program.exe" "$domain" 40 >"$C/program.out" 2>"$C/program.err" &
program=$!
started+=("$program")
"$ZARN_TOOL" send -b "$domain" --peers 2 --timeout 30 "cprog a b" >"$C/send1.out" 2>&1 ||
  fail "zarn send did not reach the C program and the listener"
for _ in $(seq 100); do
  grep -q 'creply' "$C/listen.out" && break
  sleep 0.1
done
"$ZARN_TOOL" send -b "$domain" --peers 2 --timeout 30 "cprog quit now" >"$C/send2.out" 2>&1 ||
  fail "zarn send did not reach the C program for quitting"
program_rc=0
wait_bounded "$program" 30 || program_rc=$?
exec 7>&-
wait_bounded "$listener" 10 || true
tr -d '\r' <"$C/program.out" >"$C/program.txt"
cat "$C/program.txt" "$C/listen.out"
[ "$program_rc" = 0 ] || fail "the C program ended with $program_rc"
grep -qx 'list Not yiet implemented, application null' "$C/program.txt" || fail "C program's constant answers"
grep -q '^got cprog 2:a|b from zarn-send at .* on the main thread$' "$C/program.txt" ||
  fail "the C program's callback (captures, peer name, thread)"
grep -qx 'replies 1' "$C/program.txt" || fail "the C program's reply count"
grep -qxF "$(printf 'CProgram\t0\ta%%')" "$C/listen.out" || fail "the C program's reply on Linux"
for line in 'ZARN.DLL Initializing!' 'ZARN.DLL Terminating!'; do
  grep -qF "OutputDebugStringA \"$line\\n\"" "$C/program.err" || fail "no '$line' on the debugger channel"
done

echo "=== End to end: vantro.exe types into Wine's Notepad"
E=$B/e2e
rm -rf "$E" && mkdir -p "$E"
# One attempt: a fresh Notepad and vantro.exe, one message, the Edit text
# read back. Returns 3 when the text is a strict beginning of "hi\r\n" (keys
# that Wine's input queue lost on a loaded machine), 1 on any other failure.
e2e_attempt() {
  local n=$1
  "$WINE" notepad >"$E/notepad-$n.log" 2>&1 &
  notepad=$!
  started+=("$notepad")
  if ! "$WINE" "$BIN/win_probe.exe" wait-window Notepad 30000 >"$E/probe-notepad-$n.out"; then
    fail "Notepad's window did not appear"
    return 1
  fi
  domain=127.255.255.255:$(free_udp_port)
  echo "domain $domain"
  "$WINE" "$BIN/vantro.exe" -b "$domain" >"$E/vantro-$n.log" 2>&1 &
  vantro=$!
  started+=("$vantro")
  send_rc=0
  "$ZARN_TOOL" send -b "$domain" --peers 1 --timeout 30 \
    "vantro appli=Notepad string=-h -i /r" >"$E/send-$n.out" 2>&1 || send_rc=$?
  cat "$E/send-$n.out"
  if [ "$send_rc" != 0 ]; then
    fail "zarn send reached no vantro (exit $send_rc)"
    return 1
  fi
  text_rc=0
  text=$("$WINE" "$BIN/win_probe.exe" wait-edit-text Notepad 'hi\r\n' 15000) || text_rc=$?
  text=${text%$'\r'}
  echo "Notepad's text: $text"
  local result=0
  if [ "$text_rc" != 0 ]; then
    case "$text" in
      "" | h | hi | 'hi\r') result=3 ;;
      *) fail "Notepad reads '$text', not 'hi\r\n'"; result=1 ;;
    esac
  fi
  "$WINE" "$BIN/win_probe.exe" press-exit 10000 >"$E/probe-exit-$n.out" || fail "no Exit button"
  vantro_rc=0
  wait_bounded "$vantro" 30 || vantro_rc=$?
  [ "$vantro_rc" = 0 ] || fail "vantro.exe ended with $vantro_rc after Exit"
  kill "$notepad" 2>/dev/null || true
  wait_bounded "$notepad" 10 || true
  return $result
}
e2e_rc=0
e2e_attempt 1 || e2e_rc=$?
if [ "$e2e_rc" = 3 ]; then
  # Seen once on a machine running two full test runs at once: the Return
  # never reached Notepad. Said aloud, and tried once more from scratch.
  echo "=== Notepad got only part of the keys; one more attempt"
  e2e_rc=0
  e2e_attempt 2 || e2e_rc=$?
  [ "$e2e_rc" = 3 ] && fail "Notepad reads '$text', not 'hi\r\n' (twice)"
fi

echo "=== vantro.exe -h shows its help box and ends with 0"
"$WINE" "$BIN/vantro.exe" -h >"$E/help.log" 2>&1 &
help=$!
started+=("$help")
box=$("$WINE" "$BIN/win_probe.exe" help-box "Vantro 1.1 Help" 20000) || true
box=${box%$'\r'}
expected_box='Parameters\n\t -r : [r]egexp "regular expression"\n\t -b : [b]us address ip_adress:port\n\t -h : [h]elp'
echo "help box: $box"
[ "$box" = "$expected_box" ] || fail "help box text"
help_rc=0
wait_bounded "$help" 20 || help_rc=$?
[ "$help_rc" = 0 ] || fail "vantro.exe -h ended with $help_rc"

if [ $status = 0 ]; then
  echo "=== Windows tests passed"
else
  echo "=== Windows tests FAILED"
fi
exit $status
