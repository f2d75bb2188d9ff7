// VQApi::PositionCash and VQApi::BacktestResult: the daily snapshots of a
// backtest account and the runtime's list of them, in settlement order. The
// backtest result and its indicators are computed from these.
//
// A snapshot holds value copies of every position of the book (in key order,
// closed ones included), of the day's orders and of the cash record. A
// position copy shares its tranches and counter lock with the live position.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <string>
#include <vector>

#include "biz/StockPosition.h"
#include "biz/records/records.h"

namespace VQApi {

struct PositionCash {
  // Empty day and lists; the cash record all zero.
  PositionCash();

  void SetTradingDay(const char* day) { trading_day = day != nullptr ? day : ""; }
  // Appends a copy of the position.
  void PushStockPositon(const StockPosition* position);

  std::string trading_day;  // "%04d-%02d-%02d"
  std::vector<StockPosition> positions;
  std::vector<Order> orders;
  Cash cash;
};

struct BacktestResult {
  BacktestResult();

  std::vector<PositionCash> days;
};

}  // namespace VQApi
