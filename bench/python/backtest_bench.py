"""Times Python strategies' backtests through the module tamber against a
bare Python loop over the same callable and bars, each in one process.

The backtests: 100 symbols, daily bars from 2010-01-04 to 2019-12-31 (about
2600 trading days each), served by the tests' data peer.
- plain: the bar callback does a little arithmetic and places no orders.
  Between the backtest and the loop, the module's delivery path alone: as
  many ready native bars handed to the module's strategy object through a
  benchmark hook (delivery_hook.cpp), each delivered to the same callable.
- trading: the bar callback keeps simple moving averages of 10 and 30 closes
  per symbol and buys 100 shares on the upward cross, closing them on the
  downward one.
The baseline of each: the same callable called with as many ready-made CBar
objects; for trading, those carry the bars the backtest delivered, in the
same order (recorded in a second backtest in the process), and the orders
the callable places are built but not sent. Prints the rates in bars per
second and the ratios to the loop.

Run from the source folder, after building tamber and tamber_data_peer:
    /usr/bin/python3 bench/python/backtest_bench.py [build folder] [plain|trading]
Without a strategy both run, each in a process of its own.
"""
import collections
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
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


def run_one(kind):
    home = tempfile.mkdtemp(prefix="tamber-bench-")
    os.environ["HOME"] = home
    os.environ["TZ"] = "Asia/Shanghai"
    time.tzset()
    sys.path.insert(0, os.path.join(BUILD, "src", "python"))
    address, collector = free_address(), free_address()
    peer = subprocess.Popen([os.path.join(BUILD, "tests", "python", "tamber_data_peer"), address, collector],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert peer.stdout.readline().strip() == "ready"
    import tamber

    state = {"bars": 0, "sum": 0.0, "orders": 0}
    seen = []
    if kind == "plain":
        inner = plain_strategy(state)
    else:
        inner = trading_strategy(state, tamber, tamber.py_vqi_place_order)

    def recording(topic, payload):
        if topic == "data.api.Bar":
            seen.append((payload.symbol, payload.open, payload.close, payload.volume))
        inner(topic, payload)

    tamber.py_vqi_set_serv_addr(address)
    tamber.py_vqi_set_pipe(collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config(START, END, 10000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe(",".join(SYMBOLS), "1d", False)
    tamber.py_vqi_set_data_callback(inner)
    started = time.perf_counter()
    tamber.py_vqi_run()
    backtest = time.perf_counter() - started
    bars, orders = state["bars"], state["orders"]

    delivery = None
    if kind == "plain":
        hook = ctypes.PyDLL(tamber.__file__).tamber_bench_deliver_bars
        hook.argtypes = [ctypes.c_int, ctypes.c_int]
        state["bars"] = 0
        started = time.perf_counter()
        assert hook(len(SYMBOLS), bars) == 0
        delivery = time.perf_counter() - started
        assert state["bars"] == bars
        for i in range(bars):
            seen.append((SYMBOLS[i % len(SYMBOLS)], 10.0, 10.5 + i % 7, 100000.0))
        callback = plain_strategy(state)
    else:
        # The same bars again, recorded in a second, untimed backtest, so
        # that the timed one runs the bare callable.
        tamber.py_vqi_set_data_callback(recording)
        state["bars"] = 0
        tamber.py_vqi_run()
        assert state["bars"] == bars
        state = {"bars": 0, "orders": 0}
        callback = trading_strategy(state, tamber, lambda order: None)

    ready = []
    for symbol, open_, close, volume in seen:
        bar = tamber.CBar()
        bar.symbol = symbol
        bar.open, bar.close, bar.volume = open_, close, volume
        ready.append(bar)
    state["bars"] = 0
    started = time.perf_counter()
    for bar in ready:
        callback("data.api.Bar", bar)
    loop = time.perf_counter() - started
    assert state["bars"] == bars
    if kind == "trading":
        assert state["orders"] == orders

    peer.stdin.close()
    peer.wait()
    print("%s strategy: %d bars delivered, %d orders" % (kind, bars, orders))
    print("  backtest through tamber: %.3f s, %.0f bars/s" % (backtest, bars / backtest))
    if delivery is not None:
        print("  delivery path alone:     %.3f s, %.0f bars/s" % (delivery, bars / delivery))
    print("  bare Python loop:        %.3f s, %.0f bars/s" % (loop, bars / loop))
    print("  ratio backtest / loop:   %.2f" % (backtest / loop))
    if delivery is not None:
        print("  ratio delivery / loop:   %.2f" % (delivery / loop))
    sys.stdout.flush()
    shutil.rmtree(home, True)


def main():
    if len(sys.argv) > 2:
        run_one(sys.argv[2])
        return
    for kind in ("plain", "trading"):
        subprocess.check_call([sys.executable, __file__, BUILD, kind])


if __name__ == "__main__":
    main()
