#include "biz/StockPositionDeal.h"

#include <cstring>
#include <utility>

namespace VQApi {

namespace {

constexpr int kExecTypeTrade = 15;

}  // namespace

StockPositionDeal::StockPositionDeal(std::pmr::memory_resource* history)
    : history_reports(history), history_orders(history) {
  strategy_id[0] = '\0';
  account_id[0] = '\0';
  account_name[0] = '\0';
}

StockPositionDeal::StockPositionDeal(const StockPositionDeal& other)
    : PositionInterface(other),
      positions_total(other.positions_total),
      history_reports(other.history_reports, other.history_reports.get_allocator()),
      history_orders(other.history_orders, other.history_orders.get_allocator()),
      today_reports(other.today_reports),
      today_orders(other.today_orders),
      cash(other.cash) {
  std::memcpy(strategy_id, other.strategy_id, sizeof strategy_id);
  std::memcpy(account_id, other.account_id, sizeof account_id);
  std::memcpy(account_name, other.account_name, sizeof account_name);
}

void StockPositionDeal::DoOrder(Order* order) {
  if (order != nullptr) today_orders.push_back(*order);
}

void StockPositionDeal::DoTrade(ExecRpt* report) {
  if (report == nullptr) return;
  today_reports.push_back(*report);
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
  history_orders.insert(history_orders.end(), today_orders.begin(), today_orders.end());
  history_reports.insert(history_reports.end(), today_reports.begin(), today_reports.end());
  today_orders.clear();
  today_reports.clear();
}

void StockPositionDeal::SetCash(std::shared_ptr<Cash> record) {
  cash = record;
  positions_total.SetCash(std::move(record));
}

}  // namespace VQApi
