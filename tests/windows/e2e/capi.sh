#!/usr/bin/env bash
# A C program of the exported functions (capi_program.exe, linked against
# zarn.dll) under Wine, against the zarn tool on Linux (zarn request): its
# callback runs on its main thread with the captures, its reply reaches
# Linux, and the library's load and unload lines come out on the debugger
# channel.
source "$(dirname "$0")/common.sh"
domain=$(zarn_test_domain)
echo "domain $domain"
# +debugstr shows the debugger output channel: the library's load and
# unload lines come from its entry point.
WINEDEBUG=+debugstr timeout 60 "$WINE" "$BIN/capi_program.exe" "$domain" 40 >"$WORK/program.out" \
  2>"$WORK/program.err" &
program=$!
started+=("$program")
# The request is both the message and the one who waits for the reply: the
# C program answers the peer it heard from, whatever other peers it has met
# by then.
listen_rc=0
timeout 60 "$ZARN_TOOL" request -b "$domain" -n checker --timeout 40 '^creply (.*)$' "cprog a b" \
  </dev/null >"$WORK/listen.out" 2>"$WORK/listen.err" || listen_rc=$?
timeout 60 "$ZARN_TOOL" send -b "$domain" --wait-for CProgram --timeout 30 "cprog quit now" \
  >"$WORK/send2.out" 2>&1 || fail "zarn send did not reach the C program for quitting"
program_rc=0
wait_exit "$program" || program_rc=$?
unix_text "$WORK/program.out"
cat "$WORK/program.out" "$WORK/listen.out"
[ "$program_rc" = 0 ] || fail "the C program ended with $program_rc"
[ "$listen_rc" = 0 ] || fail "zarn request got no reply (exit $listen_rc)"
grep -qx 'list Not yiet implemented, application null' "$WORK/program.out" ||
  fail "C program's constant answers"
grep -q '^got cprog 2:a|b from checker at .* on the main thread$' "$WORK/program.out" ||
  fail "the C program's callback (captures, peer name, thread)"
grep -qx 'replies 1' "$WORK/program.out" || fail "the C program's reply count"
grep -qxF "$(printf 'CProgram\t0\ta%%')" "$WORK/listen.out" || fail "the C program's reply on Linux"
for line in 'ZARN.DLL Initializing!' 'ZARN.DLL Terminating!'; do
  grep -qF "OutputDebugStringA \"$line\\n\"" "$WORK/program.err" ||
    fail "no '$line' on the debugger channel"
done
e2e_end
