#!/usr/bin/env bash
# First set-up command: installs the dependencies, builds the kit into build/
# and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
bash scripts/main-job.sh
