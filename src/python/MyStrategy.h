// MyStrategy: the module's strategy object. It overrides every callback of
// Strategy and delivers each one to the one Python callable as (topic,
// payload), payloads being copies of the native records as value classes;
// its timer thread adds the topic "timer".
//
// Threads: callbacks arrive on the engine's threads (the thread inside the
// run function, engine workers, threads placing orders or calling init or
// stop) and on the timer thread; each delivery passes the module's gate and
// holds the interpreter lock for its duration (py_gate.h). A Python exception
// raised by the callable never leaves the callback: on the thread inside the
// run function it ends the run (nothing more is delivered there and the run
// function raises it), elsewhere it is printed and dropped.
//
// Ownership: the object holds one strong reference to the callable, set and
// dropped with the lock held (SetCallable, DropCallable). It must be
// destroyed without the lock held and after DropCallable: the destructor
// stops and joins the timer thread, which may be waiting for the lock.
#pragma once

#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "biz/Strategy.h"

namespace tamber {

// The topic catalogue.
extern const char CALLBACK_TYPE_INIT[128];
extern const char CALLBACK_TYPE_TICK[128];
extern const char CALLBACK_TYPE_BAR[128];
extern const char CALLBACK_TYPE_SCHEDULE[128];
extern const char CALLBACK_TYPE_EXECRPT[128];
extern const char CALLBACK_TYPE_ORDER[128];
extern const char CALLBACK_TYPE_INDICATOR[128];
extern const char CALLBACK_TYPE_CASH[128];
extern const char CALLBACK_TYPE_POSITION[128];
extern const char CALLBACK_TYPE_PARAMETERS[128];
extern const char CALLBACK_TYPE_ERROR[128];
extern const char CALLBACK_TYPE_TIMER[128];
extern const char CALLBACK_TYPE_BACKTEST_FINISH[128];
extern const char CALLBACK_TYPE_STOP[128];
extern const char CALLBACK_TYPE_TRADE_CONNECTED[128];
extern const char CALLBACK_TYPE_TRADE_DISCONNECTED[128];
extern const char CALLBACK_TYPE_DATA_CONNECTED[128];
extern const char CALLBACK_TYPE_DATA_DISCONNECTED[128];
extern const char CALLBACK_TYPE_ACCOUNTSTATUS[128];

// Lock held, deliveries ended (the exit hook): drops what deliveries make
// once and keep (the topics' str objects, the bar instance they fill again).
void DropDeliveryObjects();

class MyStrategy : public Strategy {
 public:
  MyStrategy();
  ~MyStrategy() override;

  void on_init() override;
  void on_tick(Tick* tick) override;
  void on_bar(Bar* bar) override;
  void on_order_status(Order* order) override;
  void on_execution_report(ExecRpt* report) override;
  void on_parameter(Parameter* parameter) override;
  void on_schedule(const char* date_rule, const char* time_rule) override;
  void on_backtest_finished(Indicator* indicator) override;
  void on_account_status(AccountStatus* status) override;
  void on_error(int code, const char* text) override;
  void on_stop() override;
  void on_base_data_connected() override;
  void on_market_data_connected() override;
  void on_trade_data_connected() override;
  void on_base_data_disconnected() override;
  void on_market_data_disconnected() override;
  void on_trade_data_disconnected() override;
  // Starts the timer with this period in milliseconds, unless it runs.
  virtual void set_timer(int period_ms);

  // Lock held: stores the callable (any object, None included).
  void SetCallable(PyObject* callable);
  // Lock held: drops the callable, leaving None.
  void DropCallable();
  // Ends the timer thread and waits for it; without the lock held.
  void StopTimer();

  // The run function's bracket (any thread): the first on_init after
  // BeginRun is the run's own; after it a backtest loads its bars, so
  // BarsLoading is true from then until the next BeginRun.
  void BeginRun();
  void EndRun();
  bool BarsLoading() const { return m_pastInit.load(); }

 private:
  void TimerLoop(int period_ms);

  // A backtest's on_init: warns when no symbol is subscribed with "1d", as
  // the replay then delivers no bar.
  void WarnIfNothingToReplay();

  PyObject* m_callable = nullptr;  // strong reference, or null for None; lock held
  std::atomic<bool> m_awaitInit{false};
  std::atomic<bool> m_pastInit{false};

  std::mutex m_timerMutex;  // guards the two below and the start
  std::condition_variable m_timerWake;
  bool m_stop = false;
  std::thread m_timer;
};

}  // namespace tamber
