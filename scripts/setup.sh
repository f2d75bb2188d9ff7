#!/usr/bin/env bash
# First set-up command: installs what the build and the main job need,
# builds the main job's targets into build/ (the Python module and the local
# market-data peer) and runs the main job. scripts/test.sh builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --main
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target main_job
bash scripts/main-job.sh
