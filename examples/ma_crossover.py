#!/usr/bin/env python3
"""A moving-average crossover strategy on daily bars, backtested through tamber.

For each stock it watches a short and a long moving average of the closes:
when the short one crosses above the long one it buys a lot, when it crosses
back below it sells what it holds. After the backtest it prints the
performance indicator and a short summary of its orders and final positions.

Run it with the runner, which starts the local market-data peer, sets the
module up against it and stops the peer afterwards:

    examples/run_strategy.py examples/ma_crossover.py

(examples/run_ma_crossover.py does just that.) The README's "Writing a
strategy" explains the functions, topics, constants and fill rules used here.
"""
import sys
from collections import defaultdict, deque

import tamber

SYMBOLS = ["SH.600000", "SH.600036", "SZ.000001", "SZ.000002"]
START, END = "2020-03-02", "2020-11-30"
CASH = 1000000.0
COMMISSION = 0.0003
SHORT, LONG = 5, 20
LOT = 1000
BENCHMARK = "SH.000300"  # the backtest's benchmark, fixed by the kit
MIN_COMMISSION = 5.0

BUY, SELL = 1, 2
OPEN, CLOSE = 1, 2
MARKET_ORDER, BY_VOLUME = 1, 1
FILLED = 3


class MovingAverageCrossover:
    def __init__(self):
        self.closes = defaultdict(lambda: deque(maxlen=LONG + 1))
        self.orders = []
        self.indicator = None

    def order(self, symbol, side, effect, volume):
        order = tamber.COrder()
        order.symbol = symbol
        order.volume = volume
        order.side = side
        order.position_effect = effect
        order.order_type = MARKET_ORDER
        order.order_style = BY_VOLUME
        self.orders.append(tamber.py_vqi_place_order(order))

    def held(self, symbol):
        for position in tamber.py_vqi_get_positions("DEFAULT"):
            if position.symbol == symbol:
                return position.available
        return 0

    def on_bar(self, bar):
        closes = self.closes[bar.symbol]
        closes.append(bar.close)
        if len(closes) <= LONG:
            return
        values = list(closes)

        def average(window, end):
            return sum(values[end - window:end]) / window

        before = average(SHORT, LONG) - average(LONG, LONG)
        now = average(SHORT, LONG + 1) - average(LONG, LONG + 1)
        if before <= 0 < now and self.held(bar.symbol) == 0:
            self.order(bar.symbol, BUY, OPEN, LOT)
        elif before >= 0 > now:
            available = self.held(bar.symbol)
            if available > 0:
                self.order(bar.symbol, SELL, CLOSE, available)

    def __call__(self, topic, payload):
        if topic == "data.api.Bar":
            self.on_bar(payload)
        elif topic == "core.api.Indicator":
            self.indicator = payload


def main():
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    strategy = MovingAverageCrossover()
    # The runner has pointed the module at its market-data peer and the
    # result collector; the rest is the strategy's own set-up.
    tamber.py_vqi_set_mode(2)  # backtest
    tamber.py_vqi_set_strategy_id("ma_crossover")
    # Cache mode 1: daily bars by date, asked of the server directly.
    tamber.py_vqi_set_backtest_config(START, END, CASH, COMMISSION, 0.0, 0, 1)
    tamber.py_vqi_subscribe(",".join(SYMBOLS), "1d", False)
    tamber.py_vqi_set_data_callback(strategy)

    print("Moving-average crossover (MA%d/MA%d), %s to %s, %s" % (SHORT, LONG, START, END, ", ".join(SYMBOLS)))
    print("Initial cash %.2f; commission %g%% of the traded amount, at least %.2f an order; "
          "0.1%% tax on the amount sold" % (CASH, COMMISSION * 100, MIN_COMMISSION))
    print("Benchmark %s; orders fill whole at the same day's close, shares bought can be sold "
          "from the next trading day on (T+1)" % BENCHMARK)
    sys.stdout.flush()
    tamber.py_vqi_run()

    ind = strategy.indicator
    if ind is None:
        sys.exit("no indicator came back from the backtest")
    print("Indicator:")
    print("  return %.2f%%, annualised %.2f%%, benchmark %.2f%%" %
          (ind.pnl_ratio * 100, ind.pnl_ratio_annual * 100, ind.bench_ratio * 100))
    print("  max drawdown %.2f%%, Sharpe %.2f, win ratio %.2f (%d won, %d lost)" %
          (ind.max_drawdown * 100, ind.sharp_ratio, ind.win_ratio, ind.win_count, ind.lose_count))
    print("  positions opened %d, closed %d" % (ind.open_count, ind.close_count))

    filled = [o for o in strategy.orders if o.status == FILLED]
    print("Orders: %d placed, %d filled, %d not filled" %
          (len(strategy.orders), len(filled), len(strategy.orders) - len(filled)))
    reports = tamber.py_vqi_get_execution_reports("DEFAULT")
    for symbol in SYMBOLS:
        mine = [r for r in reports if r.symbol == symbol]
        bought = sum(r.volume for r in mine if r.side == BUY)
        sold = sum(r.volume for r in mine if r.side == SELL)
        print("  %s: %d trades, bought %d, sold %d" % (symbol, len(mine), bought, sold))
    print("Final positions:")
    positions = tamber.py_vqi_get_positions("DEFAULT")
    for p in positions:
        print("  %s: %d shares at %.2f, last price %.2f" % (p.symbol, p.volume, p.vwap, p.price))
    if not positions:
        print("  none")
    (cash,) = tamber.py_vqi_get_cash("DEFAULT")
    print("Cash: available %.2f, commission paid %.2f" % (cash.available, cash.cum_commission))


if __name__ == "__main__":
    main()
