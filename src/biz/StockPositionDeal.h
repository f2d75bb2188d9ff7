// VQApi::StockPositionDeal: the book of one backtest account: its positions
// (StockPositionTotal) and the orders and execution reports of the current
// day and of the days already closed.
//
// Order entry hands every filled order to DoOrder and every execution report
// to DoTrade; a trade report (exec_type 15) with a quantity opens or closes a
// position, every report is recorded. The day change (NewDayReset) releases
// the positions for closing and moves the day's lists to the history.
//
// strategy_id, account_id and account_name are written by the runtime when
// it sets the account up; order entry copies the last two into every fill.
// Copies share the positions and the cash record and copy the lists; a
// copy's history takes its memory where the original's does.
//
// The history grows by an order and a report at a time for the whole
// backtest (a block each): its memory comes from the resource given at
// construction (the runtime's history pool, which keeps its pages from run
// to run), which must outlive the book.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <deque>
#include <memory>
#include <memory_resource>
#include <vector>

#include "biz/StockPositionTotal.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

// The book as order entry sees it. Never deleted through this interface.
class PositionInterface {
 public:
  virtual void DoOrder(Order* order) = 0;
  virtual void DoTrade(ExecRpt* report) = 0;

 protected:
  PositionInterface() = default;
  PositionInterface(const PositionInterface&) = default;
  PositionInterface& operator=(const PositionInterface&) = default;
  ~PositionInterface() = default;
};

class StockPositionDeal final : public PositionInterface {
 public:
  explicit StockPositionDeal(std::pmr::memory_resource* history = std::pmr::get_default_resource());
  StockPositionDeal(const StockPositionDeal& other);
  StockPositionDeal& operator=(const StockPositionDeal& other) = default;

  // Appends a copy of the order to today_orders.
  void DoOrder(Order* order) override;
  // Appends a copy of the report to today_reports; a trade opens (a buy, or
  // position effect 1) or closes the matching position.
  void DoTrade(ExecRpt* report) override;
  // Every position's day change in key order, then today's lists appended
  // to the history and emptied.
  virtual void NewDayReset();
  void OnBar(const Bar* bar) { positions_total.OnBar(bar); }
  void SetCash(std::shared_ptr<Cash> record);

  StockPositionTotal positions_total;
  // The closed days' lists grow by a day at a time for the whole backtest:
  // kept in blocks, so growing never moves or copies what they hold.
  std::pmr::deque<ExecRpt> history_reports;
  std::pmr::deque<Order> history_orders;
  std::vector<ExecRpt> today_reports;
  std::vector<Order> today_orders;
  std::shared_ptr<Cash> cash;
  char strategy_id[64];
  char account_id[64];
  char account_name[64];
};

}  // namespace VQApi
