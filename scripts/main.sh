#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, and runs the
# demo: a message published with `zarn send` travels over the bus to
# vantro, which types it into a window on a (virtual, if need be) X display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
zarn_install_deps main
dir=build/release
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF >/dev/null
# CMAKE_BUILD_PARALLEL_LEVEL caps the build's parallelism, as it does for
# any CMake build; by default every processor is used.
cmake --build "$dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}"
echo
bash scripts/demo.sh "$dir"
