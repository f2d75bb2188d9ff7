#include "biz/BacktestResult.h"

#include <cstring>

namespace VQApi {

namespace {

constexpr std::size_t kDayRoom = 128;

}  // namespace

void TradeCounters::Add(const StockPosition& position) {
  open_count += position.open_count;
  close_count += position.close_count;
  win_count += position.win_count;
  lose_count += position.lose_count;
  win_amount += position.win_amount;
  loss_amount += position.loss_amount;
}

PositionCash::PositionCash() { std::memset(&cash, 0, sizeof cash); }

void PositionCash::PushStockPositon(const StockPosition* position) {
  if (position != nullptr) positions.push_back(static_cast<const Position&>(*position));
}

BacktestResult::BacktestResult() { days.reserve(kDayRoom); }

}  // namespace VQApi
