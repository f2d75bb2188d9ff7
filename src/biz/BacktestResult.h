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
#include <memory_resource>
#include <string>
#include <vector>

#include "biz/StockPosition.h"
#include "bizreqrsp/records/records.h"
#include "cutil/huge_pages.h"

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
  // Empty day and lists; the cash record all zero. The lists take their
  // memory from `lists` (the result's snapshot pool) when given.
  PositionCash();
  explicit PositionCash(std::pmr::memory_resource* lists);

  void SetTradingDay(const char* day) { trading_day = day != nullptr ? day : ""; }
  // Appends a copy of the position's public record.
  void PushStockPositon(const StockPosition* position);

  std::string trading_day;               // "%04d-%02d-%02d"
  std::pmr::vector<Position> positions;  // those with volume > 0
  TradeCounters counters;                // over every position
  std::pmr::vector<Order> orders;
  Cash cash;
};

// The snapshots of a backtest. Their lists (every held position and every
// order of every day, tens of megabytes in a long backtest of many symbols)
// come from snapshot_pool, filled in huge pages: fresh memory is faulted in
// a huge page at a time instead of a small page at a time. Not copyable:
// the snapshots' lists belong to its pool (a copy of a snapshot takes its
// own memory).
struct BacktestResult {
  BacktestResult();
  BacktestResult(const BacktestResult&) = delete;
  BacktestResult& operator=(const BacktestResult&) = delete;

  // Drops the snapshots, then empties their lists' pool.
  void Clear();

  // Declared first: outlive the snapshots. Clear keeps the pool's regions
  // mapped in snapshot_pages for the next run.
  BaseUtilT::KeptPages snapshot_pages;
  std::pmr::monotonic_buffer_resource snapshot_pool;
  std::vector<PositionCash> days;
};

}  // namespace VQApi
