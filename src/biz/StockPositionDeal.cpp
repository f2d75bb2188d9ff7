#include "biz/StockPositionDeal.h"

#include <utility>

namespace VQApi {

namespace {

constexpr int kExecTypeTrade = 15;

}  // namespace

StockPositionDeal::StockPositionDeal() {
  strategy_id[0] = '\0';
  account_id[0] = '\0';
  account_name[0] = '\0';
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
