#!/usr/bin/env python3
"""Runs the moving-average example through its wrapper, as the main job does,
with HOME in a fresh folder, and checks that what it prints is sane: the
indicator, orders that were filled and booked, final positions that follow
from the trades, one backtest result acknowledged by the collector, and its
CSV files under results/ of the current folder, one row per day of it.

Usage: check_ma_crossover.py <source folder> <build folder>
"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile


def fail(message, out):
    sys.exit("%s\n--- output ---\n%s" % (message, out))


def main():
    source, build = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="tamber-example-home-")
    try:
        env = dict(os.environ, HOME=home, TZ="Asia/Shanghai")
        run = subprocess.run([sys.executable, os.path.join(source, "examples", "run_ma_crossover.py"), build],
                             cwd=home, env=env, capture_output=True, text=True, errors="replace", timeout=120)
        out = run.stdout + run.stderr
        days = re.search(r"collector: strategy ma_crossover, status 0, (\d+) day", out)
        day_file = re.search(r"^collector: daily rows \(\d+\) in (.+-days\.csv)$", out, re.M)
        rows = None
        if day_file and os.path.dirname(day_file.group(1)) == os.path.join(home, "results"):
            with open(day_file.group(1)) as f:
                rows = len(f.readlines()) - 1
        # What the orders file charges, commission and the tax on sales.
        order_file = re.search(r"^collector: orders \(\d+\) in (.+-orders\.csv)$", out, re.M)
        charged = None
        if order_file:
            with open(order_file.group(1), newline="") as f:
                charged = [(float(row["commission"]), float(row["tax"]), row["side"])
                           for row in csv.DictReader(f)]
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if run.returncode != 0:
        fail("the example exited with %d" % run.returncode, out)

    ratio = re.search(r"return (-?\d+\.\d+)%, annualised (-?\d+\.\d+)%, benchmark (-?\d+\.\d+)%", out)
    if not ratio or float(ratio.group(3)) == 0.0:
        fail("no indicator with a benchmark return", out)
    opened = re.search(r"positions opened (\d+), closed (\d+)", out)
    orders = re.search(r"Orders: (\d+) placed, (\d+) filled", out)
    if not opened or not orders or int(orders.group(2)) == 0:
        fail("no filled orders", out)
    trades = re.findall(r"  (S[HZ]\.\d{6}): (\d+) trades, bought (\d+), sold (\d+)", out)
    if len(trades) != 4 or sum(int(t[1]) for t in trades) != int(orders.group(2)):
        fail("the trades per symbol do not add up to the filled orders", out)
    held = dict(re.findall(r"  (S[HZ]\.\d{6}): (\d+) shares at \d+\.\d+", out))
    for symbol, _, bought, sold in trades:
        if int(held.get(symbol, 0)) != int(bought) - int(sold):
            fail("the final position of %s is not what it bought less what it sold" % symbol, out)
    if "collector: 1 backtest result(s)" not in out or not re.search(r"collector: .*status 0, \d+ day", out):
        fail("the collector did not keep exactly one result", out)
    if not days or rows != int(days.group(1)):
        fail("no daily CSV rows under results/, one per day of the result", out)
    # The orders file adds up to the cash record: its commissions and its
    # sales' taxes are what the account paid (each figure rounded to cents).
    paid = re.search(r"commission paid (\d+\.\d+)", out)
    if not paid or charged is None:
        fail("no commission paid on the screen or no orders file", out)
    if any(tax != 0 for _, tax, side in charged if side == "buy") or \
            not any(tax > 0 for _, tax, side in charged if side == "sell"):
        fail("the orders file's tax is not on the sales alone", out)
    if abs(sum(c + t for c, t, _ in charged) - float(paid.group(1))) > 0.01 * (len(charged) + 1):
        fail("the orders file's commissions and taxes do not add up to the commission paid", out)
    for text in ("Initial cash 1000000.00", "Benchmark SH.000300", "same day's close", "not market data"):
        if text not in out:
            fail("the screen does not say %r" % text, out)
    print(out)


if __name__ == "__main__":
    main()
