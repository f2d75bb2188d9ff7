# The module's queries and order functions against the test data server:
# Python objects, lists and dicts, failures raised with the result code's
# text, and the accounts a backtest-mode run sets up.
import pytest

PING_AN = "\u5e73\u5b89\u94f6\u884c"
PU_FA = "\u6d66\u53d1\u94f6\u884c"


@pytest.fixture
def linked(tamber, peer):
    """The module with its links open to the data peer."""
    tamber.py_vqi_set_serv_addr(peer.address)
    assert tamber.py_vqi_init() is False
    return tamber


def test_history_bars_come_back_as_bar_objects(linked):
    bars = linked.py_vqi_history_bars("SHSE.600000", "1d", "2020-01-06", "2020-01-10", 0)
    assert [bar.symbol for bar in bars] == ["SHSE.600000"] * 5
    assert all(isinstance(bar, linked.CBar) and bar.frequency == "1d" for bar in bars)
    # 2020-01-06 is the fourth weekday of the peer's year: close 10.03.
    assert bars[0].close == pytest.approx(10.03, abs=1e-5)
    assert bars[0].bob == 1578240000.0  # 2020-01-06 00:00 +08:00
    assert [round(b.bob - bars[0].bob) for b in bars] == [0, 86400, 172800, 259200, 345600]
    by_count = linked.py_vqi_history_bars2("SHSE.600000", "1d", "2020-01-06", "2020-01-10", 0)
    assert len(by_count) == 5 and all(bar.frequency == "1d" for bar in by_count)
    assert len(linked.py_vqi_history_bars_n("SHSE.600000", "1d", 5, 0, 0)) == 5


def test_calendar_queries(linked):
    assert linked.py_vqi_get_trading_dates("SHSE", "2020-01-01", "2020-01-10") == [
        "2020-01-02", "2020-01-03", "2020-01-06", "2020-01-07", "2020-01-08", "2020-01-09", "2020-01-10"]
    assert linked.py_vqi_get_next_trading_date("SHSE", "2020-01-01") == "2020-01-02"
    assert linked.py_vqi_get_previous_trading_date("SHSE", "2020-01-06") == "2020-01-03"
    assert linked.py_vqi_get_next_trading_date("SHSE", "not a date") == ""
    with pytest.raises(RuntimeError) as raised:
        linked.py_vqi_get_trading_dates("SHSE", "2020-01-10", "2020-01-01")
    assert str(raised.value).startswith(linked.py_vqi_strerror(81085) + ": py_vqi_get_trading_dates(")


def test_lists_and_financial_data_arrive_with_utf8_names(linked):
    rows = [{"symbol": "SZ.000001", "name": PING_AN}, {"symbol": "SH.600000", "name": PU_FA}]
    constituents = linked.py_vqi_get_constituents("SHSE.000016")
    assert constituents == rows
    assert [list(row) for row in constituents] == [["symbol", "name"]] * 2
    assert linked.py_vqi_get_sector(1) == rows
    assert linked.py_vqi_get_industry("SHSE.880001") == ["SZ.000001", "SH.600000"]
    assert linked.py_vqi_get_concept("SHSE.880001") == ["SZ.000001", "SH.600000"]
    facts = linked.py_vqi_get_fundamentals("SHSE.600000,SZSE.000001", "a", "b", "2020-01-01", "2020-01-31", 1, "c")
    assert facts == [
        {"symbol": "SZ.000001", "name": "\u5e02\u76c8\u7387", "date": "20200102", "value": "2.500000"},
        {"symbol": "SH.600000", "name": "\u5e02\u76c8\u7387", "date": "20200102", "value": "2.500000"}]
    assert [list(row) for row in facts] == [["symbol", "name", "date", "value"]] * 2


def test_current_quotes_are_ticks_with_ten_levels(linked):
    ticks = linked.py_vqi_current("SHSE.600000,SZSE.000001")
    assert [tick.symbol for tick in ticks] == ["SH.600000", "SZ.000001"]
    assert all(len(tick.quotes) == 10 for tick in ticks)
    assert ticks[0].quotes[4].bid_volume == 500 and ticks[0].quotes[5].bid_volume == 0


def test_failed_queries_raise_the_codes_text(linked):
    # The result code's text first, then the call as it was made.
    text = linked.py_vqi_strerror(81092)
    for ask, call in ((lambda: linked.py_vqi_current("SHSE.999999"), 'py_vqi_current(symbols="SHSE.999999")'),
                      (lambda: linked.py_vqi_history_bars("SHSE.999999", "1d", "2020-01-06", "2020-01-10", 0),
                       'py_vqi_history_bars(symbol="SHSE.999999", frequency="1d"')):
        with pytest.raises(RuntimeError) as raised:
            ask()
        assert str(raised.value).startswith(text + ": " + call), str(raised.value)
    with pytest.raises(RuntimeError) as raised:
        linked.py_vqi_history_bars("SHSE.600000", "5m", "2020-01-06", "2020-01-10", 0)
    assert str(raised.value).startswith(linked.py_vqi_strerror(81084) + ": py_vqi_history_bars(")


def test_queries_without_links_raise(tamber):
    with pytest.raises(RuntimeError) as raised:
        tamber.py_vqi_history_bars("SHSE.600000", "1d", "2020-01-06", "2020-01-10", 0)
    assert str(raised.value).startswith(tamber.py_vqi_strerror(81098) + ": py_vqi_history_bars(")
    assert "py_vqi_init()" in str(raised.value)


def test_backtest_run_sets_up_the_default_account(tamber, peer):
    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_strategy_id("\u7b56\u7565-1")
    tamber.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 500000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_run()
    accounts = tamber.py_vqi_get_accounts()
    assert [a.account_id for a in accounts] == ["DEFAULT"]
    cash = tamber.py_vqi_get_cash("DEFAULT")
    assert [c.account_id for c in cash] == ["DEFAULT"]
    assert [c.account_id for c in tamber.py_vqi_get_cash(None)] == ["DEFAULT"]
    assert tamber.py_vqi_get_positions(None) == []
    assert tamber.py_vqi_get_orders("DEFAULT") == []
    assert tamber.py_vqi_get_unfinished_orders("DEFAULT") == []
    assert tamber.py_vqi_get_execution_reports("DEFAULT") == []
    assert tamber.py_vqi_get_orders("nobody") == []  # an unknown account gives no array
    with pytest.raises(TypeError):
        tamber.py_vqi_get_orders(5)


def test_orders_outside_a_running_backtest(tamber):
    order = tamber.COrder()
    order.symbol = "SHSE.600000"
    order.volume = 100
    order.side = 1
    order.order_style = 1
    order.account_id = "\u8d26\u6237"
    placed = tamber.py_vqi_place_order(order)
    assert isinstance(placed, tamber.COrder) and placed is not order
    assert placed.filled_volume == 0
    with pytest.raises(TypeError):
        tamber.py_vqi_place_order(tamber.CTick())
    order.cl_ord_id = "\U0001f600"  # no GBK form: nothing is placed
    with pytest.raises(RuntimeError, match="utf82gbk"):
        tamber.py_vqi_place_order(order)
    assert tamber.py_vqi_cancel_order([{"cl_ord_id": "1", "account_id": "DEFAULT"},
                                       ({"cl_ord_id": "2", "account_id": "DEFAULT"})]) is None
    assert tamber.py_vqi_cancel_order(({"cl_ord_id": "1", "account_id": "DEFAULT"},)) is None
    with pytest.raises(TypeError):
        tamber.py_vqi_cancel_order([{"cl_ord_id": "1"}])
    with pytest.raises(TypeError):
        tamber.py_vqi_cancel_order(5)
    assert tamber.py_vqi_cancel_all_orders() is None
    assert tamber.py_vqi_close_all_positions() is None


@pytest.mark.parametrize("ask, kind, words", [
    # A symbol not written as the kit reads it: the code's text, the call,
    # the symbol and the form expected.
    *[(lambda t, s=symbol: t.py_vqi_history_bars(s, "1d", "2020-01-06", "2020-01-10", 0), RuntimeError,
       ["\u5185\u90e8\u5185\u5b58\u9519\u8bef: py_vqi_history_bars(", 'symbol = "%s"' % symbol, '"SH.600000"'])
      for symbol in ("600000.SH", "sh.600000", "SH600000", "600000")],
    (lambda t: t.py_vqi_history_bars2("600000.SH", "1d", "2020-01-06", "2020-01-10", 0), RuntimeError,
     ["py_vqi_history_bars2(", 'symbol = "600000.SH"', '"SH.600000"']),
    (lambda t: t.py_vqi_history_bars("SH.600000", "1x", "2020-01-06", "2020-01-10", 0), RuntimeError,
     ["\u6682\u4e0d\u652f\u6301\u529f\u80fd: ", 'frequency = "1x"', '"1d"']),
    (lambda t: t.py_vqi_get_trading_dates("XX", "2020-01-01", "2020-01-10"), RuntimeError,
     ["data error: py_vqi_get_trading_dates(", 'market = "XX"', '"SHSE"']),
    (lambda t: t.py_vqi_get_trading_dates("SHSE", "yesterday", "2020-01-10"), RuntimeError,
     ["\u975e\u6cd5\u65e5\u671f\u683c\u5f0f: ", 'start = "yesterday"', "YYYY-MM-DD"]),
    # Dates no bars can answer are refused as the backtest's are.
    (lambda t: t.py_vqi_history_bars("SH.600000", "1d", "2020-13-45", "2020-01-10", 0), ValueError,
     ["py_vqi_history_bars: ", 'start = "2020-13-45"', "a date that exists"]),
    (lambda t: t.py_vqi_history_bars2("SH.600000", "1d", "2020-01-06", "tomorrow", 0), ValueError,
     ['end = "tomorrow"']),
    (lambda t: t.py_vqi_history_bars("SH.600000", "1d", "2020-01-10", "2020-01-06", 0), ValueError,
     ['start = "2020-01-10" lies after end = "2020-01-06"']),
    # The links a run closed: what to call to open them again.
    (lambda t: (t.py_vqi_stop(), t.py_vqi_history_bars("SH.600000", "1d", "2020-01-06", "2020-01-10", 0)),
     RuntimeError, ["\u65e0\u6cd5\u8fde\u63a5\u5230\u7ec8\u7aef\u670d\u52a1: ", "closed", "py_vqi_init()"]),
])
def test_failed_queries_say_what_was_wrong(linked, ask, kind, words):
    linked.py_vqi_init()
    with pytest.raises(kind) as raised:
        ask(linked)
    text = str(raised.value)
    assert all(word in text for word in words), text


def test_queries_after_a_run_say_how_to_open_the_links_again(tamber, peer):
    tamber.py_vqi_set_serv_addr(peer.address)
    tamber.py_vqi_set_pipe(peer.collector)
    tamber.py_vqi_set_mode(2)
    tamber.py_vqi_set_backtest_config("2020-01-02", "2020-01-10", 500000.0, 0.0003, 0.0, 0, 1)
    tamber.py_vqi_subscribe("SH.600000", "1d", False)
    tamber.py_vqi_set_data_callback(lambda topic, payload: None)
    tamber.py_vqi_run()
    with pytest.raises(RuntimeError, match=r"py_vqi_init\(\) to open them again"):
        tamber.py_vqi_get_trading_dates("SHSE", "2020-01-01", "2020-01-10")
    tamber.py_vqi_init()
    assert len(tamber.py_vqi_get_trading_dates("SHSE", "2020-01-01", "2020-01-10")) == 7
    # A well-formed symbol without bars still gives [].
    assert tamber.py_vqi_history_bars("SH.600000", "1d", "2009-01-05", "2009-01-09", 0) == []
