// VQApi::PositionCash and VQApi::BacktestResult: the daily snapshots of a
// backtest account and the runtime's list of them, in settlement order. The
// backtest result and its indicators are computed from these.
//
// A snapshot holds the day's numbers of the positions of the book that hold
// a volume (in key order, HeldPosition: plain numbers, no texts), the trade
// counters summed over every position (closed ones included), the day's run
// of the account's orders (which it shares rather than copies) and a copy
// of the cash record. Closed positions are left out: the result reports only
// held ones. Only what the public record shows is kept: the result reads
// nothing else.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "biz/StockPosition.h"
#include "biz/StockPositionDeal.h"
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

// A held position as a day's snapshot keeps it: the numbers of the
// position that the book changes, as they stood that day. What the book
// never changes once a position is opened (its account's texts, symbol,
// side, event id, opening time, frozen quantities, change reason and
// dividend flag) is read from the position itself, which the snapshot's
// roster keeps alive: a day's record holds 120 bytes a position where the
// whole public record holds 368, without a text or a reference count, and a
// long backtest of many symbols keeps one per held position per day.
struct HeldPosition {
  explicit HeldPosition(const StockPosition& position);

  // The position's public record as it stood that day.
  Position Record() const;

  const StockPosition* position;
  uint32_t roster_index;  // the position's place in its book's roster
  int64_t volume;
  int64_t volume_today;
  double vwap;
  double amount;
  double price;
  double fpnl;
  double cost;
  int64_t available;
  int64_t available_today;
  double last_price;
  int64_t last_volume;
  int64_t last_inout;
  int64_t updated_at;
};

struct PositionCash {
  // Empty day and lists; the cash record all zero. The positions' list takes
  // its memory from `lists` (the result's snapshot pool) when given.
  PositionCash();
  explicit PositionCash(std::pmr::memory_resource* lists);

  void SetTradingDay(const char* day) { trading_day = day != nullptr ? day : ""; }
  // Appends the position as it stands (HeldPosition); the roster must keep
  // it alive.
  void PushStockPositon(const StockPosition& position);

  std::string trading_day;                   // "%04d-%02d-%02d"
  std::pmr::vector<HeldPosition> positions;  // those with volume > 0
  PositionRoster roster;                     // keeps the positions alive
  TradeCounters counters;                    // over every position
  OrderRun orders;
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
