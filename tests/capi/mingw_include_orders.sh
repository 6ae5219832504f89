#!/usr/bin/env bash
# The public headers of a mingw-w64 build, installed into a scratch prefix:
# every order of <zarn/Zarn>, <zarn/ZarnC.h> and <zarn/ZarnBus.h> (and of
# the two C headers, as C) compiles without a warning, with nothing defined
# beforehand (a program gets no WIN32_LEAN_AND_MEAN from the library's
# build), also when the program includes <windows.h> after them; and
# zarn.dll exports every function of the extended C interface.
# Usage: mingw_include_orders.sh WIN_BUILD_DIR
set -euo pipefail
build=$1
cxx=x86_64-w64-mingw32-g++
cc=x86_64-w64-mingw32-gcc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
inc=$work/prefix/include
strict="-Wall -Wextra -Werror"

orders() {  # the permutations of the arguments, one per line
  if [ $# -le 1 ]; then echo "$*"; return; fi
  local i
  for i in "$@"; do
    local rest=()
    for j in "$@"; do [ "$j" = "$i" ] || rest+=("$j"); done
    orders "${rest[@]}" | sed "s|^|$i |"
  done
}
compile() {  # compiler, suffix, headers...
  local compiler=$1 suffix=$2
  shift 2
  : >"$work/order.$suffix"
  for h in "$@"; do echo "#include <$h>" >>"$work/order.$suffix"; done
  # shellcheck disable=SC2086
  "$compiler" $strict -fsyntax-only -I"$inc" "$work/order.$suffix" ||
    { cat "$work/order.$suffix"; fail "this order does not compile cleanly"; }
}
n=0
while read -r -a hs; do
  compile "$cxx" cpp "${hs[@]}"
  compile "$cxx" cpp "${hs[@]}" windows.h
  n=$((n + 2))
done < <(orders zarn/Zarn zarn/ZarnC.h zarn/ZarnBus.h)
while read -r -a hs; do
  compile "$cc" c "${hs[@]}"
  compile "$cc" c "${hs[@]}" windows.h
  n=$((n + 2))
done < <(orders zarn/ZarnC.h zarn/ZarnBus.h)
echo "$n include orders compile cleanly"

dll=$(find "$work/prefix" -name zarn.dll | head -1)
[ -n "$dll" ] || fail "no zarn.dll installed"
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^.*\] //p')
declared=$(grep -oE '^ZARN_EXPORT [^(]*[ *](Zarn[A-Za-z]+)\(' "$inc/zarn/capi/ZarnBus.h" |
  grep -oE 'Zarn[A-Za-z]+\($' | tr -d '(')
[ -n "$declared" ] || fail "no function found in ZarnBus.h"
for f in $declared; do
  echo "$exports" | grep -qx "$f" || fail "zarn.dll does not export $f"
done
echo "zarn.dll exports the $(echo "$declared" | wc -l) functions of the extended C interface"
