// VQApi::StockPositionTotal: the positions of one backtest account, by key
// ("%s-%d" of symbol and side, ordered by the key's bytes), all booking into
// the account's shared cash record.
//
// A position comes into being with the first opening trade of its key and is
// never removed: a fully closed one stays with volume 0. The roster lists
// the positions in the order they came into being (a position's
// roster_index is its place there): day snapshots share it to keep the
// positions they refer to alive. Copies share the positions and the roster.
//
// Threads: the strategy's thread only. Errors: none; a close without a
// matching position changes nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "biz/PositionDetail.h"
#include "biz/StockPosition.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

// Every position of a book, in the order they came into being.
using PositionList = std::vector<std::shared_ptr<StockPosition>>;
using PositionRoster = std::shared_ptr<const PositionList>;

struct StockPositionTotal {
  using Positions = std::map<std::string, std::shared_ptr<StockPosition>>;
  Positions positions;
  std::shared_ptr<PositionList> roster = std::make_shared<PositionList>();
  std::shared_ptr<Cash> cash;

  // The record every position books into, the existing ones included.
  void SetCash(std::shared_ptr<Cash> record);
  // Opens into the tranche's own symbol and side, creating the position.
  void OpenDetail(const std::shared_ptr<PositionDetail>& tranche);
  // Closes the opposite side's position: a sell the long one, a buy the
  // short one.
  void CloseDetail(const std::shared_ptr<PositionDetail>& tranche);
  // Marks the long position of the bar's symbol, if any, to its close;
  // short positions keep the price of their last trade.
  void OnBar(const Bar* bar);
  // The position of the key, null when there is none.
  StockPosition* Find(const std::string& key) const;

 private:
  static constexpr std::size_t kNoPlace = static_cast<std::size_t>(-1);
  // The position of a bar's key (OnBar), looked for next to the last one.
  StockPosition* FindNextTo(std::string_view key);

  // The positions' keys in key order beside them: the map's order as a
  // flat list, which marking walks (the map's nodes lie apart in memory).
  // Kept in step by OpenDetail, the one place positions come into being.
  std::vector<std::pair<std::string, StockPosition*>> by_key;
  // Where in by_key the last bar's key was found, or the key before its
  // place (kNoPlace: none): the bars of a day come in symbol order, so the
  // next bar's key is mostly the next one or has no position between the
  // two.
  std::size_t last_bar = kNoPlace;
};

}  // namespace VQApi
