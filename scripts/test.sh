#!/usr/bin/env bash
# Second set-up command: installs what the tests need, builds the whole tree
# in build/ (VQ_BUILD names another folder) and runs the whole test suite.
# Arguments go to ctest. The skipped tests are listed with their reasons,
# then the summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VQ_BUILD:-build}
# Configured again: tests whose tools were missing at the first configure
# (pytest-3, say) are added now.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" | tee "$log"
status=${PIPESTATUS[0]}
set -e
/usr/bin/python3 scripts/test_summary.py "$build" "$log"
exit "$status"
