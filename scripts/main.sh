#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, and says what
# it built.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarn_install_deps
dir=build/release
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
echo
echo "Built in $dir:"
find "$dir" -maxdepth 3 -type f \( -name 'libzarn.so*' -o -name vantro -o -name zarn \) -perm -u+x -print | sort
