#!/usr/bin/env bash
# Second set-up command: runs the whole test suite on the tree that
# scripts/setup.sh built (building it first when needed).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VQ_BUILD:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
