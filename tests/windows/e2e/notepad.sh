#!/usr/bin/env bash
# End to end: vantro.exe and Wine's Notepad under Wine, `zarn send` on Linux
# publishing a message to vantro; Notepad's Edit control must then read the
# expected text. Each row of the table gets a fresh Notepad and vantro.exe.
source "$(dirname "$0")/common.sh"

# The message published, and the text Notepad's Edit control must then read
# (win_probe's escapes: \r, \n, \t, \\).
cases=(
  "vantro appli=Notepad string=-h -i /r" 'hi\r\n'
  "vantro appli=Notepad string=-!" '!'
  "vantro appli=Notepad string=-H -: /s -? -_ -+ -< -> -{ -} -| -~ -\" /r" 'H: ?_+<>{}|~"\r\n'
  "vantro appli=Notepad string=-é -€ -ß -x" 'é€ßx'
)

run_case() {
  local n=$1 message=$2 expected=$3
  timeout 60 "$WINE" notepad >"$WORK/notepad-$n.log" 2>&1 &
  local notepad=$!
  started+=("$notepad")
  if ! timeout 60 "$WINE" "$BIN/win_probe.exe" wait-window Notepad 30000 >"$WORK/probe-notepad-$n.out"; then
    fail "Notepad's window did not appear"
    return
  fi
  local domain
  domain=$(zarn_test_domain)
  echo "case $n: domain $domain, message '$message'"
  timeout 60 "$WINE" "$BIN/vantro.exe" -b "$domain" >"$WORK/vantro-$n.log" 2>&1 &
  local vantro=$!
  started+=("$vantro")
  # Keys typed while vantro's dialog is being made and minimized go to the
  # dialog and are lost (on a cold start, "hi" without its Return, or the
  # Return alone): vantro binds its pattern only once its dialog is made,
  # and the message goes once the dialog is down.
  if ! timeout 60 "$WINE" "$BIN/win_probe.exe" wait-vantro 30000 >"$WORK/probe-vantro-$n.out"; then
    fail "vantro's dialog did not appear"
    return
  fi
  local send_rc=0
  timeout 60 "$ZARN_TOOL" send -b "$domain" --peers 1 --timeout 30 "$message" >"$WORK/send-$n.out" 2>&1 ||
    send_rc=$?
  cat "$WORK/send-$n.out"
  if [ "$send_rc" != 0 ]; then
    fail "zarn send reached no vantro (exit $send_rc)"
    return
  fi
  local text text_rc=0
  # win_probe compares ANSI text: a UTF-8 locale makes that UTF-8 for the
  # rows beyond ASCII.
  text=$(LANG=C.UTF-8 timeout 60 "$WINE" "$BIN/win_probe.exe" wait-edit-text Notepad "$expected" 15000) || text_rc=$?
  text=${text%$'\r'}
  echo "Notepad's text: $text"
  [ "$text_rc" = 0 ] || fail "case $n: Notepad reads '$text', not '$expected'"
  timeout 60 "$WINE" "$BIN/win_probe.exe" press-exit 10000 >"$WORK/probe-exit-$n.out" || fail "no Exit button"
  local vantro_rc=0
  wait_exit "$vantro" || vantro_rc=$?
  [ "$vantro_rc" = 0 ] || fail "vantro.exe ended with $vantro_rc after Exit"
  kill "$notepad" 2>/dev/null || true
  wait_exit "$notepad" || true
}

for ((i = 0; i < ${#cases[@]}; i += 2)); do
  run_case $((i / 2 + 1)) "${cases[i]}" "${cases[i + 1]}"
done
e2e_end
