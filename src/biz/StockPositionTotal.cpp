/*
 * Finds the position a trade or a bar belongs to and passes it on. Each position is entered in the
 * map positions, in the roster and in by_key, a sorted list of keys with plain pointers that
 * serves the bars. Trades look up the map; bars use by_key and the place in last_bar, which makes
 * lookups cheap when bars arrive in key order. A new position must therefore enter all three, and
 * last_bar must be reset with it.
 */
#include "biz/StockPositionTotal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace VQApi {

namespace {

bool KeyBefore(const std::pair<std::string, StockPosition*>& entry, std::string_view key) {
  return std::string_view(entry.first) < key;
}

}  // namespace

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
  // Set to the trade's own time before OpenPosition, so that the first trade is not taken for a
  // day change.
  position->updated_at = tranche->created_at;
  CopyText(position->account_id, FieldText(tranche->account_id));
  CopyText(position->account_name, FieldText(tranche->account_name));
  position->OpenPosition(tranche);
  // Read before the push, when the size is the place the position is about to get.
  position->roster_index = static_cast<uint32_t>(roster->size());
  roster->push_back(position);
  // Inserting at the lower bound keeps the list sorted, which the binary search relies on. The
  // pointer is taken before the position is moved into the map below.
  by_key.emplace(std::lower_bound(by_key.begin(), by_key.end(), key, KeyBefore), key, position.get());
  // The insertion may have shifted the entries, so the remembered place could name another key.
  last_bar = kNoPlace;
  positions.emplace(key, std::move(position));
}

void StockPositionTotal::CloseDetail(const std::shared_ptr<PositionDetail>& tranche) {
  // A closing trade has the side opposite to the position it closes, so the key is made from both;
  // without such a position the trade changes nothing.
  const std::string key =
      OrderToPositionKey(FieldText(tranche->symbol), tranche->side, OppositePosition(tranche->side));
  if (StockPosition* position = Find(key)) position->ClosePosition(tranche);
}

void StockPositionTotal::OnBar(const Bar* bar) {
  // Every bar of a backtest comes here for every account: an account holding
  // nothing has no key to make.
  if (bar == nullptr || positions.empty()) return;
  // The long position's key, PositionKey(FieldText(symbol), 1), made in
  // place: the symbol up to its terminator, never past its field.
  char key[sizeof bar->symbol + 2];
  std::size_t length = 0;
  while (length < sizeof bar->symbol && bar->symbol[length] != '\0') ++length;
  std::memcpy(key, bar->symbol, length);
  key[length] = '-';
  key[length + 1] = '1';
  // The key has no terminator, so its length goes with it: symbol "ABC" gives "ABC-1", 3 + 2
  // characters.
  if (StockPosition* position = FindNextTo(std::string_view(key, length + 2))) position->OnBarCalculate(bar);
}

StockPosition* StockPositionTotal::FindNextTo(std::string_view key) {
  const std::size_t count = by_key.size();
  if (last_bar < count) {
    // With keys A-1 and C-1 and bars for A, B and C, A-1 is found at place 0, B-1 is seen to lie
    // between places 0 and 1 and is dismissed, and C-1 is then the next entry; only the first may
    // need a search.
    const std::size_t next = last_bar + 1;
    if (next < count && std::string_view(by_key[next].first) == key) {
      last_bar = next;
      return by_key[next].second;
    }
    const std::string_view before = by_key[last_bar].first;
    if (before == key) return by_key[last_bar].second;
    // The key falls in the gap after the last place, so it is absent; last_bar stays, ready for
    // the next larger key.
    if (before < key && (next == count || key < std::string_view(by_key[next].first))) return nullptr;
  }
  const auto at = std::lower_bound(by_key.begin(), by_key.end(), key, KeyBefore);
  const std::size_t place = static_cast<std::size_t>(at - by_key.begin());
  const bool found = at != by_key.end() && std::string_view(at->first) == key;
  // On a miss the place before the gap is remembered, so that the next key in order is again tried
  // first; a key below the whole list has no such place.
  last_bar = found ? place : place == 0 ? kNoPlace : place - 1;
  return found ? at->second : nullptr;
}

StockPosition* StockPositionTotal::Find(const std::string& key) const {
  auto found = positions.find(key);
  return found == positions.end() ? nullptr : found->second.get();
}

}  // namespace VQApi
