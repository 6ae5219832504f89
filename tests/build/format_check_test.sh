#!/usr/bin/env bash
# scripts/check-format.sh on a small tree of its own: it must pass a
# formatted file, name and refuse a misformatted one whether tracked or
# new, and leave ignored files (build output) alone.
# Usage: format_check_test.sh SOURCE_DIR
set -uo pipefail
src=$1
check="$src/scripts/check-format.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# expect CASE STATUS [NAMED] [NOT-NAMED]: runs the check on the tree.
expect() {
  local name=$1 want=$2 named=${3:-} unnamed=${4:-}
  local out status before=$failures
  out=$(bash "$check" "$tmp" 2>&1)
  status=$?
  [ "$status" -eq "$want" ] || fail "$name: exit $status, wanted $want: $out"
  if [ -n "$named" ] && ! grep -q "not formatted: $named\$" <<<"$out"; then
    fail "$name: $named not named: $out"
  fi
  if [ -n "$unnamed" ] && grep -q "$unnamed" <<<"$out"; then
    fail "$name: $unnamed named: $out"
  fi
  [ "$failures" -ne "$before" ] || echo "ok $name"
}

cp "$src/.clang-format" "$tmp/"
git -C "$tmp" init -q
echo '/build/' >"$tmp/.gitignore"
mkdir -p "$tmp/lib" "$tmp/build"
printf 'int Answer() { return 42; }\n' >"$tmp/lib/good.cpp"
printf 'int  Ignored( ){return 0;}\n' >"$tmp/build/ignored.cpp"
git -C "$tmp" add .clang-format .gitignore lib/good.cpp

expect formatted 0 "" ignored.cpp
printf '#pragma once\nint  Answer( ){return 42;}\n' >"$tmp/lib/bad.h"
expect new-misformatted 1 lib/bad.h good.cpp
git -C "$tmp" add lib/bad.h
expect tracked-misformatted 1 lib/bad.h good.cpp
clang-format-14 -i "$tmp/lib/bad.h"
expect mended 0 "" ignored.cpp

[ "$failures" -eq 0 ] || exit 1
