/*
 * Builds and empties the daily snapshots of a backtest. HeldPosition's constructor copies the
 * numbers of a position that change, and Record lays them back over the fields still read from the
 * position itself. BacktestResult owns the pool that the snapshots' lists can draw their memory
 * from.
 */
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

PositionCash::PositionCash(std::pmr::memory_resource* lists) : positions(lists) {
  std::memset(&cash, 0, sizeof cash);
}

HeldPosition::HeldPosition(const StockPosition& held)
    : position(&held),
      roster_index(held.roster_index),
      volume(held.volume),
      volume_today(held.volume_today),
      vwap(held.vwap),
      amount(held.amount),
      price(held.price),
      fpnl(held.fpnl),
      cost(held.cost),
      available(held.available),
      available_today(held.available_today),
      last_price(held.last_price),
      last_volume(held.last_volume),
      last_inout(held.last_inout),
      updated_at(held.updated_at) {}

// The base copy brings the position's current numbers too, so every number HeldPosition keeps must
// be put back here, or an old day would show the latest value.
Position HeldPosition::Record() const {
  Position record = static_cast<const Position&>(*position);
  record.volume = volume;
  record.volume_today = volume_today;
  record.vwap = vwap;
  record.amount = amount;
  record.price = price;
  record.fpnl = fpnl;
  record.cost = cost;
  record.available = available;
  record.available_today = available_today;
  record.last_price = last_price;
  record.last_volume = last_volume;
  record.last_inout = last_inout;
  record.updated_at = updated_at;
  return record;
}

// Appends a position without volume as well; choosing the held ones is up to the caller.
void PositionCash::PushStockPositon(const StockPosition& position) { positions.emplace_back(position); }

BacktestResult::BacktestResult()
    : snapshot_pages(BaseUtilT::HugePageResource::Get()), snapshot_pool(kPoolChunk, &snapshot_pages) {
  days.reserve(kDayRoom);
}

// The lists' elements lie in pool memory, so the snapshots must be destroyed before the pool lets
// go of it.
void BacktestResult::Clear() {
  days.clear();
  snapshot_pool.release();
}

}  // namespace VQApi
