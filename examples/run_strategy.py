#!/usr/bin/env python3
"""Backtests a strategy file against the kit's local market-data peer.

Usage: run_strategy.py [--build FOLDER] [--results FOLDER] STRATEGY.py [ARGUMENT ...]

  --build FOLDER     the kit's build folder (default: build beside examples/)
  --results FOLDER   where the collector writes the result's CSV files
                     (default: results under the current folder)

The vendor's servers are not reachable from here, so the strategy talks to
tamber_market_peer, which serves the synthetic daily bars of
examples/data/daily_bars_2020.csv (made up, not market data), the exchanges'
holidays, and plays the result collector. The runner starts the peer at a
free loopback TCP port and an ipc pipe in a fresh temporary folder, waits
until it listens, and then runs the strategy file in this process as the
script "__main__" (sys.argv is the file and its arguments) with the module
tamber of the build folder already imported and set up for a backtest
against the peer: py_vqi_set_serv_addr, py_vqi_set_pipe, py_vqi_set_mode(2)
and py_vqi_set_strategy_id(the file's name without ".py"), all of which the
strategy may call again. A file name with a character GBK cannot hold (the
kit keeps strategy ids in GBK) is refused with exit status 2. The clock is the exchanges' (TZ=Asia/Shanghai).

Afterwards it stops the peer, also when the strategy fails, prints what the
collector received and where its CSV files are, and exits with the
strategy's status (1 for an exception it raised; 1 when the peer does not
start). The strategy file only has to configure, subscribe, set its callback
and call py_vqi_run; examples/ma_crossover.py is one.
"""
import argparse
import os
import runpy
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
BAR_FILE = os.path.join(HERE, "data", "daily_bars_2020.csv")
EXCHANGE_TZ = "Asia/Shanghai"


class PeerError(RuntimeError):
    pass


def free_tcp_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % s.getsockname()[1]


def use_exchange_clock():
    """Puts this process and its children on the exchanges' clock."""
    os.environ["TZ"] = EXCHANGE_TZ
    time.tzset()


class MarketPeer:
    """The local market-data peer of one run, as a context manager.

    server and pipe are the addresses to give the module; after the run,
    summary holds what the peer printed when it stopped (the collector's
    lines). Given a results folder, the collector writes each result there
    as CSV files.
    """

    def __init__(self, build, results=None):
        self.program = os.path.join(build, "examples", "tamber_market_peer")
        if not os.path.exists(self.program):
            raise PeerError("%s is missing: build the kit first (cmake --build %s)" % (self.program, build))
        self.results = results
        self.folder = None
        self.process = None
        self.server = self.pipe = None
        self.summary = ""

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="tamber-peer-")
        self.server = free_tcp_address()
        self.pipe = "ipc://" + os.path.join(self.folder, "collector.ipc")
        command = [self.program, self.server, self.pipe, BAR_FILE] + ([self.results] if self.results else [])
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        errors="replace")
        line = self.process.stdout.readline().strip()
        if line != "ready":
            self.stop()
            raise PeerError("the market-data peer did not start (%r)" % line)

    def stop(self):
        """Ends the peer by closing its input and keeps what it printed."""
        if self.process is not None:
            try:
                out, _ = self.process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, _ = self.process.communicate()
            self.summary = out or ""
            self.process = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
        return self.summary

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


def import_module(build):
    """Imports tamber from the build folder (after the exchanges' clock is set)."""
    module_dir = os.path.join(build, "src", "python")
    if not os.path.isdir(module_dir):
        raise PeerError("%s is missing: build the kit first (cmake --build %s)" % (module_dir, build))
    if module_dir not in sys.path:
        sys.path.insert(0, module_dir)
    # The module prints a line as it loads, through the C library's stream:
    # flush ours first so the lines stay in order when output is piped.
    sys.stdout.flush()
    sys.stderr.flush()
    import tamber
    return tamber


def run_file(path, arguments):
    """Runs a Python file as "__main__"; gives its exit status."""
    sys.argv = [path] + list(arguments)
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    try:
        runpy.run_path(path, run_name="__main__")
    except SystemExit as e:
        if e.code is None:
            return 0
        if isinstance(e.code, int):
            return e.code
        print(e.code, file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    return 0


def parse(argv):
    parser = argparse.ArgumentParser(
        prog="run_strategy.py", description="Backtests a strategy file against the local market-data peer.")
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="the kit's build folder")
    parser.add_argument("--results", default="results", help="folder for the result's CSV files")
    parser.add_argument("strategy", help="the strategy file")
    parser.add_argument("arguments", nargs=argparse.REMAINDER, help="arguments of the strategy file")
    return parser.parse_args(argv)


def main(argv=None):
    options = parse(sys.argv[1:] if argv is None else argv)
    if not os.path.isfile(options.strategy):
        print("run_strategy.py: no strategy file %s" % options.strategy, file=sys.stderr)
        return 2
    build = os.path.abspath(options.build)
    results = os.path.abspath(options.results)
    strategy_id = os.path.splitext(os.path.basename(options.strategy))[0]
    use_exchange_clock()
    try:
        with MarketPeer(build, results) as peer:
            print("Market data: the synthetic daily bars of %s (made up, not market data), served by the "
                  "local peer" % os.path.relpath(BAR_FILE, os.path.dirname(HERE)))
            tamber = import_module(build)
            tamber.py_vqi_set_serv_addr(peer.server)
            tamber.py_vqi_set_pipe(peer.pipe)
            tamber.py_vqi_set_mode(2)  # backtest
            try:
                tamber.py_vqi_set_strategy_id(strategy_id)
            except UnicodeEncodeError as e:  # the kit keeps ids in GBK
                print("run_strategy.py: the file name %r cannot be the strategy id (%s): rename the file"
                      % (options.strategy, e), file=sys.stderr)
                return 2
            status = run_file(options.strategy, options.arguments)
            sys.stdout.flush()
            sys.stderr.flush()
    except PeerError as e:
        print(e, file=sys.stderr)
        return 1
    sys.stdout.write(peer.summary)
    if status != 0:
        print("%s failed with status %d" % (options.strategy, status), file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
