// A backtest account over several days and symbols: a table of fills, marks
// and day ends with the figures expected after each step, and a randomised
// run of buys and sells checked after every booking against a small
// reference book written here, apart from the account's code.

#include "biz/AccountMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "account_fixture.h"

namespace {

using accounttest::AccountFixture;
using accounttest::At;

const char kA[] = "SH.600000";
const char kB[] = "SZ.000001";

void ExpectClose(double got, double want, const char* what) {
  EXPECT_NEAR(got, want, 1e-6 * std::fmax(1.0, std::fabs(want))) << what;
}

// The cash record agrees with the positions: its floating profit is theirs,
// frozen is the sum of their costs, and available and balance follow from
// the cumulative figures.
void ExpectCashConsistent(const AccountFixture& f) {
  double fpnl = 0;
  double cost = 0;
  for (const auto& entry : f.account.position_book.positions_total.positions) {
    fpnl += entry.second->fpnl;
    cost += entry.second->cost;
  }
  const Cash& c = *f.cash;
  ExpectClose(c.fpnl, fpnl, "cash fpnl");
  ExpectClose(c.frozen, cost, "cash frozen");
  EXPECT_GE(c.frozen, -1e-9);
  ExpectClose(c.available, c.cum_inout + c.cum_pnl - c.cum_commission - c.frozen - c.order_frozen,
              "available");
  ExpectClose(c.balance, c.cum_inout + c.cum_pnl + c.fpnl - c.cum_commission, "balance");
}

// ---- The table ------------------------------------------------------------

enum Action { kBuy, kSell, kMark, kDayEnd };

struct Step {
  Action action;
  int day;
  const char* symbol;  // the position checked after the step
  std::int64_t volume;
  double price;  // fill price, or the bar's close
  // The position afterwards.
  std::int64_t want_volume;
  std::int64_t want_available;
  double want_amount;
  double want_realised;
  // The cash record afterwards.
  double want_frozen;
  double want_cum_pnl;
  double want_cum_commission;
};

// Initial cash 100000, commission 5 per fill; tax 0.1% of each sale.
const Step kSteps[] = {
    // Day 1: two buys of A, one of B; nothing is available for selling.
    {kBuy, 0, kA, 1000, 10.0, 1000, 0, 10000, 0, 10000, 0, 5},
    {kBuy, 0, kB, 500, 20.0, 500, 0, 10000, 0, 20000, 0, 10},
    {kBuy, 0, kA, 500, 11.0, 1500, 0, 15500, 0, 25500, 0, 15},
    {kMark, 0, kA, 0, 10.5, 1500, 0, 15500, 0, 25500, 0, 15},
    {kDayEnd, 0, kA, 0, 0, 1500, 1500, 15500, 0, 25500, 0, 15},
    // Day 2: A sells through its first tranche into the second (tax 14.4);
    // B buys more, then sells what was available (tax 9.5) at a loss.
    {kSell, 1, kA, 1200, 12.0, 300, 300, 3300, 2200, 13300, 2200, 34.4},
    {kBuy, 1, kB, 300, 21.0, 800, 500, 16300, 0, 19600, 2200, 39.4},
    {kSell, 1, kB, 500, 19.0, 300, 0, 6300, -500, 9600, 1700, 53.9},
    {kMark, 1, kB, 0, 20.0, 300, 0, 6300, -500, 9600, 1700, 53.9},
    {kDayEnd, 1, kB, 0, 0, 300, 300, 6300, -500, 9600, 1700, 53.9},
    // Day 3: both close completely (taxes 6.6 and 2.7).
    {kSell, 2, kB, 300, 22.0, 0, 0, 0, -200, 3300, 2000, 65.5},
    {kSell, 2, kA, 300, 9.0, 0, 0, 0, 1600, 0, 1400, 73.2},
    {kDayEnd, 2, kA, 0, 0, 0, 0, 0, 1600, 0, 1400, 73.2},
};

const char* const kDays[] = {"2020-01-02", "2020-01-03", "2020-01-06"};

TEST(AccountMgr, SeveralDaysAndSymbolsAsATable) {
  AccountFixture f(100000.0);
  int row = 0;
  for (const Step& s : kSteps) {
    SCOPED_TRACE("step " + std::to_string(row++));
    switch (s.action) {
      case kBuy:
        f.Buy(s.symbol, s.volume, s.price, 5.0, At(s.day));
        break;
      case kSell:
        f.Sell(s.symbol, s.volume, s.price, 5.0, At(s.day));
        break;
      case kMark:
        f.Mark(s.symbol, static_cast<float>(s.price));
        break;
      case kDayEnd:
        f.account.GenerateCash(kDays[s.day]);
        break;
    }
    const VQApi::StockPosition* p = f.Long(s.symbol);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->volume, s.want_volume);
    EXPECT_EQ(p->available, s.want_available);
    ExpectClose(p->amount, s.want_amount, "amount");
    ExpectClose(p->cost, s.want_amount, "cost");
    ExpectClose(p->realised_pnl, s.want_realised, "realised");
    ExpectClose(f.cash->frozen, s.want_frozen, "frozen");
    ExpectClose(f.cash->cum_pnl, s.want_cum_pnl, "cum_pnl");
    ExpectClose(f.cash->cum_commission, s.want_cum_commission, "cum_commission");
    ExpectCashConsistent(f);
  }

  // One snapshot per day, the held positions in key order, the day's
  // orders, the cash as it stood at the day end.
  ASSERT_EQ(f.result.days.size(), 3u);
  const std::size_t orders_per_day[] = {3, 3, 2};
  const std::size_t held_per_day[] = {2, 2, 0};
  for (int d = 0; d < 3; ++d) {
    const VQApi::PositionCash& day = f.result.days[d];
    EXPECT_EQ(day.trading_day, kDays[d]);
    EXPECT_EQ(day.orders.size(), orders_per_day[d]);
    ASSERT_EQ(day.positions.size(), held_per_day[d]);
    if (held_per_day[d] == 0) continue;
    EXPECT_STREQ(day.positions[0].position->symbol, kA);
    EXPECT_STREQ(day.positions[1].position->symbol, kB);
  }
  EXPECT_EQ(f.result.days[0].cash.frozen, 25500.0);
  EXPECT_EQ(f.result.days[0].positions[0].available, 0);  // copied before the day change
  EXPECT_EQ(f.result.days[1].positions[1].volume, 300);
  // The closed positions still count: day 1 saw three opens, the last day
  // every trade of both.
  EXPECT_EQ(f.result.days[0].counters.open_count, 3);
  EXPECT_EQ(f.result.days[0].counters.close_count, 0);
  const VQApi::TradeCounters& last = f.result.days[2].counters;
  EXPECT_EQ(last.open_count, 4);
  EXPECT_EQ(last.close_count, 4);
  EXPECT_EQ(last.win_count, 2);
  EXPECT_EQ(last.lose_count, 2);
  ExpectClose(last.win_amount, 2300.0, "win amount");
  ExpectClose(last.loss_amount, 1287.5, "loss amount");
  ExpectClose(f.result.days[2].cash.available, 100000.0 + 1400.0 - 73.2, "final available");

  // Counters of the two positions: A won 1200 x (12 - 10.33) = 2000 on day 2
  // and lost 300 x (11 - 9) = 600 on day 3; B lost 500 x (20.375 - 19) and
  // won 300 x (22 - 21).
  const VQApi::StockPosition* a = f.Long(kA);
  const VQApi::StockPosition* b = f.Long(kB);
  EXPECT_EQ(a->open_count, 2);
  EXPECT_EQ(a->close_count, 2);
  EXPECT_EQ(a->win_count, 1);
  EXPECT_EQ(a->lose_count, 1);
  ExpectClose(a->win_amount, 2000.0, "A win");
  ExpectClose(a->loss_amount, 600.0, "A loss");
  ExpectClose(b->loss_amount, 687.5, "B loss");
  ExpectClose(b->win_amount, 300.0, "B win");

  // History: every order and report of the closed days, oldest first.
  EXPECT_EQ(f.account.position_book.history_orders().size(), 8u);
  EXPECT_EQ(f.account.position_book.history_reports().size(), 8u);
  EXPECT_TRUE(f.account.position_book.today_orders().empty());
  EXPECT_EQ(f.account.position_book.history_reports()[3].volume, 1200);
}

// The snapshots' lists live in the result's pool: a copy of a snapshot has
// its own, so it outlives Clear, and the pool fills anew after it.
TEST(AccountMgr, SnapshotCopiesOutliveTheClearedResult) {
  AccountFixture f;
  f.Buy(kA, 1000, 10.0, 5.0, At(0));
  f.account.GenerateCash(kDays[0]);
  ASSERT_EQ(f.result.days.size(), 1u);
  const VQApi::PositionCash kept = f.result.days[0];

  f.result.Clear();
  EXPECT_TRUE(f.result.days.empty());
  f.Buy(kB, 200, 20.0, 1.0, At(1));
  f.account.GenerateCash(kDays[1]);
  ASSERT_EQ(f.result.days.size(), 1u);
  const VQApi::PositionCash& fresh = f.result.days[0];
  ASSERT_EQ(fresh.positions.size(), 2u);
  EXPECT_STREQ(fresh.positions[1].position->symbol, kB);
  EXPECT_EQ(fresh.positions[1].volume, 200);
  ASSERT_EQ(fresh.orders.size(), 1u);
  EXPECT_STREQ(fresh.orders[0].symbol, kB);

  ASSERT_EQ(kept.positions.size(), 1u);
  EXPECT_STREQ(kept.positions[0].position->symbol, kA);
  EXPECT_EQ(kept.positions[0].volume, 1000);
  ASSERT_EQ(kept.orders.size(), 1u);
  EXPECT_EQ(kept.orders[0].volume, 1000);
}

// A snapshot shares its account's orders and positions rather than copying
// them: it stays whole after the account is gone, and a later day's
// bookings and the day change leave its run of orders as it was.
TEST(AccountMgr, SnapshotsOutliveTheirAccount) {
  std::vector<VQApi::PositionCash> kept;
  {
    AccountFixture f;
    f.Buy(kA, 1000, 10.0, 5.0, At(0));
    f.Buy(kB, 500, 20.0, 5.0, At(0));
    f.account.GenerateCash(kDays[0]);
    f.Sell(kA, 1000, 11.0, 5.0, At(1));
    f.account.GenerateCash(kDays[1]);
    kept.assign(f.result.days.begin(), f.result.days.end());
  }
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_EQ(kept[0].orders.size(), 2u);
  EXPECT_STREQ(kept[0].orders[0].symbol, kA);
  EXPECT_STREQ(kept[0].orders[1].symbol, kB);
  ASSERT_EQ(kept[1].orders.size(), 1u);
  EXPECT_EQ(kept[1].orders[0].side, 2);
  ASSERT_EQ(kept[0].positions.size(), 2u);
  EXPECT_STREQ(kept[0].positions[0].Record().symbol, kA);
  EXPECT_EQ(kept[0].positions[0].Record().volume, 1000);
  ASSERT_EQ(kept[1].positions.size(), 1u);
  EXPECT_STREQ(kept[1].positions[0].Record().symbol, kB);
}

// A day's snapshot keeps the whole public record of each held position as it
// stood at that day's end, though the position trades and moves on later.
TEST(AccountMgr, SnapshotsKeepEachDaysWholePositionRecord) {
  AccountFixture f;
  std::vector<std::vector<Position>> at_day_end;
  const auto day_end = [&f, &at_day_end](int day) {
    std::vector<Position> held;
    for (const auto& entry : f.account.position_book.positions_total.positions) {
      if (entry.second->volume > 0) held.push_back(*entry.second);
    }
    at_day_end.push_back(held);
    f.account.GenerateCash(kDays[day]);
  };
  f.Buy(kA, 1000, 10.0, 5.0, At(0));
  f.Buy(kB, 500, 20.0, 5.0, At(0));
  f.Mark(kA, 10.5f);
  day_end(0);
  f.Sell(kA, 400, 11.0, 5.0, At(1));
  f.Buy(kB, 300, 21.0, 5.0, At(1));
  f.Mark(kB, 19.5f);
  day_end(1);
  f.Sell(kB, 800, 22.0, 5.0, At(2));
  f.Mark(kA, 9.0f);
  day_end(2);

  ASSERT_EQ(f.result.days.size(), at_day_end.size());
  for (std::size_t d = 0; d < at_day_end.size(); ++d) {
    const auto& kept = f.result.days[d].positions;
    ASSERT_EQ(kept.size(), at_day_end[d].size()) << "day " << d;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const Position record = kept[i].Record();
      EXPECT_EQ(std::memcmp(&record, &at_day_end[d][i], sizeof record), 0)
          << "day " << d << ", position " << i;
      EXPECT_EQ(kept[i].volume, at_day_end[d][i].volume);
    }
  }
}

// ---- Randomised run against a reference book ------------------------------

// What the account should hold, kept the simplest way: per symbol a queue
// of (volume, price) lots, oldest first, and the quantity released for
// selling by the last day change.
struct ReferenceBook {
  struct Lot {
    std::int64_t volume;
    double price;
  };
  struct Holding {
    std::deque<Lot> lots;
    std::int64_t available = 0;
    double realised = 0;
  };
  std::map<std::string, Holding> holdings;
  double cum_inout = 0;
  double cum_pnl = 0;
  double cum_commission = 0;

  void Buy(const std::string& symbol, std::int64_t volume, double price, double commission) {
    holdings[symbol].lots.push_back({volume, price});
    cum_commission += commission;
  }
  void Sell(const std::string& symbol, std::int64_t volume, double price, double commission) {
    Holding& h = holdings[symbol];
    h.available -= volume;
    cum_commission += commission + volume * price * 0.001;
    while (volume > 0) {
      Lot& lot = h.lots.front();
      const std::int64_t take = lot.volume < volume ? lot.volume : volume;
      h.realised += take * (price - lot.price);
      cum_pnl += take * (price - lot.price);
      lot.volume -= take;
      volume -= take;
      if (lot.volume == 0) h.lots.pop_front();
    }
  }
  void DayChange() {
    for (auto& entry : holdings) entry.second.available = Volume(entry.first);
  }
  std::int64_t Volume(const std::string& symbol) const {
    std::int64_t v = 0;
    for (const Lot& lot : holdings.at(symbol).lots) v += lot.volume;
    return v;
  }
  double Amount(const std::string& symbol) const {
    double a = 0;
    for (const Lot& lot : holdings.at(symbol).lots) a += lot.volume * lot.price;
    return a;
  }
  double Frozen() const {
    double sum = 0;
    for (const auto& entry : holdings) sum += Amount(entry.first);
    return sum;
  }
};

// The live position against its own tranches and against the reference.
void ExpectPositionMatches(const AccountFixture& f, const ReferenceBook& ref, const std::string& symbol) {
  SCOPED_TRACE(symbol);
  const VQApi::StockPosition* p = f.Long(symbol.c_str());
  ASSERT_NE(p, nullptr);
  double amount = 0;
  double cost = 0;
  std::int64_t volume = 0;
  for (std::size_t i = p->first_open_tranche; i < p->tranches.size(); ++i) {
    amount += p->tranches[i]->amount;
    cost += p->tranches[i]->cost;
    volume += p->tranches[i]->volume;
  }
  for (int i = 0; i < p->first_open_tranche; ++i) EXPECT_EQ(p->tranches[i]->volume, 0);
  EXPECT_EQ(p->volume, volume);
  ExpectClose(p->amount, amount, "amount vs tranches");
  ExpectClose(p->cost, cost, "cost vs tranches");
  EXPECT_EQ(p->volume, ref.Volume(symbol));
  EXPECT_EQ(p->available, ref.holdings.at(symbol).available);
  ExpectClose(p->amount, ref.Amount(symbol), "amount vs reference");
  ExpectClose(p->realised_pnl, ref.holdings.at(symbol).realised, "realised vs reference");
}

void RandomRun(unsigned seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<std::string> symbols{"SH.600000", "SH.600519", "SZ.000001"};
  AccountFixture f(10000000.0);
  ReferenceBook ref;
  ref.cum_inout = 10000000.0;
  int day = 0;
  for (int step = 0; step < 400; ++step) {
    const std::string& symbol = symbols[rng() % symbols.size()];
    const int what = static_cast<int>(rng() % 10);
    const double price = static_cast<double>(500 + rng() % 2000) / 100.0;  // 5.00 to 24.99
    const double commission = 5.0 + static_cast<double>(rng() % 300) / 100.0;
    if (what == 0) {
      f.account.GenerateCash("day");
      ref.DayChange();
      ++day;
    } else if (what <= 5) {
      const std::int64_t volume = 100 * (1 + static_cast<std::int64_t>(rng() % 20));
      f.Buy(symbol.c_str(), volume, price, commission, At(day));
      ref.Buy(symbol, volume, price, commission);
    } else {
      const auto found = ref.holdings.find(symbol);
      if (found == ref.holdings.end() || found->second.available <= 0) continue;
      // What order entry lets through: at most the available quantity.
      const std::int64_t volume = 1 + static_cast<std::int64_t>(rng() % found->second.available);
      f.Sell(symbol.c_str(), volume, price, commission, At(day));
      ref.Sell(symbol, volume, price, commission);
    }
    for (const auto& held : ref.holdings) ASSERT_NO_FATAL_FAILURE(ExpectPositionMatches(f, ref, held.first));
    ExpectCashConsistent(f);
    ExpectClose(f.cash->frozen, ref.Frozen(), "frozen vs reference");
    ExpectClose(f.cash->cum_pnl, ref.cum_pnl, "cum_pnl vs reference");
    ExpectClose(f.cash->cum_commission, ref.cum_commission, "commission vs reference");
    ExpectClose(f.cash->available, ref.cum_inout + ref.cum_pnl - ref.cum_commission - ref.Frozen(),
                "available vs reference");
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(day, 0);
}

TEST(AccountMgr, RandomBuysAndSellsKeepTheBooksConsistent) {
  for (unsigned seed : {1u, 7u, 42u, 2020u, 65537u}) RandomRun(seed);
}

}  // namespace
