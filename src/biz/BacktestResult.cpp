#include "biz/BacktestResult.h"

#include <cstring>

#include "cutil/huge_pages.h"

namespace VQApi {

namespace {

constexpr std::size_t kDayRoom = 128;
constexpr std::size_t kPoolChunk = std::size_t{4} << 20;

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

PositionCash::PositionCash(std::pmr::memory_resource* lists) : positions(lists), orders(lists) {
  std::memset(&cash, 0, sizeof cash);
}

void PositionCash::PushStockPositon(const StockPosition* position) {
  if (position != nullptr) positions.push_back(static_cast<const Position&>(*position));
}

BacktestResult::BacktestResult()
    : snapshot_pages(BaseUtilT::HugePageResource::Get()), snapshot_pool(kPoolChunk, &snapshot_pages) {
  days.reserve(kDayRoom);
}

void BacktestResult::Clear() {
  days.clear();
  snapshot_pool.release();
}

}  // namespace VQApi
