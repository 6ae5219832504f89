#!/usr/bin/env bash
# The zarn tool built for Windows, under Wine, with the Linux one on one
# domain: zarn.exe listen receives what a Linux zarn send publishes; a
# Linux zarn listen receives what zarn.exe send publishes; zarn.exe request
# is answered by a Linux responder; zarn.exe peers lists the Linux peer;
# zarn.exe shell reads its commands from a pipe and ends at its end.
source "$(dirname "$0")/common.sh"
ZARN_EXE=$BIN/zarn.exe
# Each part on a domain of its own.
part() {
  domain=$(zarn_test_domain)
  echo "--- $1 (domain $domain)"
}

part "Linux send, Windows listen"
timeout 60 "$WINE" "$ZARN_EXE" listen -b "$domain" -n winlisten --count 1 --timeout 40 '^hello (.*) (.*)$' \
  </dev/null >"$WORK/wl.out" 2>"$WORK/wl.err" &
listener=$!
started+=("$listener")
timeout 60 "$ZARN_TOOL" send -b "$domain" --wait-for winlisten --timeout 30 'hello from linux' \
  >"$WORK/ls.out" 2>&1 || fail "the Linux zarn send reached no zarn.exe listen"
rc=0
wait_exit "$listener" || rc=$?
unix_text "$WORK/wl.out"
cat "$WORK/wl.out"
[ "$rc" = 0 ] || fail "zarn.exe listen ended with $rc"
[ "$(cat "$WORK/wl.out")" = "$(printf 'zarn-send\t0\tfrom\tlinux')" ] ||
  fail "zarn.exe listen printed '$(cat "$WORK/wl.out")'"

part "Windows send, Linux listen"
timeout 60 "$ZARN_TOOL" listen -b "$domain" -n linlisten --count 1 --timeout 40 --raw '^temp (.*)$' \
  </dev/null >"$WORK/ll.out" 2>"$WORK/ll.err" &
listener=$!
started+=("$listener")
timeout 60 "$WINE" "$ZARN_EXE" send -b "$domain" --wait-for linlisten --timeout 30 'temp 21.5' \
  </dev/null >"$WORK/ws.out" 2>&1 || fail "zarn.exe send reached no Linux listen"
rc=0
wait_exit "$listener" || rc=$?
[ "$rc" = 0 ] || fail "the Linux zarn listen ended with $rc"
[ "$(cat "$WORK/ll.out")" = "21.5" ] || fail "the Linux zarn listen printed '$(cat "$WORK/ll.out")'"

part "Windows request, Linux responder"
timeout 60 "$ZARN_TOOL" listen -b "$domain" -n responder --count 1 --timeout 40 --raw '^ask (.*)$' \
  </dev/null >"$WORK/asked.out" 2>/dev/null &
responder=$!
started+=("$responder")
timeout 60 "$WINE" "$ZARN_EXE" request -b "$domain" --timeout 30 '^answer (.*)$' 'ask 7' \
  </dev/null >"$WORK/answer.out" 2>"$WORK/request.err" &
request=$!
started+=("$request")
wait_exit "$responder" || fail "the responder got no question"
timeout 60 "$ZARN_TOOL" send -b "$domain" --matching 1 --timeout 30 "answer $(cat "$WORK/asked.out")x" \
  >/dev/null 2>&1 || fail "the answer reached no zarn.exe request"
rc=0
wait_exit "$request" || rc=$?
unix_text "$WORK/answer.out"
[ "$rc" = 0 ] || fail "zarn.exe request ended with $rc: $(cat "$WORK/request.err")"
grep -q '7x$' "$WORK/answer.out" || fail "zarn.exe request printed '$(cat "$WORK/answer.out")'"

part "Windows peers"
timeout 60 "$ZARN_TOOL" listen -b "$domain" -n lonely --timeout 60 '^never$' </dev/null >/dev/null 2>&1 &
lonely=$!
started+=("$lonely")
timeout 60 "$WINE" "$ZARN_EXE" peers -b "$domain" --timeout 10 --patterns </dev/null >"$WORK/peers.out" \
  2>"$WORK/peers.err" || fail "zarn.exe peers found none: $(cat "$WORK/peers.err")"
unix_text "$WORK/peers.out"
cat "$WORK/peers.out"
grep -q '^lonely' "$WORK/peers.out" || fail "zarn.exe peers does not list lonely"
grep -qF '^never$' "$WORK/peers.out" || fail "zarn.exe peers --patterns does not show lonely's"

part "Windows shell on a pipe"
timeout 60 "$ZARN_TOOL" listen -b "$domain" -n shelled --count 1 --timeout 40 --raw '^from shell (.*)$' \
  </dev/null >"$WORK/shelled.out" 2>"$WORK/shelled.err" &
shelled=$!
started+=("$shelled")
# The shell reads its lines from a pipe this script holds; the line goes
# once the listener has the shell as a peer, then the input ends.
mkfifo "$WORK/shell.in"
exec 8<>"$WORK/shell.in"
# (8>&-: the shell must not hold the pipe's writing end itself.)
timeout 60 "$WINE" "$ZARN_EXE" shell -b "$domain" -n winshell <"$WORK/shell.in" >"$WORK/shell.out" \
  2>"$WORK/shell.err" 8>&- &
shell=$!
started+=("$shell")
for _ in $(seq 300); do
  grep -q 'winshell connected' "$WORK/shelled.err" 2>/dev/null && break
  sleep 0.1
done
printf 'from shell 42\n' >&8
exec 8>&-
rc=0
wait_exit "$shelled" || rc=$?
[ "$rc" = 0 ] && [ "$(cat "$WORK/shelled.out")" = 42 ] ||
  fail "the Linux listener did not get the shell's message (exit $rc, '$(cat "$WORK/shelled.out")')"
rc=0
wait_exit "$shell" || rc=$?
[ "$rc" = 0 ] || fail "zarn.exe shell did not end at the end of its input (exit $rc)"
kill "$lonely" 2>/dev/null || true
e2e_end
