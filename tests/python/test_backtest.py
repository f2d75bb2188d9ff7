# A Python strategy's backtest end to end through the module, against the
# test data server and its result collector.
import weakref

import pytest


def make_order(tamber, side, effect):
    order = tamber.COrder()
    order.symbol = "SH.600000"
    order.volume = 100
    order.side = side
    order.position_effect = effect
    order.order_type = 1
    order.order_style = 1
    return order


def test_backtest_delivers_in_order_and_books_the_orders(tamber, peer):
    events = []
    placed = []

    def callback(topic, payload):
        events.append(topic)
        if topic == "data.api.Bar":
            bars = events.count("data.api.Bar")
            if bars == 1:
                placed.append(("buy", tamber.py_vqi_place_order(make_order(tamber, 1, 1)), list(events)))
                placed.append(("sell", tamber.py_vqi_place_order(make_order(tamber, 2, 2)), list(events)))
            elif bars == 2:
                placed.append(("sell", tamber.py_vqi_place_order(make_order(tamber, 2, 2)), list(events)))
        if topic in ("core.api.Indicator", "backtest-finished"):
            placed.append((topic, payload, None))

    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_pipe(peer.collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe("SH.600000", "1d", False)
    tamber.py_vqi_schedule("1d", "09:31:00")
    tamber.py_vqi_set_data_callback(callback)
    tamber.py_vqi_run()
    assert events.count("data.api.Bar") == 7
    assert events.count("schedule") == 7
    assert events.index("init") < events.index("schedule") < events.index("data.api.Bar")
    assert events[-2:] == ["core.api.Indicator", "backtest-finished"]

    buy, refused, sold = placed[0], placed[1], placed[2]
    # The buy fills at once: its order and report came before the call returned.
    assert buy[1].status == 3 and buy[1].filled_volume == 100
    assert buy[2][-2:] == ["core.api.Order", "core.api.ExecRpt"]
    # A same-day sell is refused (T+1), with its reason readable as UTF-8.
    assert refused[1].status == 8 and refused[1].ord_rej_reason_detail != ""
    # The next day it fills.
    assert sold[1].status == 3 and sold[1].filled_volume == 100
    indicator, finished = placed[3][1], placed[4][1]
    assert isinstance(indicator, tamber.CIndicator) and indicator is not finished
    assert indicator.pnl_ratio == finished.pnl_ratio

    # "卖出平仓 ...可用数量[0] 不足": a sell to close, nothing available.
    assert refused[1].ord_rej_reason_detail.startswith("\u5356\u51fa\u5e73\u4ed3 SH.600000")

    # After the run: both fills reported at the day's close, nothing held,
    # the cash up by the gain less the commissions.
    reports = tamber.py_vqi_get_execution_reports("DEFAULT")
    assert [(r.side, r.volume) for r in reports] == [(1, 100), (2, 100)]
    assert [r.price for r in reports] == pytest.approx([10.01, 10.02], abs=1e-5)
    assert tamber.py_vqi_get_positions("DEFAULT") == []
    (cash,) = tamber.py_vqi_get_cash("DEFAULT")
    assert cash.cum_commission > 0
    assert cash.available == pytest.approx(1000000.0 + 1.0 - cash.cum_commission, abs=1e-3)
    assert "collected 1" in " ".join(peer.finish())


def test_bar_payloads_read_as_delivered_whether_kept_or_not(tamber, peer):
    # Deliveries may fill a payload nobody kept again for the next bar: a
    # payload that is kept, weakly referenced or given an attribute of its
    # own must never change afterwards, nor lend that attribute to another.
    def snapshot(bar):
        return (bar.symbol, bar.bob, bar.eob, bar.open, bar.close, bar.high, bar.low, bar.volume, bar.amount,
                bar.pre_close, bar.position, bar.frequency)

    kept, weak, snapshots, leaked = [], [], [], []

    def callback(topic, payload):
        if topic != "data.api.Bar":
            return
        n = len(snapshots)
        snapshots.append(snapshot(payload))
        if hasattr(payload, "note"):
            leaked.append(n)
        if n % 4 == 0:
            kept.append((payload, snapshots[-1]))
        elif n % 4 == 1:
            payload.note = n
        elif n % 4 == 2:
            weak.append((weakref.ref(payload), snapshots[-1]))

    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_pipe(peer.collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe("SH.600000,SZ.000001", "1d", False)
    tamber.py_vqi_set_data_callback(callback)
    tamber.py_vqi_run()

    assert len(snapshots) == 14 and len(set(snapshots)) == 14
    assert {s[0] for s in snapshots} == {"SH.600000", "SZ.000001"} and {s[11] for s in snapshots} == {"1d"}
    assert leaked == []
    assert len({id(bar) for bar, _ in kept}) == len(kept)
    for bar, seen in kept:
        assert snapshot(bar) == seen
    for ref, seen in weak:
        bar = ref()
        assert bar is None or snapshot(bar) == seen
