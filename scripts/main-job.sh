#!/usr/bin/env bash
# The kit's main job on a built tree: the moving-average example strategy
# backtested through the Python module, against the local market-data peer
# that stands in for the vendor's servers (examples/run_ma_crossover.py).
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/bin/python3 examples/run_ma_crossover.py "${VQ_BUILD:-build}"
