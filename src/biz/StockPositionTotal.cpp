#include "biz/StockPositionTotal.h"

#include <iterator>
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
  position->roster_index = static_cast<uint32_t>(roster->size());
  roster->push_back(position);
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
  if (StockPosition* position = FindNextTo(PositionKey(FieldText(bar->symbol), 1)))
    position->OnBarCalculate(bar);
}

StockPosition* StockPositionTotal::FindNextTo(const std::string& key) {
  if (last_bar.known) {
    const auto before = last_bar.at;
    const auto next = std::next(before);
    if (next != positions.end() && next->first == key) {
      last_bar.at = next;
      return next->second.get();
    }
    if (before->first == key) return before->second.get();
    if (before->first < key && (next == positions.end() || key < next->first)) return nullptr;
  }
  const auto at = positions.lower_bound(key);
  const bool found = at != positions.end() && at->first == key;
  last_bar.known = found || at != positions.begin();
  if (last_bar.known) last_bar.at = found ? at : std::prev(at);
  return found ? at->second.get() : nullptr;
}

StockPosition* StockPositionTotal::Find(const std::string& key) const {
  auto found = positions.find(key);
  return found == positions.end() ? nullptr : found->second.get();
}

}  // namespace VQApi
