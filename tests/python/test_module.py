# The module's lifecycle, value classes, control functions, timer and the
# delivery of callbacks, one scenario per process.
import datetime
import os
import subprocess
import sys
import threading
import time

import pytest

from conftest import interrupt_after_start, run_script, start_script


def test_import_creates_one_strategy_and_exits_zero():
    done = run_script(
        "import tamber\n"
        "import tamber as again\n"
        "assert again is tamber\n"
        "print('init', tamber.py_vqi_init())\n")
    assert done.returncode == 0, done.stderr
    assert "init False" in done.stdout


def test_value_classes_hold_native_widths_and_copy_by_value(tamber):
    bar = tamber.CBar()
    assert (bar.symbol, bar.open, bar.position, bar.frequency) == ("", 0.0, 0, "")
    bar.open = 10.1
    assert bar.open == 10.100000381469727  # single precision
    bar.symbol = "SHSE.600000"
    copy = tamber.CBar(bar)
    copy.symbol = "SZSE.000001"
    assert bar.symbol == "SHSE.600000"

    parameter = tamber.CParameter()
    assert (parameter.value, parameter.min, parameter.max, parameter.readonly) == (0.0, 0.0, 0.0, False)
    assert (parameter.key, parameter.name, parameter.intro, parameter.group) == ("", "", "", "")

    tick = tamber.CTick()
    assert tick.quotes == []
    shared = tamber.CTick(tick)
    shared.quotes.append(tamber.CQuote())
    assert len(tick.quotes) == 1 and tick.quotes is shared.quotes
    with pytest.raises(TypeError):
        tick.quotes = (1, 2)

    order = tamber.COrder()
    order.account_name = "\u4e2d\u6587\u8d26\u6237"
    order.volume = 2 ** 40
    assert tamber.COrder(order).account_name == "\u4e2d\u6587\u8d26\u6237"
    assert tamber.COrder(order).volume == 2 ** 40
    with pytest.raises(TypeError):
        order.side = "buy"


def test_control_functions_and_texts(tamber, capsys):
    assert tamber.py_vqi_get_version() == "V1.1.5.1"
    assert tamber.py_vqi_get_c_version() == "V1.1.5.1"
    assert tamber.greet2("anything") == "hello"
    assert tamber.greet("hi there") == 0
    assert capsys.readouterr().out.endswith("hi there\n")
    import time
    assert abs(tamber.py_vqi_now() - time.time()) < 5
    assert tamber.py_vqi_now_plus() > 0  # not a backtest: the clock
    # Result texts: 81091 is "策略服务调用错误"; a code without a row has the
    # fixed text "未知错误".
    assert tamber.py_vqi_strerror(81091) == "\u7b56\u7565\u670d\u52a1\u8c03\u7528\u9519\u8bef"
    assert tamber.py_vqi_strerror(12345) == "\u672a\u77e5\u9519\u8bef"
    assert tamber.py_vqi_utf2gbk("abc") == "abc" and tamber.py_vqi_gbk2utf("abc") == "abc"
    assert tamber.py_vqi_utf2gbk("") == "" and tamber.py_vqi_gbk2utf("") == ""
    with pytest.raises(UnicodeDecodeError):
        tamber.py_vqi_utf2gbk("\u4e2d")  # its GBK bytes are not UTF-8
    with pytest.raises(RuntimeError, match="utf82gbk"):
        tamber.py_vqi_utf2gbk("\U0001f600")  # GBK has no such character
    assert tamber.py_vqi_history_ticks("a", "b", "c", 1, "d", True, "e") == []
    assert tamber.py_vqi_history_ticks_n("a", 1, "c", 1, "d", False, "e") == []
    for name in ("py_vqi_log", "py_vqi_cancel_orders", "py_vqi_get_symbols", "py_vqi_set_version"):
        assert getattr(tamber, name)() is None
    with pytest.raises(TypeError):
        tamber.py_vqi_set_mode("live")
    with pytest.raises(TypeError):
        tamber.py_vqi_get_version(1)


def test_every_function_documents_its_call(tamber):
    import pydoc
    functions = [name for name in dir(tamber)
                 if not name.startswith("_") and callable(getattr(tamber, name))
                 and not isinstance(getattr(tamber, name), type)]
    assert len(functions) == 70
    for name in functions:
        doc = (getattr(tamber, name).__doc__ or "").lstrip()
        assert doc.startswith(name + "("), name
        assert "\n\n" in doc and doc.split("\n\n", 1)[1].strip(), name
    # The module says what it is for and where to start.
    assert "py_vqi_run" in tamber.__doc__ and "py_vqi_set_data_callback" in tamber.__doc__
    # Every argument of the financial-data query has its type and meaning.
    fundamentals = tamber.py_vqi_get_fundamentals.__doc__
    for argument in ("symbols", "first", "second", "start", "end", "number", "last"):
        assert "\n  %s " % argument in fundamentals, argument
    # A run mode other than 0, 1 and 2 is refused, as the reference says.
    assert "Any other value raises\nValueError" in tamber.py_vqi_set_mode.__doc__
    with pytest.raises(ValueError):
        tamber.py_vqi_set_mode(7)
    # The configuration function names its seven arguments and their units.
    shown = pydoc.render_doc(tamber.py_vqi_set_backtest_config, renderer=pydoc.plaintext)
    for word in ("start, end", "initial_cash", "commission_ratio", "option_ratio", "option_flag",
                 "cache_mode", "at least 5.0"):
        assert word in shown, word


# Wrong arguments and fields, each refused in Python's words: what the call
# does, the exception and its whole message.
WRONG_ARGUMENTS = [
    (lambda t: setattr(t.COrder(), "symbol", 600000), TypeError, "COrder.symbol must be str, not int"),
    (lambda t: setattr(t.COrder(), "volume", 1.5), TypeError, "COrder.volume must be int, not float"),
    (lambda t: setattr(t.CBar(), "close", "10"), TypeError, "CBar.close must be float, not str"),
    (lambda t: setattr(t.CTick(), "quotes", (1, 2)), TypeError, "CTick.quotes must be list, not tuple"),
    (lambda t: t.py_vqi_subscribe(None, "1d", False), TypeError,
     "py_vqi_subscribe() argument 1 'symbols' must be str, not None"),
    (lambda t: t.py_vqi_subscribe("SH.600000", "1d", "no"), TypeError,
     "py_vqi_subscribe() argument 3 'unsubscribe_previous' must be bool, not str"),
    (lambda t: t.py_vqi_subscribe("SH.600000", "1d"), TypeError,
     "py_vqi_subscribe() takes 3 arguments (symbols, frequency, unsubscribe_previous), 2 given"),
    (lambda t: t.py_vqi_subscribe(symbols="SH.600000", frequency="1d", unsubscribe_previous=False), TypeError,
     "py_vqi_subscribe() takes no keyword arguments: give (symbols, frequency, unsubscribe_previous) in order"),
    (lambda t: t.py_vqi_set_backtest_config("2020-01-02", "2020-03-31", "1e6", 0.0003, 0.0, 0, 1), TypeError,
     "py_vqi_set_backtest_config() argument 3 'initial_cash' must be float, not str"),
    (lambda t: t.py_vqi_set_mode("live"), TypeError, "py_vqi_set_mode() argument 1 'mode' must be int, not str"),
    (lambda t: t.py_vqi_get_version(1), TypeError, "py_vqi_get_version() takes no arguments, 1 given"),
    (lambda t: t.py_vqi_place_order(t.CTick()), TypeError,
     "py_vqi_place_order() argument 1 'order' must be COrder, not CTick"),
    (lambda t: t.COrder(5), TypeError, "COrder() takes no argument, or one COrder to copy; given: int"),
    (lambda t: t.CBar(t.COrder()), TypeError, "CBar() takes no argument, or one CBar to copy; given: COrder"),
    (lambda t: setattr(t.COrder(), "volumn", 100), AttributeError,
     "'COrder' object has no attribute 'volumn' (did you mean 'volume'?): a value class takes only its own "
     "fields (print one to see them)"),
    (lambda t: setattr(t.CCash(), "balanse", 1.0), AttributeError,
     "'CCash' object has no attribute 'balanse' (did you mean 'balance'?): a value class takes only its own "
     "fields (print one to see them)"),
    (lambda t: setattr(t.CBar(), "my_note", 1), AttributeError,
     "'CBar' object has no attribute 'my_note': a value class takes only its own fields (print one to see them)"),
]


@pytest.mark.parametrize("call, error, message", WRONG_ARGUMENTS)
def test_wrong_arguments_and_fields_are_refused_in_pythons_words(tamber, call, error, message):
    with pytest.raises(error) as raised:
        call(tamber)
    assert type(raised.value) is error  # not Boost.Python's ArgumentError
    assert str(raised.value) == message


def test_the_users_module_has_no_benchmark_hook(tamber):
    import ctypes
    assert not hasattr(ctypes.PyDLL(tamber.__file__), "tamber_bench_deliver_bars")


def test_value_classes_keep_working_around_the_checks(tamber):
    order = tamber.COrder()
    order.symbol, order.volume, order.price, order.side = "SH.600000", 2 ** 40, 10, True  # an int for a float
    assert (order.symbol, order.volume, order.price, order.side) == ("SH.600000", 2 ** 40, 10.0, 1)
    assert tamber.COrder(order).volume == 2 ** 40
    with pytest.raises(AttributeError):
        del order.symbol

    class Tagged(tamber.CBar):  # a subclass of one's own keeps attributes of its own
        pass

    bar = Tagged()
    bar.note, bar.close = "mine", 10.5
    assert (bar.note, bar.close) == ("mine", 10.5)


def test_every_function_shows_its_signature(tamber):
    import inspect
    for name in dir(tamber):
        function = getattr(tamber, name)
        if name.startswith("_") or isinstance(function, type) or not callable(function):
            continue
        call = function.__doc__.split(")", 1)[0] + ")"
        named = [p.strip() for p in call.split("(", 1)[1].rstrip(")").split(",") if p.strip()]
        parameters = inspect.signature(function).parameters
        assert list(parameters) == named, name
        assert all(p.kind is inspect.Parameter.POSITIONAL_ONLY for p in parameters.values()), name
        takes = {0: "no arguments", 1: "1 argument"}.get(len(named), "%d arguments" % len(named))
        with pytest.raises(TypeError, match=r"^%s\(\) takes %s" % (name, takes)):
            function(*range(len(named) + 1))


# Strategy ids: the core keeps them in GBK, so an id GBK cannot hold is
# refused at the call, naming the character and its position.
@pytest.mark.parametrize("strategy_id, bad", [
    ("ma_crossover", None),
    ("\u5747\u503c\u56de\u5f52\u7b56\u7565", None),  # "均值回归策略"
    ("\u7b56\u7565\U0001f600", 2),                       # "策略😀"
    ("\u00e9t\u00e9", None),                              # "été": GBK holds é
    ("\u0e01", 0),                                         # Thai: not in GBK
])
def test_strategy_ids_gbk_cannot_hold_are_refused_at_the_call(tamber, strategy_id, bad):
    if bad is None:
        tamber.py_vqi_set_strategy_id(strategy_id)
        return
    with pytest.raises(UnicodeEncodeError) as raised:
        tamber.py_vqi_set_strategy_id(strategy_id)
    assert (raised.value.encoding, raised.value.start, raised.value.end) == ("gbk", bad, bad + 1)
    assert "py_vqi_set_strategy_id(): the strategy id is kept in GBK" in str(raised.value)


CLASS_FIELDS = {
    "CBar": "symbol bob eob open close high low volume amount pre_close position frequency",
    "CQuote": "bid_price bid_volume ask_price ask_volume",
    "CTick": "symbol created_at price open high low cum_volume cum_amount cum_position last_amount "
             "last_volume trade_type quotes",
    "COrder": "strategy_id account_id account_name cl_ord_id order_id ex_ord_id symbol side position_effect "
              "position_side order_type order_duration order_qualifier order_src status ord_rej_reason "
              "ord_rej_reason_detail price stop_price order_style volume value percent target_volume "
              "target_value target_percent filled_volume filled_vwap filled_amount filled_commission "
              "created_at updated_at",
    "CExecRpt": "strategy_id account_id account_name cl_ord_id order_id exec_id symbol position_effect side "
                "ord_rej_reason ord_rej_reason_detail exec_type price volume amount commission cost created_at",
    "CCash": "account_id account_name currency nav pnl fpnl frozen order_frozen available balance cum_inout "
             "cum_trade cum_pnl cum_commission last_trade last_pnl last_commission last_inout change_reason "
             "change_event_id created_at updated_at",
    "CPosition": "account_id account_name symbol side volume volume_today vwap amount price fpnl cost "
                 "order_frozen order_frozen_today available available_today last_price last_volume "
                 "last_inout change_reason change_event_id has_dividend created_at updated_at",
    "CAccount": "account_id account_name title intro comment state",
    "CAccountStatus": "account_id account_name state error_code error_msg",
    "CParameter": "key value min max name intro group readonly",
    "CIndicator": "account_id pnl_ratio pnl_ratio_annual sharp_ratio max_drawdown risk_ratio open_count "
                  "close_count win_count lose_count win_ratio alpha beta sortino_rate information_ratio "
                  "created_at updated_at bench_ratio bench_annul_ratio win_amount loss_amount win_loss_ratio",
}


def test_value_classes_and_their_fields_are_documented(tamber):
    import pydoc
    for name, fields in CLASS_FIELDS.items():
        cls = getattr(tamber, name)
        assert (cls.__doc__ or "").strip(), name
        for field in fields.split():
            assert (getattr(cls, field).__doc__ or "").strip(), "%s.%s" % (name, field)
    shown = pydoc.render_doc(tamber.COrder, renderer=pydoc.plaintext)
    for words in ("py_vqi_place_order", "target_percent", "share of the balance at the last close"):
        assert words in shown, words


def test_value_classes_print_every_field_in_order(tamber):
    for name, fields in CLASS_FIELDS.items():
        value = getattr(tamber, name)()
        expected = "%s(%s)" % (name, ", ".join("%s=%r" % (f, getattr(value, f)) for f in fields.split()))
        assert repr(value) == expected
    bar = tamber.CBar()
    bar.symbol, bar.open, bar.position = "SH.600000", 10.1, 7
    assert repr(bar).startswith("CBar(symbol='SH.600000', bob=0.0, eob=0.0, open=10.100000381469727, ")
    assert str(bar) == repr(bar)
    order = tamber.COrder()
    order.account_name = "\u4e2d\u6587"
    assert "account_name='\u4e2d\u6587'" in repr(order)
    tick = tamber.CTick()
    tick.quotes = [tamber.CQuote()]
    assert repr(tick).endswith("quotes=[CQuote(bid_price=0.0, bid_volume=0, ask_price=0.0, ask_volume=0)])")


def test_timer_fires_during_poll_and_keeps_its_first_period(tamber):
    seen = []
    tamber.py_vqi_set_data_callback(lambda topic, payload: seen.append((topic, payload)))
    tamber.py_vqi_set_timer(20)
    tamber.py_vqi_set_timer(60000)  # the first period stays in force
    tamber.py_vqi_poll()
    assert len(seen) >= 1
    assert all(item == ("timer", None) for item in seen)
    # The second setter replaces the first callable.
    other = []
    tamber.py_vqi_set_event_callback(lambda topic, payload: other.append(topic))
    count = len(seen)
    tamber.py_vqi_poll()
    assert other and len(seen) - count <= 1  # at most one delivery was under way


def test_script_ending_with_the_timer_running_exits_zero_every_time():
    code = (
        "import tamber\n"
        "calls = []\n"
        "tamber.py_vqi_set_data_callback(lambda t, p: calls.append(t))\n"
        "tamber.py_vqi_set_timer(%d)\n"
        "tamber.py_vqi_poll()\n"
        "print('calls', len(calls) > 0)\n")
    for period in (1, 2, 5, 1000, 1, 1, 1, 1):
        done = run_script(code % period)
        assert done.returncode == 0, (period, done.returncode, done.stderr)
        assert "calls True" in done.stdout or period == 1000


def test_callable_that_raises_never_ends_the_process():
    done = run_script(
        "import tamber\n"
        "calls = []\n"
        "def callback(topic, payload):\n"
        "    calls.append(topic)\n"
        "    raise ValueError('from the timer')\n"
        "tamber.py_vqi_set_data_callback(callback)\n"
        "tamber.py_vqi_set_timer(10)\n"
        "tamber.py_vqi_poll()\n"
        "tamber.py_vqi_set_data_callback(42)\n"  # not callable: reported the same way
        "tamber.py_vqi_poll()\n"
        "print('alive', len(calls) > 1)\n")
    assert done.returncode == 0, done.stderr
    assert "alive True" in done.stdout
    assert "ValueError: from the timer" in done.stderr
    assert "Traceback" in done.stderr
    assert "TypeError" in done.stderr  # 42 is not callable


def test_run_without_a_server_raises_the_codes_text(tamber):
    with pytest.raises(RuntimeError) as raised:
        tamber.py_vqi_run()
    assert str(raised.value) == tamber.py_vqi_strerror(81098)
    assert tamber.py_vqi_init() is False  # the object is still there


def test_backtest_with_a_bad_date_range_raises(tamber):
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config("2020-03-01", "2020-01-01", 1000000.0, 0.0003, 0.0, 0, 1)
    with pytest.raises(RuntimeError) as raised:
        tamber.py_vqi_run()
    assert tamber.py_vqi_strerror(81398) in str(raised.value)
    assert "2020-03-01" in str(raised.value)
    # A text that is no date is refused at the call.
    with pytest.raises(ValueError, match='start = "not a date"'):
        tamber.py_vqi_set_backtest_config("not a date", "2020-01-01", 1000000.0, 0.0003, 0.0, 0, 1)


def test_live_ticks_reach_the_callable_while_run_blocks_and_stop_ends_it(tamber, peer):
    topics = []
    ticks = []
    got_tick = threading.Event()

    def callback(topic, payload):
        topics.append(topic)
        if topic == "init":
            assert tamber.py_vqi_subscribe("SHSE.600000", "tick", False) == 0
        if topic == "data.api.Tick":
            ticks.append(payload)
            got_tick.set()

    def stopper():
        got_tick.wait(60)
        tamber.py_vqi_stop()

    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_mode(1)
    tamber.py_vqi_set_data_callback(callback)
    thread = threading.Thread(target=stopper)
    thread.start()
    tamber.py_vqi_run()  # blocks until the other thread stops it
    thread.join()
    assert got_tick.is_set()
    assert topics[:3] == ["md-connected", "md-connected", "init"]
    assert "md-disconnected" in topics
    tick = ticks[0]
    assert isinstance(tick, tamber.CTick)
    assert tick.price == pytest.approx(11.5)
    assert len(tick.quotes) == 10
    assert tick.quotes[0].ask_price == pytest.approx(11.51, abs=1e-4)
    assert tick.quotes[9].ask_price == 0.0


def test_run_raises_the_first_exception_the_callable_raised_on_its_thread(tamber, peer):
    def callback(topic, payload):
        if topic == "md-connected":
            raise ValueError("first")
        if topic == "init":
            tamber.py_vqi_stop()
            raise KeyError("second")

    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_mode(1)
    tamber.py_vqi_set_data_callback(callback)
    with pytest.raises(ValueError, match="first"):
        tamber.py_vqi_run()
    # The strategy goes on: a second run starts anew.
    tamber.py_vqi_set_data_callback(lambda topic, payload: tamber.py_vqi_stop() if topic == "init" else None)
    tamber.py_vqi_run()


def test_exit_while_a_daemon_thread_runs_live_exits_zero(peer):
    # The exit hook ends the live run still going on another thread, stops
    # the timer and waits for both before the interpreter finalises.
    done = run_script(
        "import threading, tamber\n"
        "started = threading.Event()\n"
        "def callback(topic, payload):\n"
        "    if topic == 'init':\n"
        "        started.set()\n"
        "tamber.py_vqi_set_serv_addr(%r)\n"
        "tamber.py_vqi_set_mode(1)\n"
        "tamber.py_vqi_set_data_callback(callback)\n"
        "tamber.py_vqi_set_timer(1)\n"
        "threading.Thread(target=tamber.py_vqi_run, daemon=True).start()\n"
        "threading.Thread(target=tamber.py_vqi_poll, daemon=True).start()\n"
        "assert started.wait(60)\n"
        "print('leaving')\n" % peer.address)
    assert done.returncode == 0, done.stderr
    assert "leaving" in done.stdout


def test_backtest_range_reaching_today_raises_the_range_text(tamber):
    today = datetime.date.today()
    day = datetime.timedelta(days=1)
    tamber.py_vqi_set_mode(2)
    for start, end in ((today, today), (today - 5 * day, today + day), (today + 3 * day, today + 5 * day)):
        tamber.py_vqi_set_backtest_config(str(start), str(end), 1000000.0, 0.0003, 0.0, 0, 1)
        with pytest.raises(RuntimeError) as raised:
            tamber.py_vqi_run()
        text = str(raised.value)
        assert text.startswith(tamber.py_vqi_strerror(81398)), text
        assert "before today (%s)" % today in text
        assert tamber.py_vqi_strerror(-1) not in text


def test_ctrl_c_ends_a_live_run_with_keyboard_interrupt(peer):
    child = start_script(
        "import tamber\n"
        "tamber.py_vqi_set_serv_addr(%r)\n"
        "tamber.py_vqi_set_mode(1)\n"
        "def callback(topic, payload):\n"
        "    if topic == 'init':\n"
        "        print('started', flush=True)\n"
        "tamber.py_vqi_set_data_callback(callback)\n"
        "try:\n"
        "    tamber.py_vqi_run()\n"
        "    print('returned')\n"
        "except KeyboardInterrupt:\n"
        "    print('interrupted')\n" % peer.address)
    out, err = interrupt_after_start(child)
    assert out.splitlines()[0] == "interrupted", out


def test_console_texts_are_utf8():
    # No data server address: the kit says so on standard error, in the
    # terminal's UTF-8 (the core's texts are GBK).
    done = subprocess.run(
        [sys.executable, "-c",
         "import sys; sys.path.insert(0, %r)\n"
         "import tamber\n"
         "try:\n"
         "    tamber.py_vqi_run()\n"
         "except RuntimeError as e:\n"
         "    print(e)\n" % os.environ.get("TAMBER_MODULE_DIR", "")],
        capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    err = done.stderr.decode("utf-8")  # strict: GBK bytes would not decode
    done.stdout.decode("utf-8")
    assert "\u6570\u636e\u8fde\u63a5\u4e2d\u65ad" in err, err  # "数据连接中断"
