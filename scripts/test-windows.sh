#!/usr/bin/env bash
# The Windows suite: the Windows builds of the dependencies
# (scripts/windows-deps.sh, made once per machine and cached), the cross
# build in build-win/ (VQ_WINDOWS_BUILD names another folder) and its tests
# under wine, in a wine prefix of this run's own that is removed afterwards,
# also when a Ctrl-C or SIGTERM comes during the run or its clean-up.
# Arguments go to ctest. scripts/test.sh runs it; CI runs it as a stage of
# its own.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VQ_WINDOWS_BUILD:-build-win}
# wine's own messages off; its server and programs for this prefix end with
# the run. Its menu builder off: no menu or file-type folders in the user's
# HOME.
# wine keeps its server's socket folder under TMPDIR: one of the run's own,
# removed with the prefix, so no run leaves a folder in /tmp.
run_folder=$(mktemp -d)
WINEPREFIX=$run_folder/prefix TMPDIR=$run_folder/tmp
mkdir -p "$WINEPREFIX" "$TMPDIR"
export WINEPREFIX TMPDIR WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d

# Ends the prefix's programs and removes the run's folder. A terminal's
# Ctrl-C goes to the whole process group: ignored from here on, by this
# script and by what it starts, so that neither it nor the removal is cut
# short.
# shellcheck disable=SC2317  # run by the trap
end_run() {
  trap '' INT TERM HUP
  bash scripts/end-wine-prefix.sh || true
  rm -rf "$run_folder"
}
trap end_run EXIT
trap "trap '' INT TERM HUP; exit 130" INT
trap "trap '' INT TERM HUP; exit 143" TERM

windows_deps=$(bash scripts/windows-deps.sh)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DVQ_BENCH=OFF \
  -DVQ_WINDOWS_DEPS="$windows_deps"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
