#!/usr/bin/env bash
# The kit's main job on a built tree.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "main job: build in build/ is ready"
