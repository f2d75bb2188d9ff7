"""Times Python strategies' backtests through the module tamber against a
bare Python loop over the same callable and bars, both in one process.

The backtests: 100 symbols, daily bars from 2010-01-04 to 2019-12-31 (about
2600 trading days each), served by the tests' data peer.
- plain: the bar callback does a little arithmetic and places no orders.
  Beside it, the module's delivery path alone: as many ready native bars
  handed to the module's strategy object through a benchmark hook
  (delivery_hook.cpp), each delivered to the same callable.
- trading: the bar callback keeps simple moving averages of 10 and 30 closes
  per symbol and buys 100 shares on the upward cross, closing them on the
  downward one.
The baseline of each: the same callable called with ready-made CBar objects
that carry the bars the backtest delivered, in the same order (recorded in
an untimed warm-up backtest); for trading, the orders the callable places
are built but not sent.

How the two sides are timed: after the warm-up backtest and one untimed
bare loop, each side runs REPEATS times, alternated (backtest first in even
rounds, the loop first in odd ones), each run with a fresh callable and
after a full garbage collection, so that neither side inherits the other's
garbage or its tear-down. Prints the median and the minimum of each side,
the ratio of the medians, and the first backtest of the process (which
also pays for the process's fresh memory) apart.

Run from the source folder, after building tamber_bench (the module with the
hook, in build/bench/python) and tamber_data_peer:
    /usr/bin/python3 bench/python/backtest_bench.py [build folder] [plain|trading] [repeats]
Without a strategy both run, each in a process of its own.
"""
import collections
import ctypes
import gc
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
REPEATS = int(sys.argv[3]) if len(sys.argv) > 3 else 7
SYMBOLS = ["SH.%06d" % (600000 + i) for i in range(100)]
START, END = "2010-01-04", "2019-12-31"
SHORT, LONG = 10, 30


def free_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % s.getsockname()[1]


def plain_strategy(state):
    def callback(topic, payload):
        if topic == "data.api.Bar":
            state["bars"] += 1
            state["sum"] += (payload.close - payload.open) * 1.0001 + payload.volume * 1e-9

    return callback


def trading_strategy(state, tamber, submit):
    windows = collections.defaultdict(collections.deque)
    sums = collections.defaultdict(lambda: [0.0, 0.0])
    holding = set()

    def order(symbol, side, effect):
        o = tamber.COrder()
        o.symbol = symbol
        o.volume = 100
        o.side = side
        o.position_effect = effect
        o.order_type = 1
        o.order_style = 1
        submit(o)
        state["orders"] += 1

    def callback(topic, payload):
        if topic != "data.api.Bar":
            return
        state["bars"] += 1
        symbol, close = payload.symbol, payload.close
        window, sum_ = windows[symbol], sums[symbol]
        window.append(close)
        sum_[0] += close
        sum_[1] += close
        n = len(window)
        if n > SHORT:
            sum_[0] -= window[n - 1 - SHORT]
        if n > LONG:
            sum_[1] -= window.popleft()
        if n < LONG:
            return
        above = sum_[0] / SHORT > sum_[1] / LONG
        if above and symbol not in holding:
            holding.add(symbol)
            order(symbol, 1, 1)
        elif not above and symbol in holding:
            holding.discard(symbol)
            order(symbol, 2, 2)

    return callback


def timed(run):
    """Wall seconds of run() after a full collection."""
    gc.collect()
    started = time.perf_counter()
    run()
    return time.perf_counter() - started


class Bench:
    def __init__(self, kind, tamber):
        self.kind = kind
        self.tamber = tamber
        self.state = {}

    def callable(self, submit):
        self.state = {"bars": 0, "sum": 0.0, "orders": 0}
        if self.kind == "plain":
            return plain_strategy(self.state)
        return trading_strategy(self.state, self.tamber, submit)

    def backtest(self, wrap=None):
        """One backtest with a fresh callable: its wall seconds; state holds
        its counts."""
        callback = self.callable(self.tamber.py_vqi_place_order)
        self.tamber.py_vqi_set_data_callback(wrap(callback) if wrap else callback)
        return timed(self.tamber.py_vqi_run)

    def loop(self, ready):
        callback = self.callable(lambda order: None)

        def run():
            for bar in ready:
                callback("data.api.Bar", bar)

        return timed(run)

    def delivery(self, hook, bars):
        self.tamber.py_vqi_set_data_callback(self.callable(None))
        returned = []
        seconds = timed(lambda: returned.append(hook(len(SYMBOLS), bars)))
        assert returned == [0]
        return seconds


def report(kind, bars, orders, first, sides):
    print("%s strategy: %d bars delivered per run, %d orders; %d timed runs of each side, alternated"
          % (kind, bars, orders, len(sides["backtest"])))
    print("  first backtest of the process: %.3f s" % first)
    names = [("backtest", "backtest through tamber"), ("delivery", "delivery path alone"),
             ("loop", "bare Python loop")]
    for key, name in names:
        if key in sides:
            times = sides[key]
            median = statistics.median(times)
            print("  %-24s median %.3f s (%.0f bars/s), min %.3f s, max %.3f s"
                  % (name + ":", median, bars / median, min(times), max(times)))
    loop = statistics.median(sides["loop"])
    for key in ("backtest", "delivery"):
        if key in sides:
            print("  ratio %s / loop:  %.2f of the medians, %.2f of the minimums"
                  % (key, statistics.median(sides[key]) / loop, min(sides[key]) / min(sides["loop"])))
    sys.stdout.flush()


def run_one(kind):
    home = tempfile.mkdtemp(prefix="tamber-bench-")
    os.environ["HOME"] = home
    os.environ["TZ"] = "Asia/Shanghai"
    time.tzset()
    # The benchmark's own build of the module: the user's module plus the
    # delivery hook (delivery_hook.cpp).
    sys.path.insert(0, os.path.join(BUILD, "bench", "python"))
    address, collector = free_address(), free_address()
    peer = subprocess.Popen([os.path.join(BUILD, "tests", "python", "tamber_data_peer"), address, collector],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert peer.stdout.readline().strip() == "ready"
    import tamber

    tamber.py_vqi_set_serv_addr(address)
    tamber.py_vqi_set_pipe(collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config(START, END, 10000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe(",".join(SYMBOLS), "1d", False)
    bench = Bench(kind, tamber)

    first = bench.backtest()
    bars, orders = bench.state["bars"], bench.state["orders"]

    # The warm-up: the same backtest again, recording the bars it delivers.
    seen = []

    def recording(callback):
        def wrapper(topic, payload):
            if topic == "data.api.Bar":
                seen.append((payload.symbol, payload.open, payload.close, payload.volume))
            callback(topic, payload)

        return wrapper

    bench.backtest(recording)
    assert len(seen) == bars and bench.state["orders"] == orders
    ready = []
    for symbol, open_, close, volume in seen:
        bar = tamber.CBar()
        bar.symbol = symbol
        bar.open, bar.close, bar.volume = open_, close, volume
        ready.append(bar)
    del seen
    bench.loop(ready)

    hook = None
    if kind == "plain":
        hook = ctypes.PyDLL(tamber.__file__).tamber_bench_deliver_bars
        hook.argtypes = [ctypes.c_int, ctypes.c_int]
        hook.restype = ctypes.c_int

    sides = collections.defaultdict(list)

    def backtest():
        sides["backtest"].append(bench.backtest())
        assert bench.state["bars"] == bars and bench.state["orders"] == orders

    def loop():
        sides["loop"].append(bench.loop(ready))
        assert bench.state["bars"] == bars and bench.state["orders"] == orders

    def delivery():
        sides["delivery"].append(bench.delivery(hook, bars))
        assert bench.state["bars"] == bars

    order = [backtest, loop] + ([delivery] if hook else [])
    for round_ in range(REPEATS):
        for side in order if round_ % 2 == 0 else reversed(order):
            side()

    tamber.py_vqi_set_data_callback(None)
    peer.stdin.close()
    peer.wait()
    report(kind, bars, orders, first, sides)
    shutil.rmtree(home, True)


def main():
    if len(sys.argv) > 2:
        run_one(sys.argv[2])
        return
    for kind in ("plain", "trading"):
        subprocess.check_call([sys.executable, __file__, BUILD, kind] + sys.argv[3:4])


if __name__ == "__main__":
    main()
