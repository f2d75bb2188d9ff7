#include "biz/BacktestResult.h"

#include <cstring>

namespace VQApi {

namespace {

constexpr std::size_t kPositionRoom = 128;
constexpr std::size_t kDayRoom = 128;

}  // namespace

PositionCash::PositionCash() {
  std::memset(&cash, 0, sizeof cash);
  positions.reserve(kPositionRoom);
}

void PositionCash::PushStockPositon(const StockPosition* position) {
  if (position != nullptr) positions.push_back(*position);
}

BacktestResult::BacktestResult() { days.reserve(kDayRoom); }

}  // namespace VQApi
