// VQApi::PositionCash and VQApi::BacktestResult: the daily snapshots of a
// backtest account and the runtime's list of them, in settlement order. The
// backtest result and its indicators are computed from these.
//
// A snapshot holds copies of the public records of the positions of the
// book that hold a volume (in key order), the trade counters summed over
// every position (closed ones included), copies of the day's orders and of
// the cash record. Closed positions are left out: the result reports only
// held ones, and copying every closed position every day was most of a long
// backtest's time. Only the public record is copied: the result reads
// nothing else, and a record is a plain copy where a whole position would
// share its tranches, counter lock and cash record.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "biz/StockPosition.h"
#include "biz/records/records.h"

namespace VQApi {

// The trade counters of positions, summed in key order.
struct TradeCounters {
  int32_t open_count = 0;
  int32_t close_count = 0;
  int32_t win_count = 0;
  int32_t lose_count = 0;
  double win_amount = 0;
  double loss_amount = 0;
  void Add(const StockPosition& position);
};

struct PositionCash {
  // Empty day and lists; the cash record all zero.
  PositionCash();

  void SetTradingDay(const char* day) { trading_day = day != nullptr ? day : ""; }
  // Appends a copy of the position's public record.
  void PushStockPositon(const StockPosition* position);

  std::string trading_day;          // "%04d-%02d-%02d"
  std::vector<Position> positions;  // those with volume > 0
  TradeCounters counters;           // over every position
  std::vector<Order> orders;
  Cash cash;
};

struct BacktestResult {
  BacktestResult();

  std::vector<PositionCash> days;
};

}  // namespace VQApi
