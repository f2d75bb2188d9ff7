/*
 * Holds the help text of the Python module and looks it up by name. The texts sit in constant
 * tables of string literals, one for functions, one for classes and one for fields, and the
 * module's own text is a single literal. Function and class names go through one shared search,
 * while a field is sought by class and name together, with a text common to several classes as the
 * fallback. A name without a text gives null. Nothing here changes at run time or calls Python, so
 * the lookups can come in any order, and the pointers they return stay valid for the whole
 * process.
 */
#include "python/py_docs.h"

#include <cstddef>
#include <cstring>

namespace tamber {

namespace {

// A name and its docstring.
struct NamedDoc {
  // The key, compared character by character and with case, so it has to be spelled exactly as
  // Python sees the function or class: "py_vqi_get_fuzzy_match_instrumentInfos" keeps its capital
  // I, and "COrder" its two capitals. The search reads it without a null test, so each row needs
  // one. Renaming a function or class means renaming its row too. Otherwise the lookup quietly
  // gives null and the help text disappears without an error.
  const char* name;
  // The text handed out as it stands, a literal that the caller must neither free nor change. In
  // the function table its beginning is also parsed: NamesOf in py_checked.cpp takes what lies
  // between the first "(" and the first ")" as the argument names, split at commas, with spaces
  // and line breaks dropped. A call may therefore run over two lines, as
  // py_vqi_set_backtest_config does and still yields seven names, but a default value or a nested
  // bracket inside the parentheses would spoil the list.
  const char* doc;
};

// Searches one of the NamedDoc tables for a name and gives its text, or null. The table is taken
// by reference to an array, so the compiler deduces N from the argument and the loop covers the
// whole table: a row added to either table is found without a count to update. A plain pointer
// parameter would lose that size. The name must be a valid, non-null C string, because it goes
// straight into strcmp.
template <std::size_t N>
const char* Find(const NamedDoc (&table)[N], const char* name) {
  // A linear scan in table order, so the rows need no sorting and can stay grouped by topic.
  // Should a name be entered twice, the row nearer the top wins and the later one is never
  // returned, so correct an existing row rather than append a second. The cost grows with the
  // table, which matters little where CheckFunctions asks once per function while the module is
  // being set up.
  for (const NamedDoc& entry : table) {
    // The contents have to be compared, not the pointers: CheckFunctions passes the c_str() of its
    // own std::string, whose address differs from that of the literal in the table. strcmp also
    // demands a match up to the terminating zero, so names that begin alike do not get in each
    // other's way. For "py_vqi_history_bars_n" the rows "py_vqi_history_bars" and
    // "py_vqi_history_bars2" are both passed over before the right one is returned, and their
    // order could be changed freely.
    if (std::strcmp(entry.name, name) == 0) return entry.doc;
  }
  // Null, not an empty text, marks a name without a row, and the callers in py_checked.cpp test
  // for it. For a function without a text, CheckFunctions gets no argument names from NamesOf,
  // falls back to "arg1", "arg2" and so on, and still builds a docstring that holds the text
  // signature alone. A missing row thus costs the readable names in TypeError messages as well as
  // the description.
  return nullptr;
}

// What help() shows for each module function: its call, then what it does,
// what its arguments mean and what it gives back or raises.
constexpr NamedDoc kFunctionDocs[] = {
    // ---- Set-up -----------------------------------------------------------
    {"py_vqi_set_serv_addr",
     "py_vqi_set_serv_addr(address) -> None\n\n"
     "Sets the address of the data server the kit asks for bars, calendars and\n"
     "quotes, e.g. \"tcp://127.0.0.1:22000\" or \"ipc:///tmp/server.ipc\". Takes\n"
     "effect when py_vqi_run opens the links; call it before."},
    {"py_vqi_get_serv_addr", "py_vqi_get_serv_addr() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_set_pipe",
     "py_vqi_set_pipe(address) -> None\n\n"
     "Sets the nng address of the result collector, which receives the whole\n"
     "backtest result when a backtest ends (\"ipc://...\" or \"tcp://...\")."},
    {"py_vqi_set_mode",
     "py_vqi_set_mode(mode) -> None\n\n"
     "mode: 2 backtest (replays daily bars, fills orders, hands the result\n"
     "over), 1 live (real-time ticks; every order comes back unplaced), 0 none\n"
     "(py_vqi_run then runs nothing and warns of it). Any other value raises\n"
     "ValueError."},
    {"py_vqi_set_cache",
     "py_vqi_set_cache(cache_mode) -> None\n\n"
     "How the backtest loads its bars: 0 by a count of trading days, 1 by date\n"
     "range (the default), 2 through the local data server's cache. The last\n"
     "of this call and py_vqi_set_backtest_config wins."},
    {"py_vqi_set_srv_cache",
     "py_vqi_set_srv_cache(flag) -> None\n\n"
     "How py_vqi_history_bars asks for bars: 1 by date range (the default),\n"
     "0 as a count of trading days."},
    {"py_vqi_set_backtest_config",
     "py_vqi_set_backtest_config(start, end, initial_cash, commission_ratio,\n"
     "                           option_ratio, option_flag, cache_mode) -> None\n\n"
     "Configures the backtest; call it before py_vqi_run.\n"
     "  start, end         first and last day, \"YYYY-MM-DD\" (a time of day may\n"
     "                     follow); both included. The start must lie before\n"
     "                     today, the end not after today.\n"
     "  initial_cash       cash of the account \"DEFAULT\" at the start, e.g. 1e6.\n"
     "  commission_ratio   commission per traded amount, e.g. 0.0003; every\n"
     "                     fill pays at least 5.0. From 0 up to but not\n"
     "                     including 1.\n"
     "  option_ratio       carried into the result unchanged (0.0).\n"
     "  option_flag        carried into the result unchanged (0 or 1).\n"
     "  cache_mode         as py_vqi_set_cache: 0, 1 (by date) or 2.\n"
     "Sales also pay a tax of 0.1% of the amount sold: it is not in the order's\n"
     "filled_commission nor the report's commission, only in the account's\n"
     "CCash.cum_commission. A value the kit cannot run with raises ValueError\n"
     "naming the argument; py_vqi_run without this call raises RuntimeError\n"
     "saying that no backtest period is set."},
    {"py_vqi_set_strategy_id",
     "py_vqi_set_strategy_id(strategy_id) -> None\n\n"
     "Names the strategy: the id is copied into its orders and reports and\n"
     "identifies its result at the collector. The kit keeps it in GBK: any\n"
     "text GBK can hold (Chinese too); a character it cannot hold raises\n"
     "UnicodeEncodeError naming it and its position."},
    {"py_vqi_set_token",
     "py_vqi_set_token(user, password) -> None\n\n"
     "Keeps the login data of the vendor's account with the strategy."},
    {"py_vqi_set_apitoken", "py_vqi_set_apitoken(user, password) -> None\n\nThe same as py_vqi_set_token."},
    {"py_vqi_set_user_token",
     "py_vqi_set_user_token(token) -> None\n\nKeeps the user's token; it travels with the backtest result."},
    {"py_vqi_set_symbols", "py_vqi_set_symbols() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_set_version", "py_vqi_set_version() -> None\n\nDoes nothing; returns None."},
    // ---- Callbacks, subscriptions, schedules -------------------------------
    {"py_vqi_set_data_callback",
     "py_vqi_set_data_callback(callable) -> None\n\n"
     "Sets the one callable that receives every event as callable(topic,\n"
     "payload); its return value is ignored. Topics and payloads:\n"
     "  \"init\" None (before the backtest loads its bars: queries work from here on)\n"
     "  \"data.api.Bar\" CBar          \"data.api.Tick\" CTick (live only)\n"
     "  \"core.api.Order\" COrder      \"core.api.ExecRpt\" CExecRpt\n"
     "  \"schedule\" str \"date_rule=1d,time_rule=09:30:00\"\n"
     "  \"core.api.Indicator\" CIndicator, then \"backtest-finished\" CIndicator\n"
     "  \"timer\" None                 \"error\" str \"<code>|<message>\"\n"
     "  \"md-connected\", \"md-disconnected\", \"td-connected\", \"td-disconnected\",\n"
     "  \"stop\" \"\"                    \"core.api.AccountStatus\" CAccountStatus\n"
     "None clears it. An exception the callable raises is printed with its\n"
     "traceback; py_vqi_run raises the first one again when it returns."},
    {"py_vqi_set_event_callback",
     "py_vqi_set_event_callback(callable) -> None\n\nThe same as py_vqi_set_data_callback."},
    {"py_vqi_subscribe",
     "py_vqi_subscribe(symbols, frequency, unsubscribe_previous) -> int\n\n"
     "Adds symbols (\"SH.600000,SZ.000001\") to the list of a frequency (\"1d\",\n"
     "\"1m\", \"5m\", \"15m\", \"30m\", \"60m\", \"1w\", \"1M\", \"1y\"); with\n"
     "unsubscribe_previous True the list is emptied first. A backtest loads\n"
     "and delivers the \"1d\" list only, one bar per symbol and trading day at\n"
     "15:00. In live mode the symbols' real-time ticks are asked for too.\n"
     "A backtest loads its bars right after \"init\": subscribe before\n"
     "py_vqi_run or when the callable receives \"init\"; a call later in the\n"
     "run warns (RuntimeWarning) that it takes effect only in the next run,\n"
     "and a backtest with no \"1d\" symbol warns that it replays no bar.\n"
     "Returns 0, or in live mode the subscription request's result code."},
    {"py_vqi_unsubscribe",
     "py_vqi_unsubscribe(symbols, frequency) -> int\n\n"
     "Removes the symbols from the frequency's list; the others keep their\n"
     "order. Returns 0."},
    {"py_vqi_schedule",
     "py_vqi_schedule(date_rule, time_rule) -> None\n\n"
     "Adds a schedule: the callable gets \"schedule\" at time_rule (\"09:30:00\",\n"
     "a whole minute from 09:00 to 14:59) of trading days, as date_rule says:\n"
     "\"Nd\" every N trading days, \"Nw\" every 7*N trading days (not calendar\n"
     "weeks), \"Nm\" on the first trading day and then on the first trading day\n"
     "after every N changes of month. The first matching day fires at once.\n"
     "Schedules fire in backtests only, before that day's bars (15:00). A rule\n"
     "that cannot be read raises ValueError; a time no backtest reaches (before\n"
     "09:00, from 15:00 on, or with seconds, as \"10:00:30\") is kept but warned\n"
     "of (RuntimeWarning), as it never fires."},
    {"py_vqi_set_timer",
     "py_vqi_set_timer(period_ms) -> None\n\n"
     "Starts a thread that calls the callable with (\"timer\", None) every\n"
     "period_ms milliseconds (at least 1; below it raises ValueError); a later\n"
     "call changes nothing."},
    // ---- Run control -------------------------------------------------------
    {"py_vqi_run",
     "py_vqi_run() -> None\n\n"
     "Opens the links and runs the strategy in its mode on this thread: a\n"
     "backtest returns when it has ended and its result has been handed to\n"
     "the collector; a live run returns when py_vqi_stop is called. Other\n"
     "threads and callbacks run meanwhile. Raises RuntimeError with the\n"
     "result code's text and what was wrong when the run fails, or the first\n"
     "exception the callable raised on this thread. When it returns the links\n"
     "are closed: queries after it need py_vqi_init() first. Without a\n"
     "callable set, the events are lost: one RuntimeWarning says so."},
    {"py_vqi_init",
     "py_vqi_init() -> bool\n\n"
     "Connects the strategy's links and delivers \"init\"; returns False (True\n"
     "when the module has no strategy object)."},
    {"py_vqi_stop",
     "py_vqi_stop() -> None\n\nCloses the links and ends a live run; may be called from any thread."},
    {"py_vqi_poll", "py_vqi_poll() -> None\n\nWaits one second, letting callbacks of other threads run."},
    // ---- Orders ------------------------------------------------------------
    {"py_vqi_place_order",
     "py_vqi_place_order(order) -> COrder\n\n"
     "Places a COrder and returns the order as the backtest left it. Set\n"
     "symbol, side (1 buy, 2 sell), position_effect (1 open, 2 close),\n"
     "order_type (carried, not used; 1 in the examples), order_style and the\n"
     "quantity field of the style:\n"
     "  1 volume          volume: shares, as given\n"
     "  2 value           value: an amount of money\n"
     "  3 percent         percent: a share of the account's balance\n"
     "  4 target volume   target_volume: shares to hold\n"
     "  5 target value    target_value: market value to hold\n"
     "  6 target percent  target_percent: share of the balance to hold\n"
     "Target orders name the position: position_side 1 (long) and side 1;\n"
     "below the target they buy (position_effect 1), above it they sell the\n"
     "difference (side 2, position_effect 2). They compare with the position's\n"
     "market value (volume x the day's close). Styles 2 to 6 trade whole lots\n"
     "(100 shares for SH. and SZ. symbols, rounded down). The order fills whole\n"
     "at once at the same day's close (the price given is not used): status\n"
     "3 filled; 8 rejected with the reason in ord_rej_reason_detail (cash\n"
     "short, no shares available to sell: T+1, no bar of the symbol that day,\n"
     "a symbol that is not an SH or SZ stock, less than a lot, a field that\n"
     "cannot be used, or a buy to close or a sell to open); 0 not placed (not a\n"
     "backtest, or an account the backtest does not have). \"core.api.Order\"\n"
     "and \"core.api.ExecRpt\" arrive before it returns; refused orders are\n"
     "counted in one warning at the end of the run. TypeError when order is\n"
     "not a COrder."},
    {"py_vqi_cancel_order",
     "py_vqi_cancel_order(orders) -> None\n\n"
     "Cancels each order of a sequence of dicts with the str keys \"cl_ord_id\"\n"
     "and \"account_id\". Backtest orders are final when placed, so nothing\n"
     "changes. TypeError for an item without both keys."},
    {"py_vqi_cancel_orders", "py_vqi_cancel_orders() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_cancel_all_orders",
     "py_vqi_cancel_all_orders() -> None\n\nCancels every order that is not final (in a backtest there is "
     "none)."},
    {"py_vqi_close_all_positions",
     "py_vqi_close_all_positions() -> None\n\n"
     "Sells every held position whole at the day's close; shares bought today\n"
     "are refused (T+1)."},
    // ---- Account queries ---------------------------------------------------
    {"py_vqi_get_accounts",
     "py_vqi_get_accounts() -> list of CAccount\n\n"
     "The strategy's accounts: in a backtest the one account \"DEFAULT\"."},
    {"py_vqi_get_cash",
     "py_vqi_get_cash(account) -> list of CCash\n\n"
     "The cash record of an account (\"DEFAULT\", or None or \"\" for it): one\n"
     "CCash; [] for an unknown account or outside a backtest. available is\n"
     "what may be spent, balance (and nav) the account's worth at the last\n"
     "close, cum_commission the commission and tax paid."},
    {"py_vqi_get_positions",
     "py_vqi_get_positions(account) -> list of CPosition\n\n"
     "The account's positions, closed ones (volume 0) included. available is\n"
     "what may be sold today (T+1), vwap the average cost, price the last close."},
    {"py_vqi_get_orders",
     "py_vqi_get_orders(account) -> list of COrder\n\n"
     "The account's orders of the trading days already closed, oldest first:\n"
     "a day's orders join at its end (15:00), so after the backtest all of them."},
    {"py_vqi_get_unfinished_orders",
     "py_vqi_get_unfinished_orders(account) -> list of COrder\n\n"
     "The orders of py_vqi_get_orders whose status is none of the final 3, 4,\n"
     "5, 8 and 12 (a backtest leaves none)."},
    {"py_vqi_get_execution_reports",
     "py_vqi_get_execution_reports(account) -> list of CExecRpt\n\n"
     "The account's fills of the trading days already closed, oldest first\n"
     "(after the backtest: all of them)."},
    // ---- Market data queries -----------------------------------------------
    {"py_vqi_history_bars",
     "py_vqi_history_bars(symbol, frequency, start, end, adjust) -> list of CBar\n\n"
     "The bars of one symbol and frequency (\"1d\" ...) from start to end\n"
     "(\"YYYY-MM-DD\"), asked of the data server by date (see\n"
     "py_vqi_set_srv_cache). adjust: the price adjustment asked for, 0 none,\n"
     "1 or 2 the server's two adjusted series (the backtest loads with 1).\n"
     "start or end not a date that exists, or start after end, raises\n"
     "ValueError. A failed query raises RuntimeError with the result code's\n"
     "text, the call and what was wrong (a symbol not written as \"SH.600000\",\n"
     "a frequency the kit does not know, links closed ...). A well-formed\n"
     "symbol the server has no bars of gives []."},
    {"py_vqi_history_bars2",
     "py_vqi_history_bars2(symbol, frequency, start, end, adjust) -> list of CBar\n\n"
     "As py_vqi_history_bars, always asked as a count of trading days (daily\n"
     "bars only)."},
    {"py_vqi_history_bars_n",
     "py_vqi_history_bars_n(symbol, frequency, count, offset, adjust) -> list of CBar\n\n"
     "The last count bars before the most recent offset ones; adjust as in\n"
     "py_vqi_history_bars."},
    {"py_vqi_history_ticks",
     "py_vqi_history_ticks(symbol, start, end, adjust, adjust_end, skip_suspended, fill_missing) -> list\n\n"
     "Not provided by the kit: always []."},
    {"py_vqi_history_ticks_n",
     "py_vqi_history_ticks_n(symbol, count, end, adjust, adjust_end, skip_suspended, fill_missing) -> "
     "list\n\n"
     "Not provided by the kit: always []."},
    {"py_vqi_current",
     "py_vqi_current(symbols) -> list of CTick\n\n"
     "The latest snapshots of a list of symbols (\"SH.600000,SZ.000001\") from\n"
     "the data server."},
    {"py_vqi_get_trading_dates",
     "py_vqi_get_trading_dates(market, start, end) -> list of str\n\n"
     "The trading days (\"YYYY-MM-DD\") of a market from start to end, both\n"
     "included: every Monday to Friday that is not one of the market's\n"
     "holidays, which the data server gives. market: \"SH\", \"SZ\", \"SHSE\",\n"
     "\"SZSE\", the futures exchanges \"SHFE\", \"XDCE\", \"XINE\", \"XZCE\", \"CCFX\",\n"
     "\"IC\", ... RuntimeError with the result code's text, the call and what\n"
     "was wrong when it fails."},
    {"py_vqi_get_next_trading_date",
     "py_vqi_get_next_trading_date(market, date) -> str\n\n"
     "The trading day after date (\"YYYY-MM-DD\"), or \"\" when it cannot be found."},
    {"py_vqi_get_previous_trading_date",
     "py_vqi_get_previous_trading_date(market, date) -> str\n\n"
     "The trading day before date (\"YYYY-MM-DD\"), or \"\" when it cannot be found."},
    {"py_vqi_get_constituents",
     "py_vqi_get_constituents(index) -> list of dict\n\n"
     "The members of an index (\"SH.000300\"): dicts with \"symbol\" and \"name\"."},
    {"py_vqi_get_sector",
     "py_vqi_get_sector(plate_type) -> list of dict\n\n"
     "The plates of a type: dicts with \"symbol\" and \"name\"."},
    {"py_vqi_get_industry", "py_vqi_get_industry(plate) -> list of str\n\nThe symbols of an industry plate."},
    {"py_vqi_get_concept", "py_vqi_get_concept(plate) -> list of str\n\nThe symbols of a concept plate."},
    {"py_vqi_get_fundamentals",
     "py_vqi_get_fundamentals(symbols, first, second, start, end, number, last) -> list of dict\n\n"
     "Financial-factor values of a list of symbols from start to end: dicts\n"
     "with \"symbol\", \"name\" (the factor's), \"date\" (\"YYYYMMDD\") and \"value\"\n"
     "(a str, also for numbers).\n"
     "  symbols  str: the symbols, \"SH.600000,SZ.000001\".\n"
     "  first    str: the first text of the factor request, as the data\n"
     "           server reads it (the kit passes it on unchanged).\n"
     "  second   str: its second text, passed on unchanged.\n"
     "  start    str: the first day, \"YYYY-MM-DD\", 1990 or later.\n"
     "  end      str: the last day, not before start.\n"
     "  number   int: the request's number, passed on unchanged.\n"
     "  last     str: the request's last text, passed on unchanged.\n"
     "Which factor the texts and the number select is the data server's to\n"
     "say; the kit gives them no meaning of its own."},
    // ---- Time, versions, texts ---------------------------------------------
    {"py_vqi_now", "py_vqi_now() -> int\n\nThe wall-clock time in seconds since 1970-01-01 UTC."},
    {"py_vqi_now_plus",
     "py_vqi_now_plus() -> int\n\n"
     "The strategy's clock in seconds: in a backtest the current backtest day\n"
     "(its local midnight while bars are delivered; 0 before the run starts),\n"
     "otherwise the wall clock."},
    {"py_vqi_get_version", "py_vqi_get_version() -> str\n\nThe kit's version, \"V1.1.5.1\"."},
    {"py_vqi_get_c_version", "py_vqi_get_c_version() -> str\n\nThe same as py_vqi_get_version."},
    {"py_vqi_strerror",
     "py_vqi_strerror(code) -> str\n\nThe text of a result code (0 success, 81xxx the kit's own)."},
    {"py_vqi_gbk2utf",
     "py_vqi_gbk2utf(text) -> str\n\nReads the bytes of text as GBK and gives them as a str."},
    {"py_vqi_utf2gbk",
     "py_vqi_utf2gbk(text) -> str\n\n"
     "The GBK bytes of text, read back as UTF-8 (ASCII comes back unchanged;\n"
     "UnicodeDecodeError when they do not read)."},
    {"py_vqi_get_ext_errormsg", "py_vqi_get_ext_errormsg() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_log", "py_vqi_log() -> None\n\nDoes nothing; returns None."},
    {"greet", "greet(text) -> int\n\nPrints text on a line of its own; returns 0."},
    {"greet2", "greet2(text) -> str\n\nReturns \"hello\"."},
    // ---- Not provided ------------------------------------------------------
    {"py_vqi_del_parameters", "py_vqi_del_parameters() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_account_info", "py_vqi_get_account_info() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_continuous_contracts",
     "py_vqi_get_continuous_contracts() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_dividends", "py_vqi_get_dividends() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_dividends_snapshot",
     "py_vqi_get_dividends_snapshot() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_fundamentals_n", "py_vqi_get_fundamentals_n() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_fuzzy_match_instrumentInfos",
     "py_vqi_get_fuzzy_match_instrumentInfos() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_history_instruments",
     "py_vqi_get_history_instruments() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_instrumentInfos", "py_vqi_get_instrumentInfos() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_instruments", "py_vqi_get_instruments() -> None\n\nDoes nothing; returns None."},
    {"py_vqi_get_symbols", "py_vqi_get_symbols() -> None\n\nDoes nothing; returns None."},
};

// What help() shows for each value class.
constexpr NamedDoc kClassDocs[] = {
    {"CBar",
     "A K-line bar: the payload of \"data.api.Bar\" (a backtest delivers each daily\n"
     "bar at 15:00 of its day) and the items of py_vqi_history_bars.\n"
     "Prices are single precision. Print one to see every field."},
    {"CQuote", "One level of a tick's order book (CTick.quotes, best first)."},
    {"CTick",
     "A quote snapshot: the payload of \"data.api.Tick\" (live runs only) and the\n"
     "items of py_vqi_current, with up to ten order-book levels in quotes."},
    {"COrder",
     "An order. Fill symbol, side, position_effect, order_type, order_style and\n"
     "the quantity field of the style, and hand it to py_vqi_place_order, which\n"
     "returns it as the backtest left it (status, prices and fills filled in).\n"
     "Also the payload of \"core.api.Order\" and the items of py_vqi_get_orders.\n"
     "Setting a name that is not a field raises AttributeError."},
    {"CExecRpt",
     "An execution report (a fill): the payload of \"core.api.ExecRpt\" and the\n"
     "items of py_vqi_get_execution_reports."},
    {"CCash",
     "The cash record of an account (py_vqi_get_cash): what may be spent, the\n"
     "account's worth and what it has paid."},
    {"CPosition", "A position of an account (py_vqi_get_positions); one of volume 0 is closed."},
    {"CAccount", "An account of the strategy (py_vqi_get_accounts): in a backtest \"DEFAULT\"."},
    {"CAccountStatus", "A change of an account's state: the payload of \"core.api.AccountStatus\"."},
    {"CParameter", "A run-time parameter of the strategy (carried, never filled by the kit)."},
    {"CIndicator",
     "The performance of a backtest: the payload of \"core.api.Indicator\" and\n"
     "\"backtest-finished\" when the backtest ends. Ratios are fractions (0.05 is\n"
     "5%)."},
};

// One row of the field table, keyed by class and field together. The field name alone would not
// do, since the same name can differ in type and meaning between classes: "available" is a float
// amount of cash in CCash but an int number of shares in CPosition, and "side" means buy or sell
// on an order but long or short on a position. NamedDoc with its single key could not tell these
// apart.
struct FieldDocEntry {
  // When set, it is the bare class name as Python's __name__ gives it, such as "COrder", because
  // that is what CheckClass passes to its field_doc callback. A misspelt class raises no error:
  // the row never matches, and the field falls back to the shared text or to none. Code reading
  // this member must test it for null before handing it to strcmp, since the rows at the top of
  // the table leave it null.
  const char* cls;  // null: every class with the field, unless an entry names the class
  // The attribute name exactly as the class exposes it, such as "ord_rej_reason_detail". Unlike
  // cls it may never be null, because FieldDoc compares it on every row it visits without testing
  // it first. Before adding a row with a null class, look for other classes that have a field of
  // the same name: each of them without a row of its own will show the new text as well.
  const char* field;
  // The docstring the field's property gets, by convention opening with the Python type: "str:
  // ...", "int: ...", "list of CQuote: ...". That type is only prose. The check of an assigned
  // value and the type named in its TypeError come from the C++ type through ParamKind, so if a
  // field's C++ type changes, the word here has to be changed by hand or help() and the error
  // message will disagree.
  const char* doc;
};

// What help() shows for each field: its type, meaning and values.
constexpr FieldDocEntry kFieldDocs[] = {
    // ---- Shared by several classes ------------------------------------------
    {nullptr, "symbol", "str: the security, market and code, e.g. \"SH.600000\", \"SZ.000001\"."},
    {nullptr, "strategy_id", "str: the strategy's id (py_vqi_set_strategy_id)."},
    {nullptr, "account_id", "str: the account, \"DEFAULT\" in a backtest."},
    {nullptr, "account_name", "str: the account's name."},
    {nullptr, "cl_ord_id", "str: the client's order id."},
    {nullptr, "order_id",
     "str: the order's id, given by the backtest to each filled order: \"2\" for\n"
     "the first of a run, then \"3\", \"4\" ...; \"\" on an order it refused."},
    {nullptr, "side", "int: 1 buy, 2 sell."},
    {nullptr, "position_effect", "int: 1 open, 2 close; 0: a buy opens, a sell closes."},
    {nullptr, "ord_rej_reason", "int: the rejection's code (0 in a backtest)."},
    {nullptr, "ord_rej_reason_detail", "str: why the order was rejected (status 8); \"\" otherwise."},
    {nullptr, "created_at", "int: when it was made, milliseconds since the epoch."},
    {nullptr, "updated_at", "int: when it last changed, milliseconds since the epoch."},
    {nullptr, "open", "float: the opening price (single precision)."},
    {nullptr, "high", "float: the highest price (single precision)."},
    {nullptr, "low", "float: the lowest price (single precision)."},
    {nullptr, "fpnl", "float: the floating (unrealised) profit, at the last close."},
    {nullptr, "change_reason", "int: the reason of the last change (the accounting's code)."},
    {nullptr, "change_event_id", "str: the text naming the last change."},
    {nullptr, "state", "int: the account's state (2 for the backtest's \"DEFAULT\")."},
    // ---- CBar ---------------------------------------------------------------
    {"CBar", "bob",
     "float: the bar's begin, seconds since the epoch (a daily bar: its day's local midnight)."},
    {"CBar", "eob", "float: the bar's end, seconds since the epoch."},
    {"CBar", "close", "float: the closing price (single precision); a backtest fills at it."},
    {"CBar", "volume", "float: the volume traded."},
    {"CBar", "amount", "float: the amount traded."},
    {"CBar", "pre_close", "float: the previous close (single precision)."},
    {"CBar", "position", "int: the open position figure delivered with the bar."},
    {"CBar", "frequency", "str: the bar's frequency, \"1d\" in a backtest."},
    // ---- CQuote --------------------------------------------------------------
    {"CQuote", "bid_price", "float: the bid price (single precision)."},
    {"CQuote", "bid_volume", "int: the bid volume."},
    {"CQuote", "ask_price", "float: the ask price (single precision)."},
    {"CQuote", "ask_volume", "int: the ask volume."},
    // ---- CTick ---------------------------------------------------------------
    {"CTick", "created_at", "float: the snapshot's time, as the quote message gives it."},
    {"CTick", "price", "float: the last price (single precision)."},
    {"CTick", "cum_volume", "float: the volume traded so far today."},
    {"CTick", "cum_amount", "float: the amount traded so far today."},
    {"CTick", "cum_position", "int: the cumulative position figure."},
    {"CTick", "last_amount", "float: the amount of the last trade."},
    {"CTick", "last_volume", "int: the volume of the last trade."},
    {"CTick", "trade_type", "int: the kind of the last trade (0)."},
    {"CTick", "quotes", "list of CQuote: the order book, best level first (copies of a CTick share it)."},
    // ---- COrder --------------------------------------------------------------
    {"COrder", "ex_ord_id",
     "str: the exchange's order id; a backtest numbers its fills as order_id\n"
     "(\"2\" for the first of a run), \"\" on an order it refused."},
    {"COrder", "position_side", "int: the position a target order brings to its target: 1 long, 2 short."},
    {"COrder", "order_type", "int: carried unchanged, never used by the fill (the examples use 1)."},
    {"COrder", "order_duration", "int: 3 on every backtest order."},
    {"COrder", "order_qualifier", "int: carried unchanged (0)."},
    {"COrder", "order_src", "int: carried unchanged (0)."},
    {"COrder", "status",
     "int: 0 not placed, 3 filled, 5 cancelled, 8 rejected (reason in\n"
     "ord_rej_reason_detail); 3, 4, 5, 8 and 12 are final."},
    {"COrder", "price",
     "float: the fill price once filled (the price given is not used: orders fill at the close)."},
    {"COrder", "stop_price", "float: carried unchanged."},
    {"COrder", "order_style",
     "int: which field gives the quantity: 1 volume, 2 value, 3 percent,\n"
     "4 target_volume, 5 target_value, 6 target_percent."},
    {"COrder", "volume", "int: shares to trade (style 1), as given."},
    {"COrder", "value", "float: an amount of money to trade (style 2), in whole lots."},
    {"COrder", "percent",
     "float: a share of the account's balance at the last close to trade\n"
     "(style 3, 0.1 is 10%), in whole lots."},
    {"COrder", "target_volume", "int: shares to hold (style 4)."},
    {"COrder", "target_value",
     "float: market value to hold (style 5), compared with volume x today's close."},
    {"COrder", "target_percent",
     "float: share of the balance at the last close to hold (style 6), compared\n"
     "with the position's volume x today's close; the fill is at today's close."},
    {"COrder", "filled_volume", "int: the shares filled."},
    {"COrder", "filled_vwap", "float: the average fill price."},
    {"COrder", "filled_amount", "float: the amount filled (shares x price)."},
    {"COrder", "filled_commission",
     "float: the commission of the fill alone (amount x commission_ratio, at\n"
     "least 5.0). The tax on a sale (0.1% of its amount) is not in it: it goes\n"
     "into CCash.cum_commission only."},
    // ---- CExecRpt ------------------------------------------------------------
    {"CExecRpt", "exec_id", "str: the execution's id."},
    {"CExecRpt", "exec_type", "int: 15 a trade."},
    {"CExecRpt", "price", "float: the fill price (the day's close)."},
    {"CExecRpt", "volume", "int: the shares filled."},
    {"CExecRpt", "amount", "float: the amount filled (shares x price)."},
    {"CExecRpt", "commission",
     "float: the commission of the fill alone, as COrder.filled_commission;\n"
     "the tax on a sale is only in CCash.cum_commission."},
    {"CExecRpt", "cost", "float: the cost booked."},
    // ---- CCash -----------------------------------------------------------------
    {"CCash", "currency", "int: the currency's code."},
    {"CCash", "nav", "float: the account's worth, equal to balance."},
    {"CCash", "pnl", "float: carried; the backtest's bookings leave it as it is."},
    {"CCash", "order_frozen", "float: cash bound in orders not yet final (0 in a backtest)."},
    {"CCash", "last_inout", "float: carried; the backtest's bookings leave it as it is."},
    {"CCash", "frozen", "float: the cash bound in positions, at cost."},
    {"CCash", "available", "float: the cash that may be spent now."},
    {"CCash", "balance",
     "float: the account's worth: cash in, plus realised and floating profit,\n"
     "less commission and tax; the positions marked at the last close."},
    {"CCash", "cum_inout", "float: the cash put in (the initial cash)."},
    {"CCash", "cum_trade", "float: carried; the backtest's bookings leave it as it is."},
    {"CCash", "cum_pnl", "float: the realised profit so far."},
    {"CCash", "cum_commission", "float: the commission and tax paid so far."},
    {"CCash", "last_trade", "float: the amount of the last trade."},
    {"CCash", "last_pnl", "float: the profit of the last change."},
    {"CCash", "last_commission", "float: the commission of the last trade (without the tax on a sale)."},
    // ---- CPosition -------------------------------------------------------------
    {"CPosition", "side", "int: 1 long, 2 short."},
    {"CPosition", "volume", "int: the shares held."},
    {"CPosition", "volume_today", "int: the shares bought today (not yet available: T+1)."},
    {"CPosition", "vwap", "float: the average cost price."},
    {"CPosition", "amount", "float: the shares held at cost."},
    {"CPosition", "price", "float: the last close."},
    {"CPosition", "cost", "float: the shares held at cost (as amount)."},
    {"CPosition", "order_frozen", "int: shares bound in orders not yet final (0 in a backtest)."},
    {"CPosition", "last_inout", "int: the change of shares since the last day change."},
    {"CPosition", "available", "int: the shares that may be sold today (T+1)."},
    {"CPosition", "available_today",
     "int: the shares bought today (they may be sold from the next trading day)."},
    {"CPosition", "order_frozen_today", "int: today's shares bound in orders (0 in a backtest)."},
    {"CPosition", "last_price", "float: the price at the last day change."},
    {"CPosition", "last_volume", "int: the shares held at the last day change."},
    {"CPosition", "has_dividend", "int: the dividend flag (0)."},
    // ---- CAccount, CAccountStatus, CParameter ----------------------------------
    {"CAccount", "title", "str: the account's title."},
    {"CAccount", "intro", "str: an introduction."},
    {"CAccount", "comment", "str: a comment."},
    {"CAccountStatus", "error_code", "int: the error's code."},
    {"CAccountStatus", "error_msg", "str: the error's text."},
    {"CParameter", "key", "str: the parameter's key."},
    {"CParameter", "value", "float: its value."},
    {"CParameter", "min", "float: the least value allowed."},
    {"CParameter", "max", "float: the greatest value allowed."},
    {"CParameter", "name", "str: its name."},
    {"CParameter", "intro", "str: what it is for."},
    {"CParameter", "group", "str: its group."},
    {"CParameter", "readonly", "bool: whether it may not be changed."},
    // ---- CIndicator ------------------------------------------------------------
    {"CIndicator", "pnl_ratio", "float: the return over the run (0.05 is 5%)."},
    {"CIndicator", "pnl_ratio_annual", "float: the return annualised (252 trading days a year)."},
    {"CIndicator", "sharp_ratio", "float: the Sharpe ratio of the daily returns."},
    {"CIndicator", "max_drawdown", "float: the largest fall of the return from its highest value so far."},
    {"CIndicator", "risk_ratio", "float: the risk ratio."},
    {"CIndicator", "open_count", "int: the opening trades."},
    {"CIndicator", "close_count", "int: the closing trades."},
    {"CIndicator", "win_count", "int: the closing trades that sold above the average cost."},
    {"CIndicator", "lose_count", "int: the closing trades that sold at or below it."},
    {"CIndicator", "win_ratio", "float: win_count / close_count."},
    {"CIndicator", "alpha", "float: alpha against the benchmark."},
    {"CIndicator", "beta", "float: beta against the benchmark."},
    {"CIndicator", "sortino_rate", "float: the Sortino ratio."},
    {"CIndicator", "information_ratio", "float: the information ratio against the benchmark."},
    {"CIndicator", "created_at", "int: the run's first day, milliseconds since the epoch."},
    {"CIndicator", "updated_at", "int: the run's last day, milliseconds since the epoch."},
    {"CIndicator", "bench_ratio", "float: the benchmark's (SH.000300) return over the run."},
    {"CIndicator", "bench_annul_ratio", "float: the benchmark's return annualised."},
    {"CIndicator", "win_amount", "float: the gain of the winning closes."},
    {"CIndicator", "loss_amount", "float: the loss of the losing closes."},
    {"CIndicator", "win_loss_ratio", "float: win_amount / loss_amount."},
};

}  // namespace

// Gives the docstring of the module as a whole, the page that introduces the kit before anyone
// looks up a single function. There is just one such text, so it needs no table and no name, and
// the result is never null. It repeats function and class names found in the tables above, and
// nothing checks that they agree: a rename has to be carried through here by hand. The promise of
// TypeError for wrong arguments is kept by the wrappers that CheckFunctions and CheckClass
// install.
const char* ModuleDoc() {
  // The compiler joins these adjacent literals into one string and adds nothing between them, so
  // each line break in the output is an explicit \n, and a piece lacking one would run into the
  // next: "over" and "daily" would become "overdaily". A double \n makes the blank line between
  // paragraphs. The spaces inside the quotes line up the columns. help() strips only the
  // indentation common to the lines after the first, and as some of those start at the margin, the
  // indented list keeps its shape.
  return "The strategy kit: write a trading strategy in Python, backtest it over\n"
         "daily bars, or run it live.\n\n"
         "A strategy is one callable that receives every event as (topic, payload);\n"
         "the module's functions set it up, run it and answer its queries:\n"
         "  py_vqi_set_serv_addr, py_vqi_set_pipe      where the data server and the\n"
         "                                             result collector listen\n"
         "  py_vqi_set_mode(2), py_vqi_set_backtest_config, py_vqi_set_strategy_id\n"
         "  py_vqi_subscribe(\"SH.600000\", \"1d\", False), py_vqi_schedule(\"1d\", \"09:31:00\")\n"
         "  py_vqi_set_data_callback(callable), then py_vqi_run()\n"
         "From the callable: py_vqi_place_order(COrder), py_vqi_get_positions,\n"
         "py_vqi_get_cash, py_vqi_history_bars and the other queries. Payloads and\n"
         "results are the value classes CBar, CTick, COrder, CExecRpt, CCash,\n"
         "CPosition, CAccount, CIndicator ...; help() on any of them, or on a\n"
         "function, says what it holds or does.\n\n"
         "Wrong arguments raise TypeError, settings the kit cannot run with\n"
         "ValueError, failed queries and runs RuntimeError with the result code's\n"
         "text and what was wrong; settings that would do nothing warn with\n"
         "RuntimeWarning.";
}

// Looks up a module function's text by its Python name and has the signature CheckFunctions
// expects of its doc_of argument. The text does double duty there. From "py_vqi_subscribe(symbols,
// frequency, unsubscribe_previous) -> int" the names symbols, frequency and unsubscribe_previous
// are cut out for the text signature and the error messages, provided their number equals that of
// the C++ parameters. If it does not, all of them are replaced by "arg1", "arg2", "arg3". Adding
// or removing a parameter therefore means editing the call in the table as well.
const char* FunctionDoc(const char* name) { return Find(kFunctionDocs, name); }

// Looks up a value class's text by its bare name, so ClassDoc("CBar") finds the bar's description
// while "tamber.CBar" would find nothing. The result suits the class_doc argument of CheckClass,
// which assigns __doc__ only when the pointer is not null: a class without a row simply keeps the
// docstring it already had. The texts of the class's fields are kept apart and come from FieldDoc.
const char* ClassDoc(const char* cls) { return Find(kClassDocs, cls); }

// Finds the text of one field, preferring a row that names the class over a row shared by all
// classes. Asked for "created_at", it gives CTick its own float text and CIndicator the run's
// first day, while COrder, which has no such row, gets the shared "int: when it was made". Its
// signature is the one CheckClass expects of field_doc, which it calls once per listed field. Both
// arguments must be non-null. The class name is not checked for existence, so even an unknown
// class gets the shared text of "symbol".
const char* FieldDoc(const char* cls, const char* field) {
  // Remembers the fallback while the scan goes on. It starts as null so that a field with neither
  // a shared row nor one for this class ends with null: "price", for example, has rows for CTick,
  // COrder, CExecRpt and CPosition but no shared one, so asking for it on CBar leaves this
  // untouched.
  const char* shared = nullptr;
  // The scan can only stop early at a row that names the class. A field described by a shared row
  // alone is settled once the whole table has been read, since a more specific row might still
  // follow. For "price" of CExecRpt the rows of CTick and COrder match the field but not the class
  // and are passed by, and the third candidate is returned.
  for (const FieldDocEntry& entry : kFieldDocs) {
    // The field is tested first, so whatever follows deals only with rows about the requested
    // field. Without this filter any row with a null class would overwrite the fallback, and the
    // answer would be the last shared text in the table, the one for "state", whatever field had
    // been asked for.
    if (std::strcmp(entry.field, field) != 0) continue;
    // This test has to come before the class comparison below: strcmp may not be given a null
    // pointer, and in the shared rows cls is null. Swapping the two branches would break the
    // lookup at the first shared row whose field matches.
    if (entry.cls == nullptr) {
      // Only noted, not returned, because the shared rows stand at the top of the table. Returning
      // here would hide every specific row for the same field further down: CPosition's "side"
      // would read "1 buy, 2 sell" instead of "1 long, 2 short". If a field had two shared rows
      // the later one would win, the reverse of the rows that name a class, where the first match
      // ends the search.
      shared = entry.doc;
    } else if (std::strcmp(entry.cls, cls) == 0) {
      // A row for this very class outranks a shared one wherever the two stand, so nothing later
      // in the table can change the answer. Together with the deferred fallback this makes the
      // result independent of whether shared rows come before or after the specific ones, and the
      // sections of the table may be rearranged.
      return entry.doc;
    }
  }
  // Reached when no row names the class: the shared text if the scan met one, otherwise null. Null
  // is an accepted answer, for which CheckClass passes None as the property's docstring. The field
  // works the same without a text, so a forgotten row shows up only in help(), not as an error
  // when the module loads.
  return shared;
}

}  // namespace tamber
