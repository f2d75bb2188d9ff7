// A strategy that records the callbacks it receives, for the engine's tests.
//
// Callbacks may arrive on engine workers: the records are thread-safe lists
// that a test can wait on.
#pragma once

#include <string>

#include "biz/Strategy.h"
#include "peers/collector.h"

class RecordingStrategy : public Strategy {
 public:
  using Strategy::Strategy;

  // The symbol and the number of priced ask levels of each tick.
  void on_tick(Tick* tick) override {
    ticks.Add(tick != nullptr ? std::string(tick->symbol) + "/" + std::to_string(AskLevels(*tick)) : "null");
  }
  void on_init() override { calls.Add("init"); }
  void on_bar(Bar* bar) override {
    calls.Add(bar == nullptr ? "bar null" : std::string("bar ") + bar->symbol);
  }
  void on_order_status(Order* order) override {
    calls.Add(order == nullptr ? "order null" : std::string("order ") + order->cl_ord_id);
  }
  void on_schedule(const char* date_rule, const char* time_rule) override {
    calls.Add(std::string("schedule ") + date_rule + " " + time_rule);
  }
  void on_error(int code, const char* text) override {
    calls.Add("error " + std::to_string(code) + " " + text);
  }
  void on_stop() override { calls.Add("stop"); }
  void on_base_data_connected() override { calls.Add("base connected"); }
  void on_market_data_connected() override { calls.Add("market connected"); }
  void on_trade_data_connected() override { calls.Add("trade connected"); }
  void on_base_data_disconnected() override { calls.Add("base disconnected"); }
  void on_market_data_disconnected() override { calls.Add("market disconnected"); }
  void on_trade_data_disconnected() override { calls.Add("trade disconnected"); }

  static int AskLevels(const Tick& tick) {
    int n = 0;
    while (n < 10 && tick.quotes[n].ask_price != 0.0f) ++n;
    return n;
  }

  vqtest::Collector ticks;
  vqtest::Collector calls;
};
