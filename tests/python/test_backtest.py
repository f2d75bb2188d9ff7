# A Python strategy's backtest end to end through the module, against the
# test data server and its result collector.
import sys
import threading
import time
import warnings
import weakref

import pytest

from conftest import interrupt_after_start, run_script, start_script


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
        if "note" in vars(payload):
            leaked.append(n)
        if n % 4 == 0:
            kept.append((payload, snapshots[-1]))
        elif n % 4 == 1:
            vars(payload)["note"] = n  # an attribute of its own (setting an unknown name is refused)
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


def configure_backtest(tamber, peer, start="2020-01-02", end="2020-01-10", symbols="SH.600000"):
    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_pipe(peer.collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config(start, end, 1000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe(symbols, "1d", False)


BACKTEST_SCRIPT = (
    "import tamber\n"
    "tamber.py_vqi_set_serv_addr(%r)\n"
    "tamber.py_vqi_set_pipe(%r)\n"
    "tamber.py_vqi_set_mode(2)\n"
    "tamber.py_vqi_set_backtest_config(%r, %r, 1000000.0, 0.0003, 0.0, 0, 1)\n"
    "tamber.py_vqi_subscribe('SH.600000', '1d', False)\n")


def test_first_exception_of_the_callable_ends_the_backtest_and_comes_out_of_run(peer):
    done = run_script(
        BACKTEST_SCRIPT % (peer.address, peer.collector, "2020-01-02", "2020-01-10") +
        "seen = []\n"
        "def callback(topic, payload):\n"
        "    seen.append(topic)\n"
        "    if topic == 'data.api.Bar' and seen.count('data.api.Bar') == 3:\n"
        "        raise ValueError('the third bar')\n"
        "tamber.py_vqi_set_data_callback(callback)\n"
        "try:\n"
        "    tamber.py_vqi_run()\n"
        "except ValueError as e:\n"
        "    print('raised:', e, e.__traceback__ is not None)\n"
        "print('bars', seen.count('data.api.Bar'), 'finished', 'backtest-finished' in seen)\n")
    assert done.returncode == 0, done.stderr
    assert "raised: the third bar True" in done.stdout
    # No fourth bar, no indicators; the exception is raised once, not
    # printed besides.
    assert "bars 3 finished False" in done.stdout
    assert "Traceback" not in done.stderr
    assert "collected 0" in " ".join(peer.finish())


def test_exception_in_an_order_delivery_ends_the_run_after_the_order(tamber, peer):
    events = []
    placed = []

    def callback(topic, payload):
        events.append(topic)
        if topic == "data.api.Bar" and events.count("data.api.Bar") == 1:
            placed.append(tamber.py_vqi_place_order(make_order(tamber, 1, 1)))
            events.append("after the order")
        if topic == "core.api.Order":
            raise KeyError("in the order's delivery")

    configure_backtest(tamber, peer)
    tamber.py_vqi_set_data_callback(callback)
    with pytest.raises(KeyError, match="in the order's delivery"):
        tamber.py_vqi_run()
    # The order is booked and returned; its report and everything after it
    # are no longer delivered.
    assert placed[0].status == 3
    assert events[events.index("data.api.Bar"):] == ["data.api.Bar", "core.api.Order", "after the order"]
    assert "collected 0" in " ".join(peer.finish())


def test_ctrl_c_ends_a_slow_backtest_with_keyboard_interrupt(peer):
    child = start_script(
        BACKTEST_SCRIPT % (peer.address, peer.collector, "2015-01-05", "2019-12-31") +
        "import time\n"
        "bars = []\n"
        "def callback(topic, payload):\n"
        "    if topic == 'data.api.Bar':\n"
        "        bars.append(payload)\n"
        "        if len(bars) == 1:\n"
        "            print('started', flush=True)\n"
        "        time.sleep(0.02)\n"
        "tamber.py_vqi_set_data_callback(callback)\n"
        "try:\n"
        "    tamber.py_vqi_run()\n"
        "    print('finished', len(bars))\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted', len(bars))\n")
    out, err = interrupt_after_start(child)
    words = out.split()
    assert words[0] == "interrupted", out
    assert 10 < int(words[1]) < 1000  # about 1 s of 20 ms bars, of about 1300
    assert "Traceback" not in err
    assert "collected 0" in " ".join(peer.finish())


def test_second_run_from_a_callback_or_another_thread_is_refused(tamber, peer):
    answers = []
    bars = []

    def try_run():
        try:
            tamber.py_vqi_run()
            answers.append("ran")
        except RuntimeError as e:
            answers.append(str(e))

    def callback(topic, payload):
        if topic != "data.api.Bar":
            return
        bars.append(payload.bob)
        if len(bars) == 1:
            try_run()
        elif len(bars) == 2:
            other = threading.Thread(target=try_run)
            other.start()
            other.join()

    configure_backtest(tamber, peer)
    tamber.py_vqi_set_data_callback(callback)
    tamber.py_vqi_run()
    assert len(answers) == 2
    assert all("a run is already in progress" in answer for answer in answers), answers
    # The first run went on to its end and handed its result over.
    assert len(bars) == 7
    assert "collected 1" in " ".join(peer.finish())


def test_empty_inputs_are_warned_of_and_the_backtest_still_runs(tamber, peer):
    # "SHSE.999999" is refused by the peer: no bars; "5m" is never loaded.
    configure_backtest(tamber, peer, symbols="SH.600000,SHSE.999999")
    tamber.py_vqi_subscribe("SH.600000", "5m", False)
    bars = []
    tamber.py_vqi_set_data_callback(lambda topic, payload: bars.append(1) if topic == "data.api.Bar" else None)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tamber.py_vqi_run()
    texts = [str(w.message) for w in caught if w.category is RuntimeWarning]
    assert len(texts) == 2, texts
    assert "SHSE.999999 has no daily bars between 2020-01-02 and 2020-01-10" in texts[0]
    assert 'frequency "5m" (SH.600000)' in texts[1]
    assert caught[0].filename == __file__  # told at the caller's line
    assert len(bars) == 7

    # A range without data warns of the benchmark and the symbol.
    tamber.py_vqi_unsubscribe("SH.600000", "5m")
    tamber.py_vqi_set_backtest_config("2009-01-05", "2009-01-09", 1000000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_set_data_callback(None)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tamber.py_vqi_run()
    texts = [str(w.message) for w in caught]
    assert any(text.startswith("the benchmark SH.000300 has no daily bars") for text in texts), texts
    assert any(text.startswith("SH.600000 has no daily bars") for text in texts), texts

    # Warnings made errors end the run with that error.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="SH.000300"):
            tamber.py_vqi_run()

    # A run without a run mode does nothing, and says so.
    tamber.py_vqi_set_mode(0)
    with pytest.warns(RuntimeWarning, match="no run mode set"):
        tamber.py_vqi_run()
    assert "collected 2" in " ".join(peer.finish())


def test_other_threads_run_while_the_backtest_delivers_bars(tamber, peer):
    # Bar deliveries keep the interpreter lock from one bar to the next:
    # another Python thread and the timer thread must still get their turns
    # while the callable runs, and the run must end.
    state = {"counted": 0, "stop": False}
    at_bar = []  # (the other thread's count, timer ticks so far) at each bar
    ticks = []

    def count():
        while not state["stop"]:
            state["counted"] += 1

    def callback(topic, payload):
        if topic == "timer":
            ticks.append(1)
        elif topic == "data.api.Bar":
            at_bar.append((state["counted"], len(ticks)))
            for _ in range(20000):  # Python work, across which the interpreter switches
                pass

    configure_backtest(tamber, peer, start="2019-01-02", end="2019-12-31")
    tamber.py_vqi_set_data_callback(callback)
    switch = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    other = threading.Thread(target=count)
    other.start()
    try:
        tamber.py_vqi_set_timer(1)
        tamber.py_vqi_run()
    finally:
        state["stop"] = True
        other.join()
        sys.setswitchinterval(switch)
        tamber.py_vqi_set_data_callback(None)
    assert len(at_bar) > 200
    first, last = at_bar[0], at_bar[-1]
    assert last[0] > first[0], at_bar
    assert last[1] > first[1], at_bar
    assert "collected 1" in " ".join(peer.finish())
