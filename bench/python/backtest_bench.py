"""Times a Python strategy's backtest through the module tamber against a
bare Python loop, in one process.

The backtest: 100 symbols, daily bars from 2010-01-04 to 2019-12-31 (about
2500 trading days each), served by the tests' data peer; the bar callback
does a little arithmetic. The baseline: the same callable called with the
same number of ready-made CBar objects. Between the two, the module's
delivery path alone: as many ready native bars handed to the module's
strategy object through a benchmark hook (delivery_hook.cpp), each delivered
to the same callable as in the backtest. Prints the three rates in bars per
second and the ratios to the loop.

Run from the source folder, after building tamber and tamber_data_peer:
    /usr/bin/python3 bench/python/backtest_bench.py [build folder]
"""
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
HOME = tempfile.mkdtemp(prefix="tamber-bench-")
os.environ["HOME"] = HOME
os.environ["TZ"] = "Asia/Shanghai"
time.tzset()
sys.path.insert(0, os.path.join(BUILD, "src", "python"))

SYMBOLS = ["SH.%06d" % (600000 + i) for i in range(100)]
START, END = "2010-01-04", "2019-12-31"


def free_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % s.getsockname()[1]


def main():
    address, collector = free_address(), free_address()
    peer = subprocess.Popen([os.path.join(BUILD, "tests", "python", "tamber_data_peer"), address, collector],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert peer.stdout.readline().strip() == "ready"
    import tamber

    state = {"bars": 0, "sum": 0.0}

    def callback(topic, payload):
        if topic == "data.api.Bar":
            state["bars"] += 1
            state["sum"] += (payload.close - payload.open) * 1.0001 + payload.volume * 1e-9

    tamber.py_vqi_set_serv_addr(address)
    tamber.py_vqi_set_pipe(collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config(START, END, 10000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe(",".join(SYMBOLS), "1d", False)
    tamber.py_vqi_set_data_callback(callback)
    started = time.perf_counter()
    tamber.py_vqi_run()
    backtest = time.perf_counter() - started
    bars = state["bars"]

    hook = ctypes.PyDLL(tamber.__file__).tamber_bench_deliver_bars
    hook.argtypes = [ctypes.c_int, ctypes.c_int]
    state["bars"] = 0
    started = time.perf_counter()
    assert hook(len(SYMBOLS), bars) == 0
    delivery = time.perf_counter() - started
    assert state["bars"] == bars

    ready = []
    for i in range(bars):
        bar = tamber.CBar()
        bar.symbol = SYMBOLS[i % len(SYMBOLS)]
        bar.open, bar.close, bar.volume = 10.0, 10.5 + i % 7, 100000.0
        ready.append(bar)
    state["bars"] = 0
    started = time.perf_counter()
    for bar in ready:
        callback("data.api.Bar", bar)
    loop = time.perf_counter() - started

    peer.stdin.close()
    peer.wait()
    print("bars delivered:          %d" % bars)
    print("backtest through tamber: %.3f s, %.0f bars/s" % (backtest, bars / backtest))
    print("delivery path alone:     %.3f s, %.0f bars/s" % (delivery, bars / delivery))
    print("bare Python loop:        %.3f s, %.0f bars/s" % (loop, bars / loop))
    print("ratio backtest / loop:   %.2f" % (backtest / loop))
    print("ratio delivery / loop:   %.2f" % (delivery / loop))
    shutil.rmtree(HOME, True)


if __name__ == "__main__":
    main()
