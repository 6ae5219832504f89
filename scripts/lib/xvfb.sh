# Sourced by scripts: a private virtual X server, the one way the scripts
# and tests start one. Xvfb picks a free display number itself and, once it
# accepts clients, writes it to the descriptor named by -displayfd: no
# guessing of numbers, no lock files looked at, no polling for readiness.
#
# zarn_start_xvfb LOG [GEOMETRY]: starts Xvfb (screen GEOMETRY, default
# 1024x768x24, output to LOG) and waits at most 20 s for it. On success
# exports DISPLAY and sets ZARN_XVFB_PID; the caller stops it (kill
# "$ZARN_XVFB_PID"). Returns 1, with LOG on standard error, when it failed.
zarn_start_xvfb() {
  local log=$1 geometry=${2:-1024x768x24} dir number=""
  dir=$(mktemp -d)
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$dir/display" >"$log" 2>&1 &
  ZARN_XVFB_PID=$!
  # The read ends with the number, or at end of file when Xvfb ended first.
  read -r -t 20 number <"$dir/display" || true
  rm -rf "$dir"
  if [ -z "$number" ]; then
    kill "$ZARN_XVFB_PID" 2>/dev/null || true
    echo "Xvfb did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  export DISPLAY=:$number
}
