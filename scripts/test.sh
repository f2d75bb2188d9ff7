#!/usr/bin/env bash
# Second set-up command: installs what the tests need, builds the whole tree
# in build/ (VQ_BUILD names another folder) and runs the whole test suite;
# before it, the Windows suite (scripts/test-windows.sh: the cross build in
# build-win/ and its tests under wine), unless VQ_SKIP_WINDOWS=1 (CI, which
# has just run it as a stage of its own); where that build is there, the
# Linux suite also runs its native example through
# examples/run_native_windows.sh. Arguments go to the Linux suite's
# ctest. The skipped tests are listed with their reasons, then the summary
# of the Linux suite ends the output; the exit status is non-zero when
# either suite failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
windows_status=0
if [ "${VQ_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "=== The Windows suite (scripts/test-windows.sh)"
  bash scripts/test-windows.sh || windows_status=$?
  echo "=== The Linux suite"
fi
build=${VQ_BUILD:-build}
# The Windows build's native example runs under wine through its runner as a
# test of this suite, when that build is there (test-windows.sh made it).
windows_build=${VQ_WINDOWS_BUILD:-build-win}
windows_option=-DVQ_WINDOWS_BUILD=
if [ -f "$windows_build/bin/ma_crossover_native.exe" ]; then
  windows_option=-DVQ_WINDOWS_BUILD=$(cd "$windows_build" && pwd)
fi
# Configured again: tests whose tools were missing at the first configure
# (pytest-3, say) are added now.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$windows_option"
cmake --build "$build"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" | tee "$log"
status=${PIPESTATUS[0]}
set -e
/usr/bin/python3 scripts/test_summary.py "$build" "$log"
if [ "$windows_status" -ne 0 ]; then
  echo "The Windows suite failed (exit status $windows_status): see its output above."
  [ "$status" -ne 0 ] || status=$windows_status
fi
exit "$status"
