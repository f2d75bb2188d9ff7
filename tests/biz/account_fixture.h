// A backtest account as the runtime sets it up (shared cash with the initial
// deposit, a result to collect the daily snapshots), and fills booked the way
// order entry books them: the filled order first, then its trade report.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "biz/AccountMgr.h"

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

  // Books a fill of `volume` at `price`, the way order entry does.
  void Fill(const char* symbol, int side, int effect, std::int64_t volume, double price, double commission,
            std::int64_t time) {
    Order order;
    std::memset(&order, 0, sizeof order);
    VQApi::CopyText(order.symbol, symbol);
    VQApi::CopyText(order.account_id, "DEFAULT");
    order.side = side;
    order.position_effect = effect;
    order.status = 3;
    order.volume = order.filled_volume = volume;
    order.price = order.filled_vwap = price;
    order.filled_commission = commission;
    order.created_at = order.updated_at = time;
    account.position_book.DoOrder(&order);

    ExecRpt report;
    std::memset(&report, 0, sizeof report);
    VQApi::CopyText(report.symbol, symbol);
    VQApi::CopyText(report.account_id, "DEFAULT");
    report.side = side;
    report.position_effect = effect;
    report.exec_type = 15;
    report.price = price;
    report.volume = volume;
    report.amount = price * static_cast<double>(volume);
    report.cost = price * static_cast<double>(volume);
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
};

}  // namespace accounttest
