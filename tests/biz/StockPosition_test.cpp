// The worked examples of a backtest position, in their corrected form.
//
// Two booking rules differ from the older description of the position
// figures, and with them some figures of the examples:
// - the sell tax is 0.1% of the quantity sold at the closing price, not of
//   the whole holding: selling 400 of 1000 at 12.00 charges 4.8, not 12, so
//   cum_commission is 5 + 5 + 4.8 = 14.8, not 22;
// - a partial close takes the closed quantity out of amount and cost at the
//   price it was bought at, not at the closing price: 400 bought at 10.00
//   leave amount and cost 10000 - 4000 = 6000 (not 10000 - 4800 = 5200), so
//   vwap stays 10 and fpnl is 600 x (12 - 10) = 1200 (not 2000). The profit
//   of the 400 is booked once, as realised profit (800), and not a second
//   time through a lowered cost.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "account_fixture.h"
#include "biz/AccountMgr.h"

namespace {

using accounttest::AccountFixture;
using accounttest::At;

const char kSym[] = "SH.600000";

TEST(StockPosition, BuyOpensTheLongPositionUnavailableToday) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  VQApi::StockPosition* p = f.Long(kSym);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.account.position_book.positions_total.positions.count("SH.600000-1"), 1u);
  EXPECT_EQ(p->volume, 1000);
  EXPECT_EQ(p->volume_today, 1000);
  EXPECT_EQ(p->vwap, 10.0);
  EXPECT_EQ(p->amount, 10000.0);
  EXPECT_EQ(p->cost, 10000.0);
  EXPECT_EQ(p->available, 0);
  EXPECT_EQ(p->open_count, 1);
  EXPECT_EQ(f.cash->frozen, 10000.0);
  EXPECT_EQ(f.cash->cum_commission, 5.0);
  EXPECT_EQ(f.cash->available, 989995.0);
  EXPECT_EQ(f.cash->last_pnl, 0.0);
  EXPECT_EQ(f.cash->last_trade, 10000.0);
  EXPECT_EQ(f.cash->last_commission, 5.0);
  EXPECT_EQ(f.cash->change_reason, 1);
  EXPECT_STREQ(f.cash->change_event_id, "CashPositionChangeReason_Trade");
}

TEST(StockPosition, DayChangeReleasesTheHolding) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_EQ(p->available, 1000);
  EXPECT_EQ(p->available_today, 1000);
  EXPECT_EQ(p->volume_today, 0);
  EXPECT_EQ(p->last_volume, 1000);
  EXPECT_EQ(p->last_inout, 1000);
  EXPECT_EQ(p->last_price, 10.0);
}

TEST(StockPosition, PartialSellNextDayBooksTheProfitOnce) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  f.Sell(kSym, 400, 12.00, 5.0, At(1));
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_DOUBLE_EQ(p->tax_total, 4.8);
  EXPECT_EQ(p->realised_pnl, 800.0);
  EXPECT_EQ(p->win_count, 1);
  EXPECT_EQ(p->win_amount, 800.0);
  EXPECT_EQ(p->lose_count, 0);
  EXPECT_EQ(p->close_count, 1);
  EXPECT_EQ(p->volume, 600);
  EXPECT_EQ(p->amount, 6000.0);
  EXPECT_EQ(p->cost, 6000.0);
  EXPECT_EQ(p->vwap, 10.0);
  EXPECT_EQ(p->fpnl, 1200.0);
  EXPECT_EQ(p->available, 600);
  EXPECT_EQ(f.cash->cum_pnl, 800.0);
  EXPECT_EQ(f.cash->last_pnl, 800.0);
  EXPECT_DOUBLE_EQ(f.cash->cum_commission, 14.8);
  EXPECT_EQ(f.cash->frozen, 6000.0);
  EXPECT_DOUBLE_EQ(f.cash->available, 1000000.0 + 800.0 - 14.8 - 6000.0);
  EXPECT_EQ(f.cash->fpnl, 1200.0);
  EXPECT_DOUBLE_EQ(f.cash->balance, 1000000.0 + 800.0 + 1200.0 - 14.8);
  // The first tranche keeps the rest at its own price.
  ASSERT_EQ(p->tranches.size(), 1u);
  EXPECT_EQ(p->tranches[0]->volume, 600);
  EXPECT_EQ(p->tranches[0]->amount, 6000.0);
}

TEST(StockPosition, SellAtVwapIsALosingCloseOfNothing) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  f.Sell(kSym, 500, 10.00, 5.0, At(1));
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_EQ(p->lose_count, 1);
  EXPECT_EQ(p->loss_amount, 0.0);
  EXPECT_EQ(p->win_count, 0);
}

// A close after a partial close used to take cost below zero, and the cash
// record's frozen with it.
TEST(StockPosition, FullCloseAfterPartialCloseLeavesNothingFrozen) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  f.Sell(kSym, 400, 12.00, 5.0, At(1));
  f.Sell(kSym, 600, 11.00, 5.0, At(1));
  const VQApi::StockPosition* p = f.Long(kSym);
  ASSERT_NE(p, nullptr);  // a closed position stays in the book
  EXPECT_EQ(p->volume, 0);
  EXPECT_EQ(p->vwap, 0.0);
  EXPECT_EQ(p->amount, 0.0);
  EXPECT_EQ(p->cost, 0.0);
  EXPECT_EQ(p->realised_pnl, 800.0 + 600.0);
  EXPECT_EQ(f.cash->frozen, 0.0);
  EXPECT_EQ(f.cash->last_pnl, 600.0);
  EXPECT_EQ(p->first_open_tranche, 1);

  // A later buy starts the position afresh.
  f.Buy(kSym, 200, 9.00, 5.0, At(2));
  EXPECT_EQ(p->volume, 200);
  EXPECT_EQ(p->vwap, 9.0);
  EXPECT_EQ(p->price, 9.0);
  EXPECT_EQ(p->amount, 1800.0);
  EXPECT_EQ(p->cost, 1800.0);
  EXPECT_EQ(p->available, 0);
  EXPECT_EQ(f.cash->frozen, 1800.0);
}

TEST(StockPosition, BarMarksOnlyTheLongPosition) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  f.Fill("SZ.000001", 2, 1, 300, 20.0, 5.0, At(0));  // sell to open: short
  const VQApi::StockPosition* shortp = f.account.GetPosition("SZ.000001", 2);
  ASSERT_NE(shortp, nullptr);
  const Cash before = *f.cash;
  f.Mark("SZ.000001", 25.0f);
  EXPECT_EQ(shortp->price, 20.0);
  EXPECT_EQ(std::memcmp(&before, f.cash.get(), sizeof before), 0);

  f.Mark(kSym, 10.5f);
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_EQ(p->price, 10.5);
  EXPECT_EQ(p->fpnl, 500.0);
  EXPECT_EQ(f.cash->fpnl, 500.0);
  EXPECT_EQ(f.cash->change_reason, 0);
  EXPECT_EQ(f.cash->balance, before.cum_inout + 500.0 - before.cum_commission);
  EXPECT_EQ(f.cash->available, before.available);  // not recomputed by marking
}

TEST(StockPosition, BarsInAnyOrderMarkTheirOwnSymbolOnly) {
  // Bars in symbol order, backwards, repeated, of symbols without a
  // position before, between and after the held ones (one a prefix of
  // another, one of a short position only), with a position opened
  // between two bars, and on a copy of the account: each bar marks the
  // long position of its own symbol and nothing else.
  AccountFixture f;
  const char* held[] = {"SH.600000", "SH.6000001", "SH.600010", "SZ.000001"};
  for (const char* symbol : held) f.Buy(symbol, 100, 10.0, 5.0, At(0));
  f.Fill("SZ.000002", 2, 1, 100, 10.0, 5.0, At(0));  // short only
  const char* order[] = {"SH.500000", "SH.600000",  "SH.6000001", "SH.600005", "SH.600010", "SZ.000001",
                         "SZ.000002", "SZ.999999",  "SZ.000001",  "SH.600010", "SH.600000", "SH.600000",
                         "SH.600010", "SH.6000001", "SZ.000002",  "SH.600005", "SH.500000"};
  float close = 10.0f;
  const auto mark_all = [&](AccountFixture& book, const char* const* symbols, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      close += 0.25f;
      book.Mark(symbols[i], close);
      const VQApi::StockPosition* marked = book.Long(symbols[i]);
      if (marked != nullptr) {
        EXPECT_EQ(marked->price, static_cast<double>(close)) << i << " " << symbols[i];
      }
      for (const auto& entry : book.account.position_book.positions_total.positions) {
        if (entry.second.get() != marked) {
          EXPECT_NE(entry.second->price, static_cast<double>(close)) << i;
        }
      }
    }
  };
  mark_all(f, order, sizeof order / sizeof order[0]);
  f.Buy("SH.600005", 100, 10.0, 5.0, At(0));  // now held, between marked ones
  mark_all(f, order, sizeof order / sizeof order[0]);
  AccountFixture copy;
  copy.account = f.account;
  mark_all(copy, order, sizeof order / sizeof order[0]);
}

TEST(StockPosition, TradeOnALaterDayResetsThePositionFirst) {
  AccountFixture f;
  f.Buy(kSym, 1000, 10.00, 5.0, At(0));
  // No day change ran, yet the sell comes a day later: the holding is
  // released before the sell is applied.
  f.Sell(kSym, 300, 11.00, 5.0, At(1));
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_TRUE(p->new_day);
  EXPECT_EQ(p->volume, 700);
  EXPECT_EQ(p->available, 700);
  EXPECT_EQ(p->last_volume, 1000);
  EXPECT_EQ(p->volume_today, 0);
}

// Whether a trade starts a new local day for the position, trade after
// trade: the day of its last update is compared, whichever way the update
// time came (a trade, or set from outside).
TEST(StockPosition, EachTradeComparesItsLocalDayWithTheLastUpdates) {
  constexpr std::int64_t kHour = 3600000;
  const std::int64_t midnight = At(0) - 52200000;  // 2020-01-02 00:00 local
  struct Trade {
    std::int64_t time;
    bool buy;
    std::int64_t set_update_first;  // 0: leave updated_at as the last trade left it
    bool want_new_day;
  };
  const Trade trades[] = {
      {midnight + 14 * kHour, true, 0, false},                    // the first trade opens the position
      {midnight + 15 * kHour, true, 0, false},                    // the same day
      {midnight + 24 * kHour + 9 * kHour, false, 0, true},        // the next day
      {midnight + 48 * kHour - 1, false, 0, false},               // its last millisecond
      {midnight + 48 * kHour, true, 0, true},                     // the next midnight
      {midnight + 48 * kHour, true, 0, false},                    // the same instant
      {midnight + 96 * kHour + kHour, false, 0, true},            // two days later
      {midnight + 96 * kHour + 2 * kHour, true, midnight, true},  // last update moved back from outside
      {midnight + 96 * kHour + 3 * kHour, true, midnight + 96 * kHour, false},  // and forward again
  };
  AccountFixture f;
  int step = 0;
  for (const Trade& t : trades) {
    if (t.set_update_first != 0) f.Long(kSym)->updated_at = t.set_update_first;
    if (t.buy) {
      f.Buy(kSym, 100, 10.0, 5.0, t.time);
    } else {
      f.Sell(kSym, 100, 10.0, 5.0, t.time);
    }
    const VQApi::StockPosition* p = f.Long(kSym);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->new_day, t.want_new_day) << "trade " << step;
    EXPECT_EQ(p->updated_at, t.time) << "trade " << step;
    ++step;
  }
}

TEST(StockPositionDeal, ReportsThatBookNothingAreOnlyRecorded) {
  AccountFixture f;
  f.Sell(kSym, 100, 10.0, 5.0, At(0));  // nothing held to close
  ExecRpt other;
  std::memset(&other, 0, sizeof other);
  VQApi::CopyText(other.symbol, kSym);
  other.side = 1;
  other.exec_type = 1;  // not a trade
  other.volume = 100;
  other.price = 10.0;
  f.account.position_book.DoTrade(&other);
  EXPECT_EQ(f.account.position_book.today_reports().size(), 2u);
  EXPECT_TRUE(f.account.position_book.positions_total.positions.empty());
  EXPECT_EQ(f.cash->frozen, 0.0);
  EXPECT_EQ(f.cash->available, 1000000.0);
}

TEST(StockPositionDeal, CloseBeyondTheTranchesDropsTheExcess) {
  AccountFixture f;
  f.Buy(kSym, 100, 10.0, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  f.Sell(kSym, 300, 10.0, 5.0, At(1));
  const VQApi::StockPosition* p = f.Long(kSym);
  EXPECT_EQ(p->volume, 0);
  EXPECT_EQ(p->cost, 0.0);
  EXPECT_EQ(f.cash->frozen, 0.0);
}

TEST(AccountMgr, WithoutAResultLinkTheDayIsNeitherRecordedNorClosed) {
  AccountFixture f;
  f.account.SetBackResult(nullptr);
  f.Buy(kSym, 100, 10.0, 5.0, At(0));
  f.account.GenerateCash("2020-01-02");
  EXPECT_TRUE(f.result.days.empty());
  EXPECT_EQ(f.Long(kSym)->available, 0);
  EXPECT_EQ(f.account.position_book.today_orders().size(), 1u);
  EXPECT_TRUE(f.account.position_book.history_orders().empty());
}

// Copies of an account (the runtime keeps its accounts by value) share the
// cash record and the positions.
TEST(AccountMgr, CopiesShareCashAndPositions) {
  AccountFixture f;
  VQApi::AccountMgr copy = f.account;
  copy.position_book.positions_total.OpenDetail([] {
    auto t = std::make_shared<VQApi::PositionDetail>();
    VQApi::CopyText(t->symbol, kSym);
    t->side = 1;
    t->volume = 100;
    t->price = 10.0;
    t->amount = t->cost = 1000.0;
    t->created_at = At(0);
    return t;
  }());
  EXPECT_EQ(f.cash->frozen, 1000.0);
  f.account = copy;
  ASSERT_NE(f.Long(kSym), nullptr);
  EXPECT_EQ(f.Long(kSym), copy.GetPosition(kSym, 1));
}

TEST(PositionKeys, SidesAndEffectsMapToKeys) {
  EXPECT_EQ(VQApi::OppositeOrderside(0), 2);
  EXPECT_EQ(VQApi::OppositeOrderside(1), 2);
  EXPECT_EQ(VQApi::OppositeOrderside(2), 1);
  EXPECT_EQ(VQApi::OppositeOrderside(7), 1);
  EXPECT_EQ(VQApi::OppositePosition(0), 0);
  EXPECT_EQ(VQApi::OppositePosition(1), 2);
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 1, 1), "SH.600000-1");
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 2, 1), "SH.600000-2");
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 1, 0), "SH.600000-1");
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 2, 0), "SH.600000-1");
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 2, 2), "SH.600000-1");
  EXPECT_EQ(VQApi::OrderToPositionKey("SH.600000", 1, 2), "SH.600000-2");
  EXPECT_EQ(VQApi::OrderToPositionKey(nullptr, 1, 1), "-1");
  ExecRpt r;
  std::memset(&r, 0, sizeof r);
  r.side = 1;
  EXPECT_TRUE(VQApi::IsOpenSecurity(&r));
  r.side = 2;
  EXPECT_FALSE(VQApi::IsOpenSecurity(&r));
  r.position_effect = 1;
  EXPECT_TRUE(VQApi::IsOpenSecurity(&r));
  r.side = 1;
  r.position_effect = 2;
  EXPECT_FALSE(VQApi::IsOpenSecurity(&r));
}

}  // namespace
