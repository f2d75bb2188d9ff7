#!/usr/bin/env python3
"""Runs strategy files through examples/run_strategy.py, as a user would,
with HOME and the current folder in fresh folders, and checks what comes
out: the strategy's exit status, the order of the lines when the output goes
to a pipe, the collector's summary, and the result's CSV files (one row per
day of the result, the days being the trading days of the range, one row
per order placed, the drawdown column agreeing with the indicator).

Usage: check_run_strategy.py <source folder> <build folder>
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

from mainland_calendar import trading_days

START, END = "2020-06-01", "2020-07-31"

# A small strategy: buys 20000 worth of a stock on its first bar (whole lots
# of 100 shares) and sells it back after ten bars; prints the trading days it
# asked for in "init" so the check can compare them with the CSV rows.
TRADER = '''
import sys
import tamber

class Trader:
    def __init__(self):
        self.bars = 0
        self.orders = []
    def order(self, symbol, side, effect, style, **quantity):
        order = tamber.COrder()
        order.symbol, order.side, order.position_effect = symbol, side, effect
        order.order_type, order.order_style = 1, style
        for name, value in quantity.items():
            setattr(order, name, value)
        placed = tamber.py_vqi_place_order(order)
        print("order %s volume %d status %d" % (placed.symbol, placed.volume, placed.status))
    def __call__(self, topic, payload):
        if topic == "init":
            days = tamber.py_vqi_get_trading_dates("SH", "{start}", "{end}")
            print("trading days " + ",".join(days))
        elif topic == "data.api.Bar":
            self.bars += 1
            if self.bars == 1:
                self.order(payload.symbol, 1, 1, 2, value=20000.0)
            elif self.bars == 11:
                # A target order names the position's side; the kit sells
                # down to the target.
                self.order(payload.symbol, 1, 1, 4, target_volume=0, position_side=1)

tamber.py_vqi_set_backtest_config("{start}", "{end}", 100000.0, 0.0003, 0.0, 0, 1)
tamber.py_vqi_subscribe("SH.600036", "1d", False)
tamber.py_vqi_set_data_callback(Trader())
print("strategy starts, arguments " + " ".join(sys.argv[1:]))
tamber.py_vqi_run()
print("strategy ends")
'''.format(start=START, end=END)

# A short backtest that places nothing.
QUIET = '''
import tamber
tamber.py_vqi_set_backtest_config("2020-06-01", "2020-06-05", 100000.0, 0.0003, 0.0, 0, 1)
tamber.py_vqi_subscribe("SH.600000", "1d", False)
tamber.py_vqi_set_data_callback(lambda topic, payload: None)
tamber.py_vqi_run()
'''

# (name, file body, arguments, exit status, texts the output must hold)
CASES = [
    ("trader", TRADER, ["--fast", "1"], 0,
     ["strategy starts, arguments --fast 1", "strategy ends", "collector: 1 backtest result(s)",
      "collector: strategy trader, status 0"]),
    ("exits_three", "import sys\nprint('leaving')\nsys.exit(3)\n", [], 3,
     ["leaving", "collector: 0 backtest result(s)", "failed with status 3"]),
    ("raises", "raise ValueError('broken strategy')\n", [], 1,
     ["ValueError: broken strategy", "collector: 0 backtest result(s)", "failed with status 1"]),
    # The file's name is the strategy id: shown, and naming the CSV files, in UTF-8.
    ("\u5747\u503c\u56de\u5f52\u7b56\u7565", QUIET, [], 0,
     ["collector: strategy \u5747\u503c\u56de\u5f52\u7b56\u7565, status 0",
      "/\u5747\u503c\u56de\u5f52\u7b56\u7565-"]),
    # One GBK cannot hold is refused before the file runs.
    ("\u7b56\u7565\U0001f600", "print('ran')\n", [], 2,
     ["cannot be the strategy id", "position 2", "rename the file"]),
    ("wrong_field", "import tamber\ntamber.COrder().symbol = 600000\n", [], 1,
     ["TypeError: COrder.symbol must be str, not int"]),
]


def fail(message, out):
    sys.exit("%s\n--- output ---\n%s" % (message, out))


def check_order_of_lines(out):
    """Piped, the module's load line sits between the runner's first line and
    the strategy's, and the collector's lines come last."""
    lines = out.splitlines()
    try:
        market = lines.index(next(l for l in lines if l.startswith("Market data: the synthetic daily bars")))
        banner = lines.index("externsion before_main ")
        starts = lines.index(next(l for l in lines if l.startswith("strategy starts")))
        ends = lines.index("strategy ends")
        collector = lines.index("collector: 1 backtest result(s)")
    except (ValueError, StopIteration):
        fail("a line is missing", out)
    if not market < banner < starts < ends < collector:
        fail("the lines are out of order", out)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def check_files(out, results):
    days = re.search(r"collector: strategy trader, status 0, (\d+) day\(s\), pnl_ratio \S+, max_drawdown (\S+)",
                     out)
    day_file = re.search(r"^collector: daily rows \((\d+)\) in (.+-days\.csv)$", out, re.M)
    order_file = re.search(r"^collector: orders \((\d+)\) in (.+-orders\.csv)$", out, re.M)
    if not days or not day_file or not order_file:
        fail("the collector named no CSV files", out)
    for found in (day_file, order_file):
        if os.path.dirname(found.group(2)) != results or not os.path.isfile(found.group(2)):
            fail("%s is not a file in %s" % (found.group(2), results), out)
    rows = read_csv(day_file.group(2))
    asked = re.search(r"trading days (\S+)", out).group(1).split(",")
    if len(rows) != int(days.group(1)) or int(day_file.group(1)) != len(rows):
        fail("%d daily rows for a result of %s days" % (len(rows), days.group(1)), out)
    if [r["date"] for r in rows] != trading_days(START, END) or asked != trading_days(START, END):
        fail("the daily rows are not the trading days of the range", out)
    if abs(max(float(r["drawdown"]) for r in rows) - float(days.group(2))) > 1e-6:
        fail("the drawdown column does not reach the indicator's max drawdown", out)
    if abs(float(rows[0]["balance"]) - 100000.0) > 100 or any(r["nav"] == "" for r in rows):
        fail("the first day's balance is not about the initial cash", out)

    orders = read_csv(order_file.group(2))
    placed = re.findall(r"order SH\.600036 volume (\d+) status (\d+)", out)
    if len(placed) != 2 or [p[1] for p in placed] != ["3", "3"] or placed[0][0] != placed[1][0]:
        fail("the strategy's two orders were not both filled", out)
    if [(o["side"], o["volume"], o["status"]) for o in orders] != [("buy", placed[0][0], "filled"),
                                                                    ("sell", placed[1][0], "filled")]:
        fail("the order rows are not the orders placed", out)
    if int(placed[0][0]) % 100 != 0 or float(orders[0]["commission"]) < 5.0:
        fail("a value order was not whole lots or paid less than the least commission", out)


def main():
    source, build = sys.argv[1], sys.argv[2]
    runner = os.path.join(source, "examples", "run_strategy.py")
    for name, body, arguments, status, texts in CASES:
        folder = tempfile.mkdtemp(prefix="tamber-runner-")
        try:
            strategy = os.path.join(folder, name + ".py")
            with open(strategy, "w") as f:
                f.write(body)
            results = os.path.join(folder, "my results")
            env = dict(os.environ, HOME=folder, TZ="Asia/Shanghai")
            run = subprocess.run([sys.executable, runner, "--build", build, "--results", results, strategy] +
                                 arguments, cwd=folder, env=env, capture_output=True, text=True,
                                 errors="replace", timeout=120)
            out = run.stdout + run.stderr
            if run.returncode != status:
                fail("%s exited with %d, not %d" % (name, run.returncode, status), out)
            for text in texts:
                if text not in out:
                    fail("%s: no %r in the output" % (name, text), out)
            if name == "trader":
                check_order_of_lines(run.stdout)
                check_files(run.stdout, results)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        print("%s: as expected" % name)


if __name__ == "__main__":
    main()
