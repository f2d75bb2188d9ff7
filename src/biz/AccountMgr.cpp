/*
 * Shares one cash record between the account and its position book, so both see the same balance.
 * At the day end the book is read into a snapshot. Only then does the snapshot move into the
 * result and the book reset.
 */
#include "biz/AccountMgr.h"

#include <cstring>
#include <string>
#include <utility>

namespace VQApi {

// Account is trivially copyable; its constructor leaves it uninitialised.
AccountMgr::AccountMgr(std::pmr::memory_resource* history) : position_book(history) {
  // The cast limits the zeroing to the Account base; position_book is already constructed and must
  // not be overwritten.
  std::memset(static_cast<void*>(static_cast<Account*>(this)), 0, sizeof(Account));
}

void AccountMgr::SetCash(std::shared_ptr<Cash> record) {
  cash = record;
  position_book.SetCash(std::move(record));
}

StockPosition* AccountMgr::GetPosition(const char* symbol, int side) const {
  return position_book.positions_total.Find(PositionKey(symbol != nullptr ? symbol : "", side));
}

void AccountMgr::GenerateCash(const char* trading_day) {
  PositionCash day(daily_result != nullptr ? &daily_result->snapshot_pool : std::pmr::get_default_resource());
  if (cash) day.cash = *cash;
  day.SetTradingDay(trading_day);
  const auto& book = position_book.positions_total.positions;
  std::size_t held = 0;
  // Each comparison adds 0 or 1: volumes 300, 0, 100 give 2.
  for (const auto& entry : book) held += entry.second->volume > 0;
  day.positions.reserve(held);
  for (const auto& entry : book) {
    // Positions at volume 0 still count here, though they are not listed.
    day.counters.Add(*entry.second);
    if (entry.second->volume > 0) day.PushStockPositon(*entry.second);
  }
  day.roster = position_book.positions_total.roster;
  day.orders = position_book.TodayOrderRun();
  if (daily_result == nullptr) return;
  daily_result->days.push_back(std::move(day));
  position_book.NewDayReset();
}

}  // namespace VQApi
