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


@pytest.mark.parametrize("call, words", [
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", float("nan"), 0.0003, 0.0, 0, 1),
     "initial_cash = nan; allowed: a finite number above 0"),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", -5.0, 0.0003, 0.0, 0, 1),
     "initial_cash = -5;"),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 0.0, 0.0003, 0.0, 0, 1),
     "initial_cash = 0;"),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1e6, float("nan"), 0.0, 0, 1),
     "commission_ratio = nan;"),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1e6, -0.5, 0.0, 0, 1),
     "commission_ratio = -0.5;"),
    (lambda t: t.py_vqi_set_backtest_config("2020-02-30", "2020-03-10", 1e6, 0.0003, 0.0, 0, 1),
     'start = "2020-02-30"; allowed: a date that exists'),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-1-32", 1e6, 0.0003, 0.0, 0, 1),
     'end = "2020-1-32";'),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1e6, 0.0003, 0.0, 0, 5),
     "cache_mode = 5;"),
    (lambda t: t.py_vqi_set_mode(7), "mode = 7; allowed: 1 (live), 2 (backtest)"),
    (lambda t: t.py_vqi_schedule("1x", "09:30:00"), 'date_rule = "1x"; allowed: a whole number'),
    (lambda t: t.py_vqi_schedule("1d", "25:00:00"), 'time_rule = "25:00:00"; allowed: a time of day'),
    (lambda t: t.py_vqi_schedule("1d", "half past nine"), 'time_rule = "half past nine";'),
])
def test_settings_that_cannot_run_raise_value_error_at_the_call(tamber, peer, call, words):
    configure_backtest(tamber, peer)
    tamber.py_vqi_schedule("1d", "09:31:00")
    with pytest.raises(ValueError, match="^py_vqi_") as raised:
        call(tamber)
    assert words in str(raised.value)
    # The refused setting changed nothing: the run is the one set up.
    schedules = []
    tamber.py_vqi_set_data_callback(lambda topic, payload: schedules.append(topic == "schedule"))
    tamber.py_vqi_run()
    assert sum(schedules) == 7
    assert "collected 1" in " ".join(peer.finish())


def test_orders_with_impossible_fields_are_refused_by_name_and_told_at_the_end(tamber, peer):
    # Each order (field, value, what the refusal names) on the first bar; all
    # are refused (status 8) with a reason that names the field.
    def order(symbol="SH.600000", style=1, side=1, effect=1, position_side=0):
        o = tamber.COrder()
        o.symbol, o.order_style, o.side, o.position_effect, o.position_side = symbol, style, side, effect, \
            position_side
        o.order_type, o.volume, o.value, o.target_value = 1, 100, 5000.0, 5000.0
        return o

    cases = [
        (order(side=7), "side\uff1a7 \u8d85\u51fa\u8303\u56f4 [0, 2]"),
        (order(style=9), "order_style\uff1a9 \u8d85\u51fa\u8303\u56f4 [1, 6]"),
        (order(effect=9), "position_effect\uff1a9 \u8d85\u51fa\u8303\u56f4 [0, 4]"),
        (order(style=5, side=0, effect=0, position_side=0), "position_side\uff1a0"),
        # A symbol the backtest has no bars of (the peer has none of it): by
        # volume, by value.
        (order(symbol="SH.999999"), "symbol\uff1aSH.999999 \u5f53\u65e5\u65e0\u884c\u60c5\u6570\u636e"),
        (order(symbol="SH.999999", style=2, effect=0), "symbol\uff1aSH.999999"),
        # Not a stock code (an index).
        (order(symbol="SH.000001"), "\u5165\u53c2\uff1aSH.000001 \u5408\u7ea6\u4e0d\u5408\u6cd5"),
    ]
    placed = []

    def callback(topic, payload):
        if topic == "data.api.Bar" and not placed:
            placed.extend((tamber.py_vqi_place_order(o), words) for o, words in cases)
            # One more for the cash: more than the account holds.
            big = order()
            big.volume = 10 ** 7
            placed.append((tamber.py_vqi_place_order(big), "\u53ef\u7528\u8d44\u91d1["))

    configure_backtest(tamber, peer)
    tamber.py_vqi_set_data_callback(callback)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tamber.py_vqi_run()
    for result, words in placed:
        assert result.status == 8, (words, result.ord_rej_reason_detail)
        assert words in result.ord_rej_reason_detail
    # One warning at the end: the count per reason, the first order of each.
    told = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
    assert len(told) == 1, told
    lines = told[0].splitlines()
    assert lines[0].startswith("8 orders were refused in this backtest")
    assert lines[1].startswith("  4 x a field of the order cannot be used")
    assert lines[1].endswith("; the first: 2020-01-02 SH.600000 order_style 1: \u5165\u53c2side\uff1a7 "
                             "\u8d85\u51fa\u8303\u56f4 [0, 2]")
    assert lines[2].startswith("  1 x the symbol is not a tradable stock code")
    assert lines[3].startswith("  2 x no bar of the symbol on the day; the first: 2020-01-02 SH.999999")
    assert lines[4].startswith("  1 x not enough cash available")
    assert len(lines) == 5
    assert caught[0].filename == __file__
    assert "collected 1" in " ".join(peer.finish())


def test_one_set_up_run_twice_in_one_process_gives_equal_results(tamber, peer):
    # A monthly-style rebalance: a schedule, target percent orders, sells
    # before buys. The whole set-up is given again before the second run.
    def run_once():
        seen = {"schedules": 0, "orders": []}

        def callback(topic, payload):
            if topic == "schedule":
                seen["schedules"] += 1
                n = seen["schedules"]
                for symbol in ("SH.600000", "SZ.000001"):
                    o = tamber.COrder()
                    o.symbol, o.order_style, o.position_side, o.order_type = symbol, 6, 1, 1
                    o.target_percent = 0.3 if n % 2 else 0.1
                    r = tamber.py_vqi_place_order(o)
                    seen["orders"].append((r.symbol, r.status, r.volume, r.side))
            elif topic == "core.api.Indicator":
                seen["indicator"] = (payload.pnl_ratio, payload.max_drawdown, payload.open_count)

        configure_backtest(tamber, peer, symbols="SH.600000,SZ.000001")
        tamber.py_vqi_schedule("1d", "09:31:00")
        tamber.py_vqi_set_data_callback(callback)
        tamber.py_vqi_run()
        (cash,) = tamber.py_vqi_get_cash("DEFAULT")
        seen["cash"] = (cash.balance, cash.available, cash.cum_commission)
        seen["positions"] = sorted((p.symbol, p.volume) for p in tamber.py_vqi_get_positions("DEFAULT"))
        return seen

    first = run_once()
    second = run_once()
    assert first["schedules"] == 7
    assert any(status == 3 for _, status, _, _ in first["orders"])
    assert second == first
    assert "collected 2" in " ".join(peer.finish())


def raised_or_warned(call, kind):
    """The texts of what the call raised (an exception of kind) or warned
    of (a warning of kind); the call must do one of them."""
    if issubclass(kind, Warning):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        texts = [str(w.message) for w in caught if issubclass(w.category, kind)]
        assert texts, "no %s from the call" % kind.__name__
        return texts
    with pytest.raises(kind) as raised:
        call()
    return [str(raised.value)]


def subscribe_from_a_bar(tamber):
    seen = []

    def callback(topic, payload):
        if topic == "data.api.Bar":
            seen.append(payload.symbol)
            tamber.py_vqi_subscribe("SZ.000001", "1d", False)

    tamber.py_vqi_set_data_callback(callback)
    tamber.py_vqi_run()
    assert set(seen) == {"SH.600000"}  # not in this run
    seen.clear()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tamber.py_vqi_run()
    assert set(seen) == {"SH.600000", "SZ.000001"}  # in the next one


def run_with_callable(tamber):
    tamber.py_vqi_set_data_callback(lambda topic, payload: None)
    tamber.py_vqi_run()


@pytest.mark.parametrize("call, kind, words", [
    (lambda t: t.py_vqi_set_timer(0), ValueError,
     ["py_vqi_set_timer", "period_ms = 0", "at least 1"]),
    (lambda t: t.py_vqi_set_timer(-1), ValueError, ["period_ms = -1", "at least 1"]),
    (lambda t: t.py_vqi_schedule("1d", "15:30:00"), RuntimeWarning,
     ['time_rule = "15:30:00" never fires', "09:00 to 14:59"]),
    (lambda t: t.py_vqi_schedule("1d", "10:00:30"), RuntimeWarning,
     ['time_rule = "10:00:30" never fires', "not a whole minute"]),
    (lambda t: t.py_vqi_schedule("1w", "08:59"), RuntimeWarning, ['"08:59" never fires']),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1e6, 3.0, 0.0, 0, 1), ValueError,
     ["py_vqi_set_backtest_config", "commission_ratio = 3;", "not including 1"]),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 1e6, 1.0, 0.0, 0, 1), ValueError,
     ["commission_ratio = 1;"]),
    (lambda t: (t.py_vqi_subscribe("SH.600000", "1d", True), t.py_vqi_unsubscribe("SH.600000", "1d"),
                run_with_callable(t)), RuntimeWarning,
     ['no symbol is subscribed with "1d"', "replays no bar", "py_vqi_subscribe"]),
    (lambda t: (t.py_vqi_subscribe("", "1d", True), run_with_callable(t)), RuntimeWarning,
     ['no symbol is subscribed with "1d"']),
    (subscribe_from_a_bar, RuntimeWarning,
     ['py_vqi_subscribe("SZ.000001", "1d")', "takes effect only in the next run", '"init"']),
    (lambda t: t.py_vqi_run(), RuntimeWarning,
     ["no callable is set", "py_vqi_set_data_callback(callable)"]),
])
def test_settings_that_cannot_work_are_refused_or_warned_of_in_pythons_words(tamber, peer, call, kind, words):
    configure_backtest(tamber, peer)
    tamber.py_vqi_set_data_callback(None)  # as a case before may have left it
    texts = raised_or_warned(lambda: call(tamber), kind)
    assert any(all(word in text for word in words) for text in texts), texts
    peer.finish()


def test_a_setting_that_is_kept_still_runs_as_before(tamber, peer, capsys):
    # The warned schedule stays and never fires; a positive timer period
    # still starts the timer; without a callable the old lines still come,
    # after one warning.
    configure_backtest(tamber, peer)
    with pytest.warns(RuntimeWarning, match="never fires"):
        tamber.py_vqi_schedule("1d", "15:00:00")
    with pytest.warns(RuntimeWarning, match="no callable is set") as caught:
        tamber.py_vqi_run()
    assert sum("no callable is set" in str(w.message) for w in caught) == 1
    assert "call back is none!!!!!!!!!" in capsys.readouterr().out
    topics = []
    tamber.py_vqi_set_data_callback(lambda topic, payload: topics.append(topic))
    tamber.py_vqi_run()
    assert "schedule" not in topics and topics.count("data.api.Bar") == 7
    tamber.py_vqi_set_timer(5)
    tamber.py_vqi_poll()
    assert "timer" in topics
    assert "collected 2" in " ".join(peer.finish())


def test_run_without_a_backtest_period_says_which_call_sets_it(tamber, peer):
    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_mode(2)
    with pytest.raises(RuntimeError) as raised:
        tamber.py_vqi_run()
    text = str(raised.value)
    assert text.startswith(tamber.py_vqi_strerror(81398)), text
    assert "no backtest period is set" in text and "py_vqi_set_backtest_config(" in text


def test_order_and_report_fields_hold_what_their_docstrings_say(tamber, peer):
    # Two buys and a sale at 10 a share with a ratio of 0.0003: each fill's
    # commission is the minimum 5.0; the sale's tax (0.1 %) is only in the
    # cash record's cum_commission. Ids count from "2"; a refused order has
    # none.
    orders, reports = [], []

    def callback(topic, payload):
        if topic == "core.api.ExecRpt":
            reports.append(payload)
        if topic != "data.api.Bar":
            return
        n = sum(1 for _ in orders)
        if n == 0:
            orders.append(tamber.py_vqi_place_order(make_order(tamber, 1, 1)))
            orders.append(tamber.py_vqi_place_order(make_order(tamber, 2, 2)))  # T+1: refused
            orders.append(tamber.py_vqi_place_order(make_order(tamber, 1, 1)))
        elif n == 3:
            orders.append(tamber.py_vqi_place_order(make_order(tamber, 2, 2)))
            no_bar = make_order(tamber, 1, 1)
            no_bar.symbol = "SH.999999"  # no bar that day
            orders.append(tamber.py_vqi_place_order(no_bar))

    configure_backtest(tamber, peer)
    tamber.py_vqi_set_data_callback(callback)
    tamber.py_vqi_run()
    buy, refused, buy2, sale, no_bar = orders
    assert [o.status for o in orders] == [3, 8, 3, 3, 8]
    assert no_bar.ord_rej_reason_detail != "" and no_bar.order_id == ""
    # The reference gives "no bar of the symbol that day" as a reason of 8.
    place_doc = tamber.py_vqi_place_order.__doc__
    assert place_doc.index("8 rejected") < place_doc.index("no bar of the symbol that day") < \
        place_doc.index("0 not placed")
    assert (buy.order_id, buy2.order_id, sale.order_id) == ("2", "3", "4")
    assert (buy.ex_ord_id, buy2.ex_ord_id, sale.ex_ord_id) == ("2", "3", "4")
    assert (refused.order_id, refused.ex_ord_id) == ("", "")
    doc = tamber.COrder.order_id.__doc__
    assert '"2" for\nthe first of a run' in doc and '"" on an order it refused' in doc
    assert '"2" for the first of a run' in tamber.COrder.ex_ord_id.__doc__

    for o in (buy, buy2, sale):
        assert o.filled_commission == pytest.approx(5.0)  # the commission alone, its minimum
    assert [r.commission for r in reports] == pytest.approx([5.0, 5.0, 5.0])
    (cash,) = tamber.py_vqi_get_cash("DEFAULT")
    tax = sale.filled_amount * 0.001
    assert cash.cum_commission == pytest.approx(15.0 + tax)
    for doc in (tamber.COrder.filled_commission.__doc__, tamber.CExecRpt.commission.__doc__):
        assert "commission of the fill alone" in doc and "CCash.cum_commission" in doc
    assert "commission and tax" not in tamber.COrder.filled_commission.__doc__
    assert "commission and tax" in tamber.CCash.cum_commission.__doc__
    peer.finish()
