#!/usr/bin/env python3
"""Runs the native example strategy (examples/native) on Linux against the
example's market-data peer, as a user would, with HOME and the results in a
fresh folder, and checks what comes out: exit status 0, the summary it
prints, and the result's two CSV files, which must equal the ones kept in
tests/examples/data byte for byte. The Windows run of the same program under
wine (tests/examples/windows) is held to the same files, so both systems
give the same orders and daily rows on the same bars.

Usage: check_native_ma_crossover.py <source folder> <build folder>
"""
import os
import subprocess
import sys
import tempfile

EXPECTED = ("native_ma_crossover-days.csv", "native_ma_crossover-orders.csv")


def main():
    source, build = sys.argv[1:3]
    sys.path.insert(0, os.path.join(source, "examples"))
    from run_strategy import MarketPeer, use_exchange_clock

    use_exchange_clock()
    program = os.path.join(build, "examples", "native", "ma_crossover_native")
    with tempfile.TemporaryDirectory(prefix="native-example-") as folder:
        results = os.path.join(folder, "results")
        env = dict(os.environ, HOME=folder)
        with MarketPeer(build, results) as peer:
            run = subprocess.run([program, peer.server, peer.pipe], env=env, cwd=folder, capture_output=True,
                                 text=True, timeout=120)
        print(run.stdout, end="")
        print(run.stderr, end="", file=sys.stderr)
        print(peer.summary, end="")
        failures = []
        if run.returncode != 0:
            failures.append("the program ended with %d" % run.returncode)
        for line in ("Indicator:", "Orders: ", "Final positions:"):
            if line not in run.stdout:
                failures.append("no %r in its output" % line)
        written = sorted(os.listdir(results)) if os.path.isdir(results) else []
        for expected, suffix in zip(EXPECTED, ("-days.csv", "-orders.csv")):
            mine = [name for name in written if name.endswith(suffix)]
            if len(mine) != 1:
                failures.append("not one %s file among %s" % (suffix, written))
                continue
            with open(os.path.join(results, mine[0]), encoding="utf-8") as f:
                got = f.read()
            with open(os.path.join(source, "tests", "examples", "data", expected), encoding="utf-8") as f:
                want = f.read()
            if got != want:
                failures.append("%s differs from %s:\n%s" % (mine[0], expected, got))
        for failure in failures:
            print("FAIL: " + failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
