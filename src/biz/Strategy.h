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
// return null or 0 (get_error and get_version always work).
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

#include "biz/records/records.h"
#include "bizreqrsp/DataArray.h"

class Strategy {
 public:
  Strategy();
  Strategy(const char* user, const char* token, const char* strategy_id, int mode);
  virtual ~Strategy();
  Strategy(const Strategy&) = delete;
  Strategy& operator=(const Strategy&) = delete;

  // Opens the links, fires the connected callbacks of the open links and
  // returns 0; kErrStrategyServiceCall when the strategy has no runtime; the link set-up's code
  // when it fails (kErrNoTerminalService no basic link, kErrMarketConnectFailed no local port for the market
  // link), after which the process goes on and a later run tries again.
  int run();
  // Closes the links unless other strategies use them, then fires the
  // disconnected callbacks of the links that were open.
  void stop();

  void set_strategy_id(const char* strategy_id);
  void set_token(const char* user, const char* password);
  void set_user_token(const char* user_token);
  void set_cache(int cache_mode);
  void set_mode(int mode);
  int get_mode();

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
const char* get_error(int& code);
// "V1.1.5.1".
const char* get_version();
// Fill the request client's login data, server-cache flag, result-pipe
// address and server address.
void set_token(const char* user, const char* password);
void set_server_cache(int flag);
void set_pipe(const char* address);
void set_serv_addr(const char* address);
// The latest snapshots of the symbols of a list ("SHSE.600000,SZSE.000001").
DataArray<Tick>* current(const char* symbols);
