// VQApi::StockPositionDeal: the book of one backtest account: its positions
// (StockPositionTotal) and the orders and execution reports of the current
// day and of the days already closed.
//
// Order entry hands every filled order to DoOrder and every execution report
// to DoTrade; a trade report (exec_type 15) with a quantity opens or closes a
// position, every report is recorded. The day change (NewDayReset) releases
// the positions for closing and closes the day's lists.
//
// Every order and report of a run is kept once, oldest first, in the book's
// records (BookRecords): the closed days' (the history) and today's after
// them. The day change only moves the mark where today begins; a day's
// snapshot refers to its run of orders there instead of copying them, and
// shares the records, so it outlives the book.
//
// strategy_id, account_id and account_name are written by the runtime when
// it sets the account up; order entry copies the last two into every fill.
// Copies share the positions and the cash record and copy the records; a
// copy's records take their memory where the original's do.
//
// The records grow by an order and a report at a time for the whole
// backtest (RecordList: never moved or copied as they grow): their memory
// comes from the resource given at construction (the runtime's history
// pool, which keeps its pages from run to run), which must outlive the book
// and every snapshot that shares its records.
//
// Threads: the strategy's thread only. Errors: none.
#pragma once

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <utility>
#include <vector>

#include "biz/RecordList.h"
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

// The orders and reports an account booked in a run, oldest first.
struct BookRecords {
  explicit BookRecords(std::pmr::memory_resource* memory) : orders(memory), reports(memory) {}
  BookRecords(const BookRecords& other) = default;
  RecordList<Order> orders;
  RecordList<ExecRpt> reports;
};

// The records [from, to) of a list of BookRecords, in order (List is the
// list, const or not).
template <class List>
class RecordSpan {
 public:
  using iterator = decltype(std::declval<List&>().begin());
  using reference = decltype(*std::declval<iterator>());

  RecordSpan(List& list, std::size_t from, std::size_t to) : m_list(&list), m_from(from), m_to(to) {}
  iterator begin() const { return m_list->begin() + static_cast<std::ptrdiff_t>(m_from); }
  iterator end() const { return m_list->begin() + static_cast<std::ptrdiff_t>(m_to); }
  std::size_t size() const { return m_to - m_from; }
  bool empty() const { return m_to == m_from; }
  reference operator[](std::size_t i) const { return (*m_list)[m_from + i]; }
  reference back() const { return (*m_list)[m_to - 1]; }

 private:
  List* m_list;
  std::size_t m_from;
  std::size_t m_to;
};

// A day's orders as its snapshot keeps them: a run of the account's
// records, which it shares. Empty when made without records.
class OrderRun {
 public:
  using List = const RecordList<Order>;
  OrderRun() = default;
  OrderRun(std::shared_ptr<const BookRecords> records, std::size_t from, std::size_t to);
  RecordSpan<List>::iterator begin() const { return Span().begin(); }
  RecordSpan<List>::iterator end() const { return Span().end(); }
  std::size_t size() const { return m_to - m_from; }
  bool empty() const { return m_to == m_from; }
  const Order& operator[](std::size_t i) const { return m_records->orders[m_from + i]; }

 private:
  RecordSpan<List> Span() const;
  std::shared_ptr<const BookRecords> m_records;
  std::size_t m_from = 0;
  std::size_t m_to = 0;
};

class StockPositionDeal final : public PositionInterface {
 public:
  using Orders = RecordList<Order>;
  using Reports = RecordList<ExecRpt>;

  explicit StockPositionDeal(std::pmr::memory_resource* history = std::pmr::get_default_resource());
  StockPositionDeal(const StockPositionDeal& other);
  StockPositionDeal& operator=(const StockPositionDeal& other);

  // Appends a copy of the order to today's orders.
  void DoOrder(Order* order) override;
  // Appends a copy of the report to today's reports; a trade opens (a buy,
  // or position effect 1) or closes the matching position.
  void DoTrade(ExecRpt* report) override;
  // Every position's day change in key order, then today's lists join the
  // history and today starts empty.
  virtual void NewDayReset();
  void OnBar(const Bar* bar) { positions_total.OnBar(bar); }
  void SetCash(std::shared_ptr<Cash> record);

  // The closed days' lists and today's, oldest first. Today's orders may be
  // changed (cancelling); the views stay valid until the next booking.
  RecordSpan<const Orders> history_orders() const { return {m_records->orders, 0, m_orders_closed}; }
  RecordSpan<const Reports> history_reports() const { return {m_records->reports, 0, m_reports_closed}; }
  RecordSpan<Orders> today_orders() { return {m_records->orders, m_orders_closed, m_records->orders.size()}; }
  RecordSpan<const Orders> today_orders() const {
    return {m_records->orders, m_orders_closed, m_records->orders.size()};
  }
  RecordSpan<const Reports> today_reports() const {
    return {m_records->reports, m_reports_closed, m_records->reports.size()};
  }
  // Today's orders as a day's snapshot keeps them.
  OrderRun TodayOrderRun() const { return OrderRun(m_records, m_orders_closed, m_records->orders.size()); }

  StockPositionTotal positions_total;
  std::shared_ptr<Cash> cash;
  char strategy_id[64];
  char account_id[64];
  char account_name[64];

 private:
  std::shared_ptr<BookRecords> m_records;
  std::size_t m_orders_closed = 0;  // where today's orders begin
  std::size_t m_reports_closed = 0;
};

}  // namespace VQApi
