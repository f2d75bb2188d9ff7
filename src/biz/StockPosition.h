// VQApi::StockPosition: one position of a backtest account, keyed by symbol
// and side, made of first-in-first-out tranches (PositionDetail), with its
// trade counters and the running totals it books into the account's shared
// cash record after every trade.
//
// Opening appends a tranche and raises volume, amount and cost; closing
// uses tranches up oldest first and books the realised profit once, at the
// closing price against each tranche's own price. What is bought cannot be
// closed before the next day change (T+1): an open never raises available.
// Selling charges a tax of 0.1% of the quantity sold at the closing price.
//
// The sums kept here hold after every booking: amount and cost equal the sum
// of the remaining tranches' amounts and costs (each at its own price), and
// a position closed to volume 0 has amount, cost and vwap 0.
//
// Copies: a copy (a daily snapshot) shares the tranches (the list itself,
// so a copy costs no walk over them), the counter lock and the cash record
// with the live position.
//
// Threads: the strategy's thread only; open_count and close_count are
// changed under counter_lock, which snapshots share.
// Errors: none. A close larger than the tranches hold empties them all and
// drops the excess (order entry checks available first). Without a cash
// record nothing is booked into cash.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "biz/PositionDetail.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

// The tranches of a position, oldest first. Copies share one list: a daily
// snapshot of a position refers to the live position's tranches.
class TrancheList {
 public:
  using Tranche = std::shared_ptr<PositionDetail>;
  TrancheList() : m_list(std::make_shared<std::vector<Tranche>>()) {}
  void reserve(std::size_t room) { m_list->reserve(room); }
  void push_back(const Tranche& tranche) { m_list->push_back(tranche); }
  std::size_t size() const { return m_list->size(); }
  const Tranche& operator[](std::size_t i) const { return (*m_list)[i]; }

 private:
  std::shared_ptr<std::vector<Tranche>> m_list;
};

struct StockPosition : Position {
  // A position whose numbers are all 0 and texts empty, booking into cash.
  explicit StockPosition(std::shared_ptr<Cash> cash);

  std::shared_ptr<Cash> cash;  // the account's cash record
  std::shared_ptr<std::mutex> counter_lock;
  int32_t open_count = 0;
  int32_t close_count = 0;
  int32_t win_count = 0;   // closes at a price above vwap
  int32_t lose_count = 0;  // closes at a price at or below vwap
  double win_amount = 0;
  double loss_amount = 0;  // a positive number
  double multiplier = 1.0;
  double margin_ratio = 1.0;
  TrancheList tranches;
  int32_t first_open_tranche = 0;  // tranches before it are empty
  double order_frozen_amount = 0;
  double tax_total = 0;
  double realised_pnl = 0;
  double commission_total = 0;
  bool new_day = false;
  uint32_t roster_index = 0;  // its place in its book's roster

  void OpenPosition(const std::shared_ptr<PositionDetail>& tranche);
  void ClosePosition(const std::shared_ptr<PositionDetail>& tranche);
  // The day change: today's volume is released for closing.
  void NewDayReset();
  // Marks the position to the bar's close and books the floating profit
  // (the cash record's balance, and its nav with it).
  void OnBarCalculate(const Bar* bar);
  // Sets new_day: the tranche's local date differs from the last update's.
  // The local day of the tranche's time is kept for the next call, whose
  // last update it usually is.
  bool IsNewDayPosition(const std::shared_ptr<PositionDetail>& tranche);
  void AddOpen();
  void AddClose();

 private:
  // The running totals as they were before a trade.
  struct Totals {
    double cost, fpnl, realised_pnl, commission_total, tax_total, order_frozen_amount;
  };
  Totals Remember() const;
  // Books the change of the totals since `old` into the cash record (its
  // nav follows its balance).
  void Settle(const Totals& old, const PositionDetail& tranche, double last_pnl);
  // Takes quantity (at most its volume) from the oldest open tranche and
  // books the profit of that part at the closing price.
  void TakeFromTranche(PositionDetail& tranche, int64_t quantity, double price);
  void SetVwap();
  // The local midnight of the time day_of, known when day_known is set.
  bool day_known = false;
  int64_t day_of = 0;
  int64_t day_start = 0;
};

}  // namespace VQApi
