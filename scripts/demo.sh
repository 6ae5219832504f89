#!/usr/bin/env bash
# The road of one message: a target window of a known class, vantro, and a
# publisher on a bus domain of their own. `zarn send` publishes
#   vantro appli=ZarnDemo string=-h -i /r
# vantro types h, i and Return into the window of class ZarnDemo, and the
# window prints what it received. Everything started here is stopped on
# the way out.
# Usage: scripts/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: scripts/demo.sh BUILD_DIR}
source "$(dirname "$0")/lib/xvfb.sh"
source "$(dirname "$0")/lib/ports.sh"

zarn=$build/tools/zarn
vantro=$build/client/vantro
target=$build/tools/zarn_demo_target
for program in "$zarn" "$vantro" "$target"; do
  [ -x "$program" ] || { echo "demo: $program was not built" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# An X display: the one given, if it answers; else a private virtual one.
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "demo: using the X display $DISPLAY"
else
  zarn_start_xvfb "$work/xvfb.log" 800x600x24 || { echo "demo: could not start Xvfb" >&2; exit 1; }
  pids+=($ZARN_XVFB_PID)
  echo "demo: started a virtual X display $DISPLAY (Xvfb)"
fi

# A bus domain of the demo's own: broadcast on loopback, a free UDP port.
domain=$(zarn_test_domain) || { echo "demo: no free UDP port" >&2; exit 1; }
echo "demo: bus domain $domain"

# The target window; it ends by itself after one line.
"$target" --class ZarnDemo --lines 1 >"$work/typed.txt" 2>"$work/target.log" &
target_pid=$!
pids+=($target_pid)
wait_for 10 grep -qx ready "$work/target.log" || { echo "demo: the target window did not open" >&2; exit 1; }
echo "demo: target window of class ZarnDemo is open"

# vantro; its own window appears once it has joined the bus and bound its
# pattern.
"$vantro" -b "$domain" >"$work/vantro.log" 2>&1 &
pids+=($!)
wait_for 10 xwininfo -name Vantro || { echo "demo: vantro did not start" >&2; cat "$work/vantro.log" >&2; exit 1; }
echo "demo: vantro has joined the bus"

message="vantro appli=ZarnDemo string=-h -i /r"
echo "demo: zarn send '$message'"
"$zarn" send -b "$domain" --peers 1 --timeout 10 "$message"

# The target ends after the Return that closes its line.
deadline=$((SECONDS + 10))
while kill -0 "$target_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
echo "demo: the target window received:"
cat -A "$work/typed.txt" | sed 's/^/    /'
if [ "$(cat "$work/typed.txt")" = hi ] && [ "$(tail -c 1 "$work/typed.txt" | od -An -c | tr -d ' ')" = '\n' ]; then
  echo "demo: OK: \"hi\" and a newline were typed into the window"
else
  echo "demo: FAILED: expected \"hi\" and a newline" >&2
  exit 1
fi
