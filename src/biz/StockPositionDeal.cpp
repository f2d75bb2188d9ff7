/*
 * Keeps the book of one account: it records orders and reports and turns trade reports into
 * tranches, which positions_total opens or closes. Records are only appended, and two marks tell
 * the closed days from today, so a day change moves the marks and copies nothing. Snapshots share
 * the records through a shared pointer, whereas a copied book gets records of its own.
 */
#include "biz/StockPositionDeal.h"

#include <cstring>
#include <utility>

namespace VQApi {

namespace {

constexpr int kExecTypeTrade = 15;

// Made in the memory the records use.
std::shared_ptr<BookRecords> NewRecords(std::pmr::memory_resource* memory, const BookRecords* copied) {
  const std::pmr::polymorphic_allocator<BookRecords> allocator(memory);
  if (copied == nullptr) return std::allocate_shared<BookRecords>(allocator, memory);
  return std::allocate_shared<BookRecords>(allocator, *copied);
}

}  // namespace

OrderRun::OrderRun(std::shared_ptr<const BookRecords> records, std::size_t from, std::size_t to)
    : m_records(std::move(records)), m_from(from), m_to(to) {}

RecordSpan<OrderRun::List> OrderRun::Span() const {
  // Static because a RecordSpan keeps only a pointer to its list; a local list would be gone once
  // the span is returned.
  static const RecordList<Order> kNone(std::pmr::get_default_resource());
  return m_records ? RecordSpan<List>(m_records->orders, m_from, m_to) : RecordSpan<List>(kNone, 0, 0);
}

StockPositionDeal::StockPositionDeal(std::pmr::memory_resource* history)
    : m_records(NewRecords(history, nullptr)) {
  // The three text fields have no initialiser, so each is made an empty text here.
  strategy_id[0] = '\0';
  account_id[0] = '\0';
  account_name[0] = '\0';
}

StockPositionDeal::StockPositionDeal(const StockPositionDeal& other)
    : PositionInterface(other),
      positions_total(other.positions_total),
      cash(other.cash),
      m_records(NewRecords(other.m_records->orders.resource(), other.m_records.get())),
      m_orders_closed(other.m_orders_closed),
      m_reports_closed(other.m_reports_closed) {
  std::memcpy(strategy_id, other.strategy_id, sizeof strategy_id);
  std::memcpy(account_id, other.account_id, sizeof account_id);
  std::memcpy(account_name, other.account_name, sizeof account_name);
}

StockPositionDeal& StockPositionDeal::operator=(const StockPositionDeal& other) {
  if (this == &other) return *this;
  PositionInterface::operator=(other);
  positions_total = other.positions_total;
  cash = other.cash;
  // The old records are released, not cleared, so snapshots that share them keep their orders.
  m_records = NewRecords(other.m_records->orders.resource(), other.m_records.get());
  m_orders_closed = other.m_orders_closed;
  m_reports_closed = other.m_reports_closed;
  std::memcpy(strategy_id, other.strategy_id, sizeof strategy_id);
  std::memcpy(account_id, other.account_id, sizeof account_id);
  std::memcpy(account_name, other.account_name, sizeof account_name);
  return *this;
}

void StockPositionDeal::DoOrder(Order* order) {
  if (order != nullptr) m_records->orders.push_back(*order);
}

void StockPositionDeal::DoTrade(ExecRpt* report) {
  if (report == nullptr) return;
  // Recorded before the test below, so reports that book nothing are kept as well.
  m_records->reports.push_back(*report);
  // A report without a quantity has nothing to book.
  if (report->exec_type != kExecTypeTrade || report->volume <= 0) return;
  auto tranche = std::make_shared<PositionDetail>();
  tranche->FromOpenExecrpt(report);
  if (IsOpenSecurity(report)) {
    positions_total.OpenDetail(tranche);
  } else {
    positions_total.CloseDetail(tranche);
  }
}

void StockPositionDeal::NewDayReset() {
  for (auto& entry : positions_total.positions) entry.second->NewDayReset();
  // Whatever is appended from now on lies behind the mark and counts as today's.
  m_orders_closed = m_records->orders.size();
  m_reports_closed = m_records->reports.size();
}

void StockPositionDeal::SetCash(std::shared_ptr<Cash> record) {
  // Copied here first, because the move on the next line leaves record empty.
  cash = record;
  positions_total.SetCash(std::move(record));
}

}  // namespace VQApi
