// VQApi::PositionCash and VQApi::BacktestResult: the daily snapshots of a
// backtest account and the runtime's list of them, in settlement order. The
// backtest result and its indicators are computed from these.
//
// A snapshot holds the day's numbers of the positions of the book that hold
// a volume (in key order, HeldPosition), the trade counters summed over
// every position (closed ones included), copies of the day's orders and of
// the cash record. Closed positions are left out: the result reports only
// held ones, and copying every closed position every day was most of a long
// backtest's time. Only what the public record shows is kept: the result
// reads nothing else. Every held position changes its price every day, so
// a snapshot of only what changed would hold nearly as much.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <cstdint>
#include <memory>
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

// A held position as a day's snapshot keeps it: the position's numbers of
// that day. What a position never changes once it is opened (its account's
// texts, symbol, side, event id and opening time) stays with the position
// itself, which the snapshot shares: a day's record holds about 150 bytes a
// position where the whole public record holds 368, and a long backtest of
// many symbols keeps one per held position per day.
struct HeldPosition {
  explicit HeldPosition(const std::shared_ptr<const StockPosition>& position);

  // The position's public record as it stood that day.
  Position Record() const;

  std::shared_ptr<const StockPosition> position;
  int64_t volume;
  int64_t volume_today;
  double vwap;
  double amount;
  double price;
  double fpnl;
  double cost;
  int64_t order_frozen;
  int64_t order_frozen_today;
  int64_t available;
  int64_t available_today;
  double last_price;
  int64_t last_volume;
  int64_t last_inout;
  int32_t change_reason;
  int32_t has_dividend;
  int64_t updated_at;
};

struct PositionCash {
  // Empty day and lists; the cash record all zero. The lists take their
  // memory from `lists` (the result's snapshot pool) when given.
  PositionCash();
  explicit PositionCash(std::pmr::memory_resource* lists);

  void SetTradingDay(const char* day) { trading_day = day != nullptr ? day : ""; }
  // Appends the position as it stands (HeldPosition).
  void PushStockPositon(const std::shared_ptr<const StockPosition>& position);

  std::string trading_day;                   // "%04d-%02d-%02d"
  std::pmr::vector<HeldPosition> positions;  // those with volume > 0
  TradeCounters counters;                    // over every position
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
