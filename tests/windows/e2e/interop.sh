#!/usr/bin/env bash
# A Windows bus under Wine and a Linux bus on one loopback domain find each
# other and exchange messages both ways, while a recorder checks that both
# put the same bytes on the wire, and the protocol's.
source "$(dirname "$0")/common.sh"
timeout 60 "$ZARN_HOST/wire_recorder" "$WORK" 2 60 >"$WORK/recorder.out" 2>&1 &
recorder=$!
started+=("$recorder")
for _ in $(seq 50); do
  grep -q '^port ' "$WORK/recorder.out" 2>/dev/null && break
  sleep 0.1
done
domain=127.255.255.255:$(sed -n 's/^port //p' "$WORK/recorder.out")
echo "domain $domain"
# Each waits for two peers (the other bus and the recorder) before it
# publishes, then for the other's message.
timeout 60 "$ZARN_HOST/interop_peer" "$domain" 2 40 >"$WORK/linux.out" 2>&1 &
linux_peer=$!
timeout 60 "$WINE" "$BIN/interop_peer.exe" "$domain" 2 40 >"$WORK/windows.out" 2>&1 &
windows_peer=$!
started+=("$linux_peer" "$windows_peer")
linux_rc=0 windows_rc=0 recorder_rc=0
wait_exit "$linux_peer" || linux_rc=$?
wait_exit "$windows_peer" || windows_rc=$?
wait_exit "$recorder" || recorder_rc=$?
unix_text "$WORK/windows.out"
for side in linux windows; do
  echo "--- $side bus:"
  cat "$WORK/$side.out"
done
expected_got="got 2:hello|Interop"
[ "$linux_rc" = 0 ] && grep -qxF "$expected_got" "$WORK/linux.out" ||
  fail "the Linux bus did not get the Windows bus's message (exit $linux_rc)"
[ "$windows_rc" = 0 ] && grep -qxF "$expected_got" "$WORK/windows.out" ||
  fail "the Windows bus did not get the Linux bus's message (exit $windows_rc)"
if [ "$recorder_rc" != 0 ] || [ ! -f "$WORK/bus-1.txt" ] || [ ! -f "$WORK/bus-2.txt" ]; then
  cat "$WORK/recorder.out"
  fail "the recorder did not get both buses' bytes (exit $recorder_rc)"
elif ! diff -u "$WORK/bus-1.txt" "$WORK/bus-2.txt"; then
  fail "the two buses put different bytes on the wire"
elif ! grep -v '^#' "$ZARN_SOURCE/tests/windows/interop_wire.txt" | diff -u - "$WORK/bus-1.txt"; then
  fail "the buses' bytes are not the protocol's"
else
  echo "both buses sent the same bytes:"
  cat "$WORK/bus-1.txt"
fi
e2e_end
