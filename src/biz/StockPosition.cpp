/*
 * Books trades into one position and carries each change over to the account's cash record. A
 * trade first runs the day change if its local date differs from the last update's, then remembers
 * the running totals, changes them, and lets Settle add only the differences to the cash record.
 * That is how several positions can share one record without overwriting each other's profit, cost
 * and fees. Closing walks the tranches from first_open_tranche onwards, and a bar only moves the
 * price and the floating profit.
 */
#include "biz/StockPosition.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "biz/LocalDay.h"

namespace VQApi {

namespace {

constexpr double kSellTaxRate = 0.001;
constexpr std::size_t kTrancheRoom = 512;

}  // namespace

StockPosition::StockPosition(std::shared_ptr<Cash> cash_record)
    : cash(std::move(cash_record)), counter_lock(std::make_shared<std::mutex>()) {
  // Position is trivially copyable; its constructor leaves it uninitialised.
  std::memset(static_cast<void*>(static_cast<Position*>(this)), 0, sizeof(Position));
  tranches.reserve(kTrancheRoom);
}

void StockPosition::AddOpen() {
  std::lock_guard<std::mutex> hold(*counter_lock);
  ++open_count;
}

void StockPosition::AddClose() {
  std::lock_guard<std::mutex> hold(*counter_lock);
  ++close_count;
}

bool StockPosition::IsNewDayPosition(const std::shared_ptr<PositionDetail>& tranche) {
  // day_start is the midnight of day_of, so the conversion is repeated only when the last update
  // is not the time remembered by the previous call.
  if (!day_known || day_of != updated_at) day_start = LocalDayStart(updated_at);
  const int64_t tranche_day = LocalDayStart(tranche->created_at);
  new_day = day_start != tranche_day;
  day_known = true;
  day_of = tranche->created_at;
  day_start = tranche_day;
  return new_day;
}

StockPosition::Totals StockPosition::Remember() const {
  // The values are matched by position, so their order must stay that of the fields of Totals.
  return {cost, fpnl, realised_pnl, commission_total, tax_total, order_frozen_amount};
}

void StockPosition::Settle(const Totals& old, const PositionDetail& tranche, double last_pnl) {
  if (!cash) return;
  Cash& c = *cash;
  c.frozen += cost - old.cost;
  c.fpnl += fpnl - old.fpnl;
  c.order_frozen += order_frozen_amount - old.order_frozen_amount;
  c.cum_pnl += realised_pnl - old.realised_pnl;
  c.cum_commission += commission_total - old.commission_total;
  // Tax is booked together with commission; the cash record gets one sum for both.
  c.cum_commission += tax_total - old.tax_total;
  // With 10000 paid in, a first buy of 100 at 10 and a commission of 5, frozen is 1000, available
  // 8995 and balance 9995 (multiplier and margin ratio 1).
  c.available = c.cum_inout + c.cum_pnl - c.cum_commission - c.frozen - c.order_frozen;
  c.balance = c.cum_inout + c.cum_pnl + c.fpnl - c.cum_commission;
  c.nav = c.balance;
  c.last_trade = tranche.amount;
  c.last_commission = tranche.commission;
  c.last_pnl = last_pnl;
  c.change_reason = 1;
  CopyText(c.change_event_id, "CashPositionChangeReason_Trade");
}

void StockPosition::SetVwap() {
  if (volume == 0) {
    // Nothing held: no amount, cost or average price is left, not even a
    // rounding residue.
    amount = 0;
    cost = 0;
    vwap = 0;
    return;
  }
  vwap = amount / static_cast<double>(volume);
}

void StockPosition::OpenPosition(const std::shared_ptr<PositionDetail>& tranche) {
  if (IsNewDayPosition(tranche)) NewDayReset();
  updated_at = tranche->created_at;
  AddOpen();
  // Taken before any total changes; a change made earlier would be missing from the difference
  // that Settle books.
  const Totals old = Remember();

  commission_total += tranche->commission;
  if (volume == 0) {
    multiplier = tranche->multiplier;
    margin_ratio = tranche->margin_ratio;
    volume += tranche->volume;
    volume_today += tranche->volume;
    available_today += tranche->volume;
    price = vwap = tranche->price;
    amount = vwap * static_cast<double>(volume);
  } else {
    volume += tranche->volume;
    available_today += tranche->volume;
    volume_today += tranche->volume;
    // Holding 100 at 10 and buying 100 at 12 gives (1000 + 1200) / 200 = 11. The old amount is
    // needed here, so amount is raised only afterwards.
    vwap = (amount + tranche->amount) / static_cast<double>(volume);
    price = tranche->price;
    amount += tranche->amount;
  }
  cost = vwap * static_cast<double>(volume) * multiplier * margin_ratio;
  fpnl = static_cast<double>(volume) * (tranche->price - vwap) * multiplier;
  Settle(old, *tranche, fpnl);
  tranches.push_back(tranche);
}

void StockPosition::TakeFromTranche(PositionDetail& tranche, int64_t quantity, double close_price) {
  const double q = static_cast<double>(quantity);
  realised_pnl += q * (close_price - tranche.price) * multiplier;
  // A tranche used up whole takes out exactly the amount and cost it still carries, rather than a
  // product computed again that might round differently.
  if (quantity == tranche.volume) {
    amount -= tranche.amount;
    cost -= tranche.cost;
    tranche.volume = 0;
    tranche.amount = 0;
    tranche.cost = 0;
  } else {
    // The closed part leaves at the tranche's own price, as it came in.
    amount -= q * tranche.price;
    cost -= q * tranche.price * multiplier * margin_ratio;
    tranche.volume -= quantity;
    tranche.amount = static_cast<double>(tranche.volume) * tranche.price;
    tranche.cost = static_cast<double>(tranche.volume) * tranche.price * multiplier * margin_ratio;
  }
  available -= quantity;
  volume -= quantity;
  // Runs after amount and volume have both been lowered, since the average is their quotient; at
  // volume 0 it clears the residue instead of dividing.
  SetVwap();
}

void StockPosition::ClosePosition(const std::shared_ptr<PositionDetail>& tranche) {
  if (IsNewDayPosition(tranche)) NewDayReset();
  const double p = tranche->price;
  int64_t remaining = tranche->volume;
  updated_at = tranche->created_at;
  AddClose();

  // Measured against the average price before the loop below changes it. Selling 150 at 13 from
  // 100 at 10 and 100 at 12 (vwap 11) adds 150 * 2 = 300 to win_amount, while the realised profit,
  // taken tranche by tranche, is 300 + 50 = 350.
  const double gain = static_cast<double>(remaining) * std::fabs(vwap - p) * multiplier;
  if (p > vwap) {
    ++win_count;
    win_amount += gain;
  } else {
    ++lose_count;
    loss_amount += gain;
  }
  const Totals old = Remember();
  tax_total += static_cast<double>(remaining) * p * kSellTaxRate;
  commission_total += tranche->commission;

  while (remaining > 0 && first_open_tranche < static_cast<int32_t>(tranches.size())) {
    PositionDetail& oldest = *tranches[first_open_tranche];
    // A tranche larger than the rest of the sale is split and stays the oldest open one, so
    // first_open_tranche does not move.
    if (oldest.volume > remaining) {
      TakeFromTranche(oldest, remaining, p);
      remaining = 0;
      break;
    }
    const int64_t whole = oldest.volume;
    remaining -= whole;
    TakeFromTranche(oldest, whole, p);
    ++first_open_tranche;
  }
  // Uses the vwap of what is left: in the example above 50 remain at 12, so the floating profit is
  // 50 * (13 - 12) = 50.
  fpnl = static_cast<double>(volume) * (p - vwap) * multiplier;
  Settle(old, *tranche, realised_pnl - old.realised_pnl);
}

void StockPosition::NewDayReset() {
  volume_today = 0;
  order_frozen_amount = 0;
  // Must come before last_volume is overwritten: going from 300 to 500 since the last day change
  // gives 200.
  last_inout = volume - last_volume;
  available = volume;
  last_volume = volume;
  available_today = volume;
  last_price = price;
}

void StockPosition::OnBarCalculate(const Bar* bar) {
  const double old_fpnl = fpnl;
  price = static_cast<double>(bar->close);
  fpnl = static_cast<double>(volume) * (price - vwap) * multiplier;
  if (!cash) return;
  Cash& c = *cash;
  // Only the change is added, because the record's fpnl is the sum over the account's positions.
  c.fpnl += fpnl - old_fpnl;
  c.order_frozen = order_frozen_amount;
  c.balance = c.cum_inout + c.cum_pnl + c.fpnl - c.cum_commission;
  c.nav = c.balance;
  c.change_reason = 0;
}

}  // namespace VQApi
