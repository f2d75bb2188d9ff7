#include "biz/StockPositionTotal.h"

#include <utility>

namespace VQApi {

void StockPositionTotal::SetCash(std::shared_ptr<Cash> record) {
  cash = std::move(record);
  for (auto& entry : positions) entry.second->cash = cash;
}

void StockPositionTotal::OpenDetail(const std::shared_ptr<PositionDetail>& tranche) {
  const std::string key = tranche->getkey();
  auto found = positions.find(key);
  if (found != positions.end()) {
    found->second->OpenPosition(tranche);
    return;
  }
  auto position = std::make_shared<StockPosition>(cash);
  position->side = tranche->side;
  CopyText(position->symbol, FieldText(tranche->symbol));
  position->price = tranche->price;
  position->created_at = tranche->created_at;
  position->updated_at = tranche->created_at;
  CopyText(position->account_id, FieldText(tranche->account_id));
  CopyText(position->account_name, FieldText(tranche->account_name));
  position->OpenPosition(tranche);
  positions.emplace(key, std::move(position));
}

void StockPositionTotal::CloseDetail(const std::shared_ptr<PositionDetail>& tranche) {
  const std::string key =
      OrderToPositionKey(FieldText(tranche->symbol), tranche->side, OppositePosition(tranche->side));
  if (StockPosition* position = Find(key)) position->ClosePosition(tranche);
}

void StockPositionTotal::OnBar(const Bar* bar) {
  // Every bar of a backtest comes here for every account: an account holding
  // nothing has no key to make.
  if (bar == nullptr || positions.empty()) return;
  if (StockPosition* position = Find(OrderToPositionKey(FieldText(bar->symbol), 1, 1)))
    position->OnBarCalculate(bar);
}

StockPosition* StockPositionTotal::Find(const std::string& key) const {
  auto found = positions.find(key);
  return found == positions.end() ? nullptr : found->second.get();
}

}  // namespace VQApi
