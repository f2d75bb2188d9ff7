// The native API: the class Strategy, from which a user derives a strategy
// and whose callbacks it overrides, and the free functions that answer data
// queries and set process-wide options.
//
// A Strategy holds no state of its own. Constructing one starts the
// process-wide machinery (the first in the process) and registers the object
// with the request client, which creates its runtime; every method looks its
// runtime up and forwards to it, returning a fixed value when there is none.
// Destroying it releases the runtime and, for the last strategy of the
// process, the machinery. The free functions use the process-wide request
// client with a null strategy; before the first Strategy is constructed they
// return null or 0 or do nothing (get_error and get_version always work);
// after the last Strategy has released the machinery, the queries return a
// result whose status is 81098 (no link) and the setters do nothing.
//
// Runs: in live mode run lasts until stop (or the strategy's destruction);
// in backtest mode until the backtest has finished; in any other mode it
// returns once the links are open.
//
// Threads: every method runs on its caller's thread; requests block it until
// their answer or time-out. Callbacks arrive on other threads too: on_tick on
// the market-data engine's worker, the connected callbacks on the thread that
// calls run, the disconnected ones on the thread that calls stop. A strategy
// is destroyed only after its run has returned and no callback of it runs.
//
// Ownership: containers returned by the free functions belong to the caller,
// who gives them back with release(). Record pointers handed to callbacks
// are valid for the duration of the call. Texts are NUL-terminated GBK.
//
// The order of the virtual operations is an interface: derived classes in
// other libraries rely on it. Nothing may be inserted before the last one.
#pragma once

#include <cstdint>

#include "bizreqrsp/DataArray.h"
#include "bizreqrsp/DataSet.h"
#include "bizreqrsp/records/records.h"
#include "cutil/vq_export.h"

class VQ_API Strategy {
 public:
  Strategy();
  Strategy(const char* user, const char* token, const char* strategy_id, int mode);
  virtual ~Strategy();
  Strategy(const Strategy&) = delete;
  Strategy& operator=(const Strategy&) = delete;

  // Opens the links, fires the connected callbacks of the open links, runs
  // the strategy in its mode (see above) and returns 0, or a failed
  // backtest's code (-1 bad dates, kErrInternalMemory no benchmark answer);
  // kErrStrategyServiceCall when the strategy has no runtime, when a run of
  // it is already in progress (this one is refused, that one goes on), or
  // when a callback of the run threw (the run ends there, logged, and a
  // backtest hands no result over); the link
  // set-up's code when it fails (kErrNoTerminalService no basic link,
  // kErrMarketConnectFailed no local port for the market link), after which
  // the process goes on and a later run tries again.
  int run();
  // Closes the links unless other strategies use them, fires the
  // disconnected callbacks of the links that were open, and ends a live run
  // of this strategy. May be called from any thread, callbacks included.
  void stop();

  // Settings; without a runtime they do nothing and get_mode gives 0.
  void set_strategy_id(const char* strategy_id);
  void set_token(const char* user, const char* password);
  void set_user_token(const char* user_token);
  void set_cache(int cache_mode);
  // A setting the kit cannot run with (SettingsCheck.h) is refused at the
  // call: a line "error: ..." on standard error that names the argument,
  // the value and what is allowed, and the setting stays as it was.
  void set_mode(int mode);  // 1 live, 2 backtest
  int get_mode();
  // Backtest range ("2020-01-01" or with a time; longer texts are cut to 35
  // bytes), initial cash, commission per traded amount, option ratio and
  // flag, cache mode (0 by trading-day count, 1 by date, 2 the old cache).
  // 0, or -1 when refused.
  int set_backtest_config(const char* start_time, const char* end_time, double initial_cash,
                          double commission_ratio, double option_ratio, int option_flag, int cache_mode);
  // A schedule rule: date rule "Nd", "Nw" or "Nm", time of day "hh:mm:ss".
  // The same rule given again is kept once. 0, or -1 when refused.
  int schedule(const char* date_rule, const char* time_rule);
  // Seconds since the epoch: the backtest's current time in backtest mode
  // (0 before it starts), the clock's time otherwise; 0 without a runtime.
  long long now();
  // Keeps the symbols of a list in the frequency's subscription list (after
  // emptying it when unsubscribe_previous is set); in live mode also
  // subscribes their real-time quotes. Always 0.
  int subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous);
  // Removes the symbols from the frequency's list. Always 0.
  int unsubscribe(const char* symbols, const char* frequency);

  // Orders and account queries. Without a runtime: all-zero orders,
  // place_order gives its order back unchanged, null results and 0.
  DataArray<Account>* get_accounts();
  Order order_volume(const char* symbol, int volume, int side, int order_type, int position_effect,
                     double price, const char* account);
  Order order_value(const char* symbol, double value, int side, int order_type, int position_effect,
                    double price, const char* account);
  Order order_percent(const char* symbol, double percent, int side, int order_type, int position_effect,
                      double price, const char* account);
  Order order_target_volume(const char* symbol, int volume, int position_side, int order_type, double price,
                            const char* account);
  Order order_target_value(const char* symbol, double value, int position_side, int order_type, double price,
                           const char* account);
  Order order_target_percent(const char* symbol, double percent, int position_side, int order_type,
                             double price, const char* account);
  Order place_order(Order order);
  DataArray<Order>* order_close_all();
  int order_cancel(const char* cl_ord_id, const char* account);
  int order_cancel_all();
  DataArray<Order>* get_orders(const char* account);
  DataArray<Order>* get_unfinished_orders(const char* account);
  DataArray<ExecRpt>* get_execution_reports(const char* account);
  DataArray<Cash>* get_cash(const char* account);
  DataArray<Position>* get_position(const char* account);

  virtual void on_init();
  virtual void on_tick(Tick* tick) {}
  virtual void on_bar(Bar* bar) {}
  virtual void on_order_status(Order* order) {}
  virtual void on_execution_report(ExecRpt* report) {}
  virtual void on_parameter(Parameter* parameter) {}
  virtual void on_schedule(const char* date_rule, const char* time_rule) {}
  virtual void on_backtest_finished(Indicator* indicator) {}
  virtual void on_account_status(AccountStatus* status) {}
  virtual void on_error(int code, const char* text) {}
  virtual void on_stop();
  virtual void on_base_data_connected() {}
  virtual void on_market_data_connected() {}
  virtual void on_trade_data_connected() {}
  virtual void on_base_data_disconnected() {}
  virtual void on_market_data_disconnected() {}
  virtual void on_trade_data_disconnected() {}
};

// The text of a result code ("未知错误" for a code without one); never null,
// not to be freed.
VQ_API const char* get_error(int& code);
// "V1.1.5.1".
VQ_API const char* get_version();
// Fill the request client's login data, server-cache flag, result-pipe
// address and server address.
VQ_API void set_token(const char* user, const char* password);
VQ_API void set_server_cache(int flag);
VQ_API void set_pipe(const char* address);
VQ_API void set_serv_addr(const char* address);
// The latest snapshots of the symbols of a list ("SH.600000,SZ.000001").
VQ_API DataArray<Tick>* current(const char* symbols);
// The bars of a symbol and frequency between two dates: by date while the
// server-cache flag is 1, else as a count of trading days (daily bars). The
// flag (the price adjustment) is passed on unchanged.
VQ_API DataArray<Bar>* history_bars(const char* symbol, const char* frequency, const char* start_time,
                                    const char* end_time, int adjust);
// Always as a count of trading days.
VQ_API DataArray<Bar>* history_bars2(const char* symbol, const char* frequency, const char* start_time,
                                     const char* end_time, int adjust);
// The last `count` bars before the most recent `offset` ones.
VQ_API DataArray<Bar>* history_bars_n(const char* symbol, const char* frequency, int count, int offset,
                                      int adjust);
// Financial-factor values of the symbols of a list: columns "symbol",
// "name", "date" and "value".
VQ_API DataSet* get_fundamentals_data(const char* symbols, const char* first, const char* second,
                                      const char* start, const char* end, int number, const char* last);
// Index constituents ("symbol", "name"); plates of a type ("symbol",
// "name"); the members of a plate.
VQ_API DataSet* get_constituents(const char* index);
VQ_API DataSet* get_plates(int type);
VQ_API DataArray<Symbol>* get_industry(const char* plate);
VQ_API DataArray<Symbol>* get_concept(const char* plate);
// The trading days of a market between two dates ("%Y-%m-%d").
VQ_API DataArray<TradingDate>* get_trading_dates(const char* market, const char* start_time,
                                                 const char* end_time);
// The trading day before or after a date, written as "%Y-%m-%d" into `out`
// (at least 11 bytes); returns the request's result code.
VQ_API int get_previous_trading_date(const char* market, const char* date, char* out);
VQ_API int get_next_trading_date(const char* market, const char* date, char* out);

// Not provided by the kit: each returns null for any arguments.
VQ_API DataArray<Tick>* history_ticks(const char* symbol, const char* start_time, const char* end_time,
                                      int adjust, const char* adjust_end_time, bool skip_suspended,
                                      const char* fill_missing);
VQ_API DataArray<Tick>* history_ticks_n(const char* symbol, int count, const char* end_time, int adjust,
                                        const char* adjust_end_time, bool skip_suspended,
                                        const char* fill_missing);
VQ_API DataSet* get_fundamentals(const char* table, const char* symbols, const char* start_date,
                                 const char* end_date, const char* fields, const char* filter,
                                 const char* order_by, int limit);
VQ_API DataSet* get_fundamentals_n(const char* table, const char* symbols, const char* end_date,
                                   const char* fields, int count, const char* filter, const char* order_by);
VQ_API DataSet* get_instruments(const char* exchanges, const char* sec_types, const char* fields);
VQ_API DataSet* get_history_instruments(const char* symbols, const char* fields, const char* start_date,
                                        const char* end_date);
VQ_API DataSet* get_instrumentinfos(const char* symbols, const char* exchanges, const char* sec_types,
                                    const char* names, const char* fields);
VQ_API DataSet* get_dividend(const char* symbol, const char* start_date, const char* end_date);
VQ_API DataSet* get_continuous_contracts(const char* csymbol, const char* start_date, const char* end_date);
