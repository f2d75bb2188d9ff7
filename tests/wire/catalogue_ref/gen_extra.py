#!/usr/bin/python3
"""Writes more expected results, built from tables.py with the reference
encoder, into the folder given on the command line:

expected_absent_<group>.inc (groups as in gen_expected.py): for every field of
every structure, what reading the structure fully set (the rule of
gen_expected.py) but with that one field left out gives. Each line is
  VQ_ABSENT_CASE(Type, tag, "<error>")
with "BaseInputStream field not found:%d %d %d" (the tag and its accepted type
pair) for a required field, "" for an optional one.

expected_backresult.inc: the encoding of one complete backtest result, for
comparison with the C++ structures filled by hand with the same values
(tests/wire/catalogue_local_test.cpp). The file defines two macros, each a hex text (uppercase, no blanks, split
into adjacent string literals):
  VQ_BACKRESULT_SAMPLE_HEX   the sample PProtocol::BackResult encoded on its own
  VQ_BACKRESULT_INSERT_HEX   a PProtocol::QueryReqBackResult that inserts it:
                             seq 3, req_type 7, owner "local", the sample's
                             strategy_id and finish_time, flag and flag2 false

The sample: three trading days; day 0 holds one position and one order, day 1
two positions and two orders (the second rejected), day 2 no position and no
order; four log lines, one of them with a UTF-8 Chinese text. Every value is
written out below; both sides must agree on them, nothing else.
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gen_expected  # noqa: E402
import refenc  # noqa: E402
import tables  # noqa: E402

CATALOGUE = gen_expected.CATALOGUE
DAY_MS = 86400000
BASE_MS = 1577894400000  # 2020-01-02 00:00:00 +08:00
ACCOUNT_NAME = "\u6a21\u62df\u8d26\u6237"  # "simulated account"
SYMBOLS = ("SHSE.600000", "SZSE.000001")
TRADE_DATES = ("2020-01-02", "2020-01-03", "2020-01-06")


def make(name, **values):
    out = gen_expected.default_struct(name)
    for key, value in values.items():
        if key not in out:
            raise KeyError("%s has no field %s" % (name, key))
        out[key] = value
    return out


def position(day, k):
    volume = 100 * (k + 1) * (day + 1)
    return make("PProtocol::Position",
                account_id="acc-01", account_name=ACCOUNT_NAME, symbol=SYMBOLS[k],
                side=1, volume=volume, volume_today=volume if day == 0 else 0,
                vwap=10.5 + k, amount=(10.5 + k) * volume, price=10.75 + day,
                fpnl=-12.5 * (k + 1), cost=(10.5 + k) * volume,
                order_frozen=0, order_frozen_today=0,
                available=volume - 100, available_today=0,
                last_price=10.75 + day, last_volume=100, last_inout=-100 * k,
                change_reason=2, change_event_id="ev-%d-%d" % (day, k), has_dividend=0,
                created_at=BASE_MS + day * DAY_MS, updated_at=BASE_MS + day * DAY_MS + 54000000)


def order(day, k):
    rejected = k == 1
    return make("PProtocol::Order",
                strategy_id="strat-7", account_id="acc-01", account_name=ACCOUNT_NAME,
                cl_ord_id="cl-%d-%d" % (day, k), order_id="o-%d-%d" % (day, k),
                ex_ord_id="" if rejected else "ex-%d" % (day * 10 + k),
                symbol=SYMBOLS[k], side=1 + k, position_effect=1 + k, position_side=1,
                order_type=1, order_duration=0, order_qualifier=0, order_src=1,
                status=8 if rejected else 3, ord_rej_reason=99 if rejected else 0,
                ord_rej_reason_detail="no money" if rejected else "",
                price=10.5 + k, stop_price=0.0, order_style=1, volume=100 * (day + 1),
                value=(10.5 + k) * 100 * (day + 1), percent=0.0, target_volume=0,
                target_value=0.0, target_percent=0.0,
                filled_volume=0 if rejected else 100 * (day + 1),
                filled_vwap=0.0 if rejected else 10.5 + k,
                filled_amount=0.0 if rejected else (10.5 + k) * 100 * (day + 1),
                filled_commission=0.0 if rejected else 0.3125,
                created_at=BASE_MS + day * DAY_MS + 34200000 + k,
                updated_at=BASE_MS + day * DAY_MS + 34260000 + k)


def cash(day):
    return make("PProtocol::Cash",
                account_id="acc-01", account_name=ACCOUNT_NAME, currency=1,
                nav=1000000.0 + 250.5 * day, pnl=250.5 * day, fpnl=-37.5 * day,
                frozen=0.0, order_frozen=0.0, available=998950.0 - 1024.0 * day,
                balance=1000000.0 + 250.5 * day, cum_inout=0.0, cum_trade=1050.0 * (day + 1),
                cum_pnl=250.5 * day, cum_commission=0.3125 * (day + 1), last_trade=1050.0,
                last_pnl=250.5, last_commission=0.3125, last_inout=0.0, change_reason=1,
                change_event_id="cash-%d" % day,
                created_at=BASE_MS, updated_at=BASE_MS + day * DAY_MS + 54000000)


def oneday(day):
    counts = (1, 2, 0)
    return make("PProtocol::OnedayInfo",
                positions=[position(day, k) for k in range(counts[day])],
                orders=[order(day, k) for k in range(counts[day])],
                cash=cash(day), trade_date=TRADE_DATES[day],
                pnl_ratio=0.000250 * day, pnl_ratio_annual=0.0625 * day,
                bench_pnl_ratio=-0.125 * day, bench_pnl_ratio_annual=-0.5 * day,
                day_return=0.0001220703125 * day, bench_day_return=-0.0009765625 * day)


def log_line(level, message, time):
    return make("PProtocol::LogInfo", level=level, message=message, time=time,
                category="", strategy_id="strat-7", user_token="tok-A")


def sample():
    return make(
        "PProtocol::BackResult",
        kind=0,
        run_para=make("PProtocol::RunningPara", start="2020-01-02", end="2020-01-06",
                      initial_cash=1000000.0, base_ratio=1.0, commission_ratio=0.0003,
                      extra_ratio=0.0001, extra_int=1, cache_mode=1),
        days=[oneday(d) for d in range(3)],
        texts=[],
        strategy_id="strat-7",
        indicator=make("PProtocol::Indicator", account_id="acc-01", pnl_ratio=0.0005,
                       pnl_ratio_annual=0.125, sharp_ratio=1.75, max_drawdown=-0.03125,
                       risk_ratio=0.5, open_count=3, close_count=1, win_count=1, lose_count=0,
                       win_ratio=1.0, created_at=BASE_MS, updated_at=BASE_MS + 4 * DAY_MS,
                       alpha=0.015625, beta=0.875, sortino_rate=2.5, information_ratio=-0.25,
                       bench_ratio=-0.25, bench_annul_ratio=-1.0, win_amount=501.0,
                       loss_amount=0.0, win_loss_ratio=0.0),
        status=0,
        finish_time=BASE_MS + 5 * DAY_MS + 123,
        user_token="tok-A",
        elapsed=98765,
        logs=[log_line(600, "backtest started", BASE_MS + 1),
              log_line(300, "\u4e0b\u5355\u5931\u8d25: no money", BASE_MS + 2),  # "order failed"
              log_line(700, "", 0),
              log_line(400, "day 2020-01-06 has no orders", BASE_MS + 4 * DAY_MS)])


def insert_request(result):
    return make("PProtocol::QueryReqBackResult", seq=3, req_type=7, owner="local",
                strategy_id=result["strategy_id"], results=[result], flag=False, flag2=False,
                finish_time=result["finish_time"])


def absent_text(group):
    lines = ["// Generated by gen_extra.py from tables.py; do not edit."]
    for s in tables.STRUCTURES:
        if s["group"] != group:
            continue
        for tag, field, word, required, default, keeps in s["fields"]:
            error = ""
            if required:
                error = "BaseInputStream field not found:%d %d %d" % ((tag,) + refenc.accepted_pair(word))
            lines.append('VQ_ABSENT_CASE(%s, %d, "%s")' % (s["name"], tag, error))
    return "\n".join(lines) + "\n"


def backresult_text():
    result = sample()
    lines = ["// Generated by gen_extra.py from tables.py; do not edit.",
             "#define VQ_BACKRESULT_SAMPLE_HEX " +
             gen_expected.literal(refenc.encode("PProtocol::BackResult", result, CATALOGUE)),
             "#define VQ_BACKRESULT_INSERT_HEX " +
             gen_expected.literal(refenc.encode("PProtocol::QueryReqBackResult",
                                                insert_request(result), CATALOGUE))]
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2:
        print("usage: gen_extra.py <output folder>", file=sys.stderr)
        return 2
    files = {"expected_absent_%s.inc" % g: absent_text(g) for g in gen_expected.GROUPS}
    files["expected_backresult.inc"] = backresult_text()
    os.makedirs(argv[1], exist_ok=True)
    for name, text in files.items():
        with open(os.path.join(argv[1], name), "w", encoding="ascii") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
