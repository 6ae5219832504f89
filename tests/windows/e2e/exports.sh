#!/usr/bin/env bash
# zarn.dll's export table: the C functions, the classes (their virtual
# tables and constructors), and the functions exported under two names.
source "$(dirname "$0")/common.sh"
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
e2e_end
