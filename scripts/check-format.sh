#!/usr/bin/env bash
# Checks that every C and C++ file of the tree (tracked, or new and not
# ignored) is formatted as .clang-format says, with clang-format-14: it
# names each file that is not and exits non-zero. Changes nothing; to
# mend a file, run clang-format-14 -i FILE.
# Usage: check-format.sh [DIR]   (default: the tree this script is in)
set -euo pipefail
dir=${1:-"$(dirname "$0")/.."}
cd "$dir"
format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (Debian: clang-format-14)" >&2
  exit 2
fi
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard \
  -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ files under $PWD" >&2
  exit 2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# --Werror turns each difference into an error naming the file and line.
if printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P 3 "$format" --dry-run --Werror 2>"$log"; then
  echo "check-format: ${#files[@]} files formatted as .clang-format says"
  exit 0
fi
bad=$(grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$log" | cut -d: -f1 | sort -u || true)
if [ -z "$bad" ]; then
  cat "$log" >&2  # clang-format failed for another reason: show it whole
else
  sed 's/^/check-format: not formatted: /' <<<"$bad" >&2
  echo "check-format: run $format -i on the files above" >&2
fi
exit 1
