// A backtest account as the runtime sets it up (shared cash with the initial
// deposit, a result to collect the daily snapshots), fills booked into its
// book (the filled order first, then its trade report) and a backtest broker
// over the fixture's settings.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "biz/AccountMgr.h"
#include "biz/BacktestBroker.h"
#include "biz/StrategyPara.h"

namespace accounttest {

// Local midnight of 2020-01-02 (+08:00) and the length of a day.
constexpr std::int64_t kDay1 = 1577894400000;
constexpr std::int64_t kDayMs = 86400000;
// 14:30 local on the day `day` days after 2020-01-02.
inline std::int64_t At(int day) { return kDay1 + day * kDayMs + 52200000; }

struct AccountFixture {
  explicit AccountFixture(double initial_cash = 1000000.0) : cash(std::make_shared<Cash>()) {
    std::memset(cash.get(), 0, sizeof(Cash));
    cash->cum_inout = initial_cash;
    cash->available = initial_cash;
    cash->balance = initial_cash;
    VQApi::CopyText(account.account_id, "DEFAULT");
    VQApi::CopyText(cash->account_id, "DEFAULT");
    account.SetCash(cash);
    account.SetBackResult(&result);
    VQApi::CopyText(account.position_book.account_id, "DEFAULT");
  }

  // Books a fill of `volume` at `price` with its commission straight into
  // the book, as order entry books a fill it made (no checks): the filled
  // order, then its trade report.
  void Fill(const char* symbol, int side, int effect, std::int64_t volume, double price, double commission,
            std::int64_t time) {
    Order order = VQApi::BacktestBroker::NewOrder(symbol, 0, side, 0, effect, 0.0, "DEFAULT");
    order.status = VQApi::BacktestBroker::kFilled;
    order.volume = order.filled_volume = volume;
    order.price = order.filled_vwap = price;
    order.filled_commission = commission;
    order.created_at = order.updated_at = time;
    account.position_book.DoOrder(&order);
    ExecRpt report;
    std::memset(&report, 0, sizeof report);
    VQApi::CopyText(report.account_id, "DEFAULT");
    VQApi::CopyText(report.symbol, symbol);
    report.side = side;
    report.position_effect = effect;
    report.exec_type = 15;  // a trade
    report.price = price;
    report.volume = volume;
    report.amount = report.cost = price * static_cast<double>(volume);
    report.commission = commission;
    report.created_at = time;
    account.position_book.DoTrade(&report);
  }
  void Buy(const char* symbol, std::int64_t volume, double price, double commission, std::int64_t time) {
    Fill(symbol, 1, 0, volume, price, commission, time);
  }
  void Sell(const char* symbol, std::int64_t volume, double price, double commission, std::int64_t time) {
    Fill(symbol, 2, 0, volume, price, commission, time);
  }
  void Mark(const char* symbol, float close) {
    Bar bar;
    std::memset(&bar, 0, sizeof bar);
    VQApi::CopyText(bar.symbol, symbol);
    bar.close = close;
    account.OnBar(&bar);
  }
  VQApi::StockPosition* Long(const char* symbol) const { return account.GetPosition(symbol, 1); }

  std::shared_ptr<Cash> cash;
  VQApi::BacktestResult result;
  VQApi::AccountMgr account;
  VQApi::StrategyPara settings;
  std::string strategy_id;
  VQApi::BacktestBroker broker{settings, strategy_id};
};

}  // namespace accounttest
