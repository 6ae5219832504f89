#!/usr/bin/env bash
# vantro.exe -h shows its help box (read by win_probe, which presses OK)
# and ends with 0.
source "$(dirname "$0")/common.sh"
timeout 60 "$WINE" "$BIN/vantro.exe" -h >"$WORK/help.log" 2>&1 &
help=$!
started+=("$help")
box=$(timeout 60 "$WINE" "$BIN/win_probe.exe" help-box "Vantro 1.1 Help" 20000) || true
box=${box%$'\r'}
# The box begins with the options every vantro has had; the rest (newer
# options, the keys) is vantro's own help text.
expected_start='Parameters\n\t -r : [r]egexp "regular expression"\n\t -b : [b]us address ip_adress:port\n\t -h : [h]elp\n'
echo "help box: $box"
[ "${box#"$expected_start"}" != "$box" ] || fail "help box text"
help_rc=0
wait_exit "$help" || help_rc=$?
[ "$help_rc" = 0 ] || fail "vantro.exe -h ended with $help_rc"
e2e_end
