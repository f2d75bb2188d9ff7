#!/usr/bin/env python3
"""Runs the moving-average example through the runner, as the main job does.

Usage: run_ma_crossover.py [build folder] [runner option ...]   (default: build)

The same as `run_strategy.py --build <build folder> [runner option ...]
examples/ma_crossover.py`: the runner (examples/run_strategy.py) starts the
local market-data peer, runs the example against it, stops the peer and
writes the result's CSV files (under results/ unless --results names
another folder). It exits with the example's status.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_strategy  # noqa: E402


def main(argv):
    build = argv[0] if argv and not argv[0].startswith("-") else None
    options = argv[1:] if build is not None else argv
    build_option = ["--build", build] if build is not None else []
    return run_strategy.main(build_option + options + [os.path.join(HERE, "ma_crossover.py")])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
