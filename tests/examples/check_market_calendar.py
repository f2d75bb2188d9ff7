#!/usr/bin/env python3
"""Starts the example market-data peer as the runner does and checks the
trading calendar the kit derives from its holidays, for every market name a
strategy may ask with: the stock exchanges and the futures exchanges.

Usage: check_market_calendar.py <source folder> <build folder>
"""
import os
import shutil
import sys
import tempfile

from mainland_calendar import trading_days

# Each market name the kit sends as one of the three market types the peer
# serves: 1 ("SH"), 0 ("SZ", the exchanges' long names and the futures
# exchanges) and 3 ("IC").
MARKETS = ["SH", "SHSE", "XSHG", "SZ", "SZSE", "XSHE", "SHFE", "XDCE", "XINE", "XZCE", "CCFX", "IC"]

# (question, market-independent answer) about the neighbours of a date.
NEIGHBOURS = [
    ("next", "2020-12-31", "2021-01-04"),  # over New Year's Day 2021
    ("previous", "2020-01-02", "2019-12-31"),  # over New Year's Day 2020
    ("next", "2020-01-23", "2020-02-03"),  # over the Spring Festival
    ("previous", "2020-10-09", "2020-09-30"),  # over the National Day week
]


def main():
    source, build = sys.argv[1], sys.argv[2]
    sys.path.insert(0, os.path.join(source, "examples"))
    import run_strategy

    os.environ["HOME"] = tempfile.mkdtemp(prefix="tamber-calendar-home-")
    run_strategy.use_exchange_clock()
    failures = []
    try:
        with run_strategy.MarketPeer(build) as peer:
            tamber = run_strategy.import_module(build)
            tamber.py_vqi_set_serv_addr(peer.server)
            tamber.py_vqi_init()  # opens the links, as a run does before "init"
            expected = trading_days("2020-01-01", "2020-12-31")
            for market in MARKETS:
                got = tamber.py_vqi_get_trading_dates(market, "2020-01-01", "2020-12-31")
                if got != expected:
                    extra = sorted(set(got) - set(expected))
                    missing = sorted(set(expected) - set(got))
                    failures.append("%s: extra %s, missing %s" % (market, extra[:5], missing[:5]))
                for way, date, answer in NEIGHBOURS:
                    ask = getattr(tamber, "py_vqi_get_%s_trading_date" % way)
                    if ask(market, date) != answer:
                        failures.append("%s: %s trading date of %s is %r, not %s" %
                                        (market, way, date, ask(market, date), answer))
    finally:
        shutil.rmtree(os.environ["HOME"], ignore_errors=True)
    if failures:
        sys.exit("\n".join(failures))
    print("%d markets: the trading days of 2020 and the neighbours over holidays are right" % len(MARKETS))


if __name__ == "__main__":
    main()
