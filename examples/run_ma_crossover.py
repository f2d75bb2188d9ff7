#!/usr/bin/env python3
"""Runs the moving-average example against the local market-data peer.

Usage: run_ma_crossover.py [build folder]   (default: build)

The vendor's servers are not reachable from here, so the example talks to
tamber_market_peer, which serves the synthetic daily bars of
examples/data/daily_bars_2020.csv and plays the result collector. This
wrapper starts the peer at a loopback TCP port and an ipc pipe in a fresh
temporary folder, waits until it listens, runs the example, and stops the
peer afterwards, also when the example fails. It exits with the example's
status (1 when the peer does not start).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def free_tcp_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % s.getsockname()[1]


def stop(peer):
    """Ends the peer by closing its input; gives what it printed after "ready"."""
    try:
        out, _ = peer.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        peer.kill()
        out, _ = peer.communicate()
    return out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build"))
    peer_program = os.path.join(build, "examples", "tamber_market_peer")
    module_dir = os.path.join(build, "src", "python")
    for path in (peer_program, module_dir):
        if not os.path.exists(path):
            sys.exit("%s is missing: build the kit first (cmake --build %s)" % (path, build))

    folder = tempfile.mkdtemp(prefix="tamber-example-")
    server = free_tcp_address()
    pipe = "ipc://" + os.path.join(folder, "collector.ipc")
    env = dict(os.environ)
    env.setdefault("TZ", "Asia/Shanghai")  # the exchanges' clock
    env["PYTHONPATH"] = module_dir + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    peer = subprocess.Popen([peer_program, server, pipe, os.path.join(HERE, "data", "daily_bars_2020.csv")],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, errors="replace", env=env)
    try:
        line = peer.stdout.readline().strip()
        if line != "ready":
            print("market-data peer did not start (%r)" % line, file=sys.stderr)
            return 1
        sys.stdout.flush()
        status = subprocess.call([sys.executable, os.path.join(HERE, "ma_crossover.py"), server, pipe], env=env)
    finally:
        summary = stop(peer)
        shutil.rmtree(folder, ignore_errors=True)
    sys.stdout.write(summary)
    if status != 0:
        print("the example failed with status %d" % status, file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
