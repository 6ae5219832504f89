#!/usr/bin/env bash
# Runs one fuzz target of tests/fuzz under libFuzzer, with AddressSanitizer
# and UBSan, built with clang in build/fuzz.
#
#   scripts/fuzz.sh --list                    the targets
#   scripts/fuzz.sh TARGET MINUTES [--merge]  fuzz TARGET for MINUTES
#
# The committed corpus tests/fuzz/corpus/TARGET seeds the run and is only
# read; new inputs go to a scratch folder of the run, build/fuzz/runs/
# TARGET-<time>/new, and a crashing, leaking or hanging input (one input
# running past 10 s) to build/fuzz/runs/TARGET-<time>/artifacts. With
# --merge, the new inputs that add coverage are merged, minimized, into the
# committed corpus after a clean run. Exits non-zero on a finding, naming
# the reproducer; `build/fuzz/fuzz_TARGET FILE` replays one.
# Installs clang and its libFuzzer runtime when missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

targets() {
  for f in tests/fuzz/*_fuzz.cpp; do
    f=${f##*/}
    echo "${f%_fuzz.cpp}"
  done
}

usage() {
  echo "usage: $0 --list | TARGET MINUTES [--merge]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
if [ "$1" = "--list" ]; then
  targets
  exit 0
fi
[ $# -ge 2 ] || usage
target=$1
minutes=$2
merge=0
shift 2
for arg in "$@"; do
  case $arg in
    --merge) merge=1 ;;
    *) usage ;;
  esac
done
targets | grep -qx "$target" || {
  echo "no fuzz target '$target'; the targets are:" >&2
  targets >&2
  exit 2
}
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); if (m !~ /^[0-9]*\.?[0-9]+$/ || s < 1) exit 1; print s }') ||
  { echo "MINUTES must be a positive number, not '$minutes'" >&2; exit 2; }

source scripts/deps.sh
ZARN_PACKAGES+=(clang-14 libclang-rt-14-dev)
zarn_install_deps

B=$ROOT/build/fuzz
echo "=== libFuzzer build ($B)"
mkdir -p "$B"
# Runs of several targets at once share the build: one builds at a time.
exec 9>"$B/.build-lock"
flock 9
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZARN_SANITIZE=address -DZARN_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$B" -j "${ZARN_FUZZ_JOBS:-4}" --target "fuzz_$target"
flock -u 9

# The longest input worth trying: a little past what each reader takes.
case $target in
  announcement) max_len=300 ;;  # the watcher reads 256 bytes of a datagram
  line) max_len=4200 ;;         # the framing delivers 4095 bytes
  peer) max_len=16384 ;;        # a few lines
  *) max_len=4200 ;;            # regexp, captures: pattern and subject of a message's size
esac

corpus=$ROOT/tests/fuzz/corpus/$target
run=$B/runs/$target-$(date +%Y%m%d-%H%M%S)
mkdir -p "$run/new" "$run/artifacts"
echo "=== fuzz_$target for $seconds s; seeds $corpus, new inputs $run/new"
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rc=0
"$B/fuzz_$target" "$run/new" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
  2>&1 | tee "$run/log" || rc=$?

findings=$(find "$run/artifacts" -type f | sort)
if [ -n "$findings" ]; then
  echo "=== fuzz_$target FOUND A FAULT (exit $rc); log $run/log"
  for f in $findings; do
    echo "reproducer: $f"
    echo "  replay: $B/fuzz_$target $f"
  done
  exit 1
fi
if [ "$rc" != 0 ]; then
  # Interrupted, or libFuzzer itself failed: no input to blame.
  echo "=== fuzz_$target ended with exit $rc and no reproducer; log $run/log"
  exit 1
fi
echo "=== fuzz_$target clean: $(find "$run/new" -type f | wc -l) new inputs in $run/new"
if [ "$merge" = 1 ]; then
  before=$(find "$corpus" -type f | wc -l)
  "$B/fuzz_$target" -merge=1 -max_len="$max_len" "$corpus" "$run/new" >"$run/merge.log" 2>&1 ||
    { echo "merge failed; see $run/merge.log" >&2; exit 1; }
  echo "=== merged into $corpus: $before files before, $(find "$corpus" -type f | wc -l) now"
fi
