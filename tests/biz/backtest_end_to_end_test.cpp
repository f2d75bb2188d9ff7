// A whole backtest end to end: a native strategy replays a scripted list of
// orders; the kit loads the daily bars by date from a data peer over a real
// request/reply pipe (heartbeats, holidays, K-lines by date) and hands the
// result to a collector on another pipe. The decoded result is checked
// against a small model of the same bars and orders written here, apart from
// the engine (fills at the close, commission at least 5, the 0.1% sale tax,
// first-in first-out lots, the statistics' formulas). A second run of the
// same strategy gives the same result.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/LinkSettings.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "link_fixture.h"
#include "local_time.h"
#include "peers/daily_bar_peer.h"
#include "peers/result_collector.h"
#include "pipeprotocol/PProtocolQry.h"
#include "test_env.h"

using vqtest::LocalMs;

namespace {

const char kBench[] = "SH.000300";
const char kA[] = "SH.600000";
const char kB[] = "SZ.000001";
// The days, the closes and the script all share one index: entry 2 is Wednesday in every array, so
// a new day must be added to each of them and to the loops that count to 5.
const int kDays[] = {20200106, 20200107, 20200108, 20200109, 20200110};
const char* const kDayTexts[] = {"2020-01-06", "2020-01-07", "2020-01-08", "2020-01-09", "2020-01-10"};
constexpr double kCash = 1000000.0;
// With this ratio no scripted order falls to the minimum of 5: the smallest, 1000 B at 19, is
// worth 19000 and costs 5.7. An order worth less than about 16667 would pay the minimum instead.
constexpr double kCommissionRatio = 0.0003;

// Closes per day; the benchmark has no bar on 2020-01-08.
const float kBenchCloses[] = {4000, 4040, 0, 4010, 4050};
const float kACloses[] = {10, 10.5f, 10.2f, 10.8f, 11};
const float kBCloses[] = {20, 19.5f, 19, 19.8f, 20.5f};

struct ScriptedOrder {
  int day;
  const char* symbol;
  int volume;  // > 0 buy, < 0 sell
};
// A sale may not exceed what earlier rows bought, because the model takes lots off without
// checking that any are left. The last row sells all 6000 of B, across both of its purchases.
const ScriptedOrder kScript[] = {
    {0, kA, 10000}, {0, kB, 5000}, {1, kA, -4000}, {2, kB, 1000}, {3, kB, -6000},
};

// Places the script's orders of the day on the day's first bar.
class ScriptStrategy : public Strategy {
 public:
  ScriptStrategy() : Strategy("user", "token", "strategy-e2e", 2) {}

  // Only the first bar of a day places orders, and it places those of both symbols, whichever
  // symbol the bar belongs to. That is how A, which is not subscribed at the start, gets its first
  // order from a bar of B.
  void on_bar(Bar* bar) override {
    const std::string day = BaseUtilT::ToDateTime(static_cast<long long>(bar->bob) * 1000).substr(0, 10);
    if (day == last_day) return;
    last_day = day;
    for (const ScriptedOrder& order : kScript) {
      if (kDayTexts[order.day] != day) continue;
      const int volume = order.volume > 0 ? order.volume : -order.volume;
      const int side = order.volume > 0 ? 1 : 2;
      order_volume(order.symbol, volume, side, 2, side, 0.0, nullptr);
    }
  }
  // Forgets the last day so that a further run on the same object starts afresh; otherwise a run
  // beginning on the day the previous one ended would skip that day's orders.
  void on_backtest_finished(Indicator*) override { last_day.clear(); }

  std::string last_day;
};

// The model: what the account holds after each day.
struct ModelDay {
  double cum_pnl = 0;
  double cum_commission = 0;
  double fpnl = 0;
  double balance = 0;
  std::map<std::string, long long> volume;
};

std::vector<ModelDay> Model() {
  struct Lot {
    long long volume;
    double price;
  };
  std::map<std::string, std::vector<Lot>> lots;
  std::vector<ModelDay> days;
  ModelDay state;
  for (int d = 0; d < 5; ++d) {
    // The float closes are widened, not retyped as doubles: 19.8f differs from 19.8 by about 8e-7,
    // which over 6000 shares would already exceed the 1e-6 tolerance of the checks.
    const std::map<std::string, double> close = {{kA, kACloses[d]}, {kB, kBCloses[d]}};
    for (const ScriptedOrder& order : kScript) {
      if (order.day != d) continue;
      const double price = close.at(order.symbol);
      const double amount = price * std::abs(order.volume);
      state.cum_commission += std::max(5.0, amount * kCommissionRatio);
      std::vector<Lot>& held = lots[order.symbol];
      if (order.volume > 0) {
        held.push_back({order.volume, price});
        continue;
      }
      // Only sales get here, since a purchase has left through the continue above. The tax goes
      // into the same total as the commission: Tuesday's sale of 42000 adds 12.6 and then 42.
      state.cum_commission += amount * 0.001;
      long long left = -order.volume;
      // Uses up the oldest lot first. Thursday's 6000 B at 19.8 take 5000 bought at 20 (-1000) and
      // then 1000 bought at 19 (+800), so the sale realises -200.
      while (left > 0) {
        Lot& lot = held.front();
        const long long take = std::min(left, lot.volume);
        state.cum_pnl += (price - lot.price) * take;
        lot.volume -= take;
        left -= take;
        if (lot.volume == 0) held.erase(held.begin());
      }
    }
    // Floating profit and holdings are rebuilt from the open lots each day, while realised profit
    // and commission carry over. A symbol that is sold out has no lots and so gets no volume
    // entry.
    state.fpnl = 0;
    state.volume.clear();
    for (const auto& symbol : lots) {
      for (const Lot& lot : symbol.second) {
        state.fpnl += (close.at(symbol.first) - lot.price) * lot.volume;
        state.volume[symbol.first] += lot.volume;
      }
    }
    // On Tuesday: 1000000 + 2000 realised + 500 floating (A +3000, B -2500) - 114.6 in costs =
    // 1002385.4.
    state.balance = kCash + state.cum_pnl + state.fpnl - state.cum_commission;
    days.push_back(state);
  }
  return days;
}

// Fewer than two returns, or returns that do not vary, give 0 rather than a division by zero.
// Since x - d - e is x less the mean, sigma is the plain sample deviation of the returns.
double Sharpe(const std::vector<double>& s) {
  if (s.size() < 2) return 0;
  const double d = std::pow(1 + 0.02 / 365, 1.0 / 252) - 1;
  double mean = 0;
  for (double x : s) mean += x;
  mean /= s.size();
  const double e = mean - d;
  double sq = 0;
  for (double x : s) sq += (x - d - e) * (x - d - e);
  const double sigma = std::sqrt(sq / (s.size() - 1));
  return sigma == 0 ? 0 : e * std::sqrt(252.0) / sigma;
}

TEST(BacktestEndToEnd, ScriptedOrdersGiveTheModelsFiguresTwice) {
  // The run refuses an end day later than today, so the clock is fixed at a date after the whole
  // range.
  BaseUtilT::ScopedClockOverride clock(LocalMs("2020-02-03 10:00:00"));
  const std::string data_url = vqtest::UniqueIpcAddress("data");
  const std::string master_url = vqtest::UniqueIpcAddress("master");
  vqtest::DailyBarPeer data(data_url);
  vqtest::ResultCollector collector(master_url);
  ASSERT_EQ(data.error(), 0);
  ASSERT_EQ(collector.error(), 0);
  VQApi::pp_internal::Endpoints endpoints = VQApi::pp_internal::GetEndpoints();
  endpoints.master = master_url;
  VQApi::pp_internal::SetEndpoints(endpoints);
  VQApi::SetLinkSettings(linktest::TestLinks());

  const std::pair<const char*, const float*> series[] = {
      {kBench, kBenchCloses}, {kA, kACloses}, {kB, kBCloses}};
  for (const auto& entry : series) {
    std::vector<BEC::KLineDesc> bars;
    for (int d = 0; d < 5; ++d) {
      // A close of 0 marks a day without a bar; it is left out of the peer's data, not sent as a
      // price of zero.
      if (entry.second[d] != 0) bars.push_back(vqtest::DailyBar(kDays[d], entry.second[d]));
    }
    data.SetBars(CustomerCodeToStandardCodeBySecurity(entry.first), bars);
  }

  ScriptStrategy strategy;
  strategy.set_backtest_config("2020-01-06", "2020-01-10", kCash, kCommissionRatio, 0.0, 1, 1);
  strategy.subscribe("SZ.000001", "1d", false);  // A comes in with its first order
  set_serv_addr(data_url.c_str());
  ASSERT_EQ(strategy.run(), 0);
  ASSERT_EQ(strategy.run(), 0);
  // The results arrive over a pipe, so both must be in before they are read.
  ASSERT_TRUE(collector.WaitFor(2));
  std::vector<PProtocol::BackResult> results = collector.Results();

  const std::vector<ModelDay> model = Model();
  const PProtocol::BackResult& result = results[0];
  EXPECT_EQ(result.strategy_id, "strategy-e2e");
  ASSERT_EQ(result.days.size(), 5u);
  std::vector<double> returns;
  double peak = 0;
  double drawdown = 0;
  for (int d = 0; d < 5; ++d) {
    SCOPED_TRACE(kDayTexts[d]);
    const PProtocol::OnedayInfo& row = result.days[d];
    const ModelDay& want = model[d];
    EXPECT_EQ(row.trade_date, kDayTexts[d]);
    EXPECT_NEAR(row.cash.cum_pnl, want.cum_pnl, 1e-6);
    EXPECT_NEAR(row.cash.cum_commission, want.cum_commission, 1e-6);
    EXPECT_NEAR(row.cash.fpnl, want.fpnl, 1e-6);
    EXPECT_NEAR(row.cash.balance, want.balance, 1e-6);
    EXPECT_EQ(row.cash.cum_inout, kCash);
    std::map<std::string, long long> held;
    for (const PProtocol::Position& position : row.positions) held[position.symbol] = position.volume;
    std::map<std::string, long long> want_held;
    for (const auto& v : want.volume) {
      if (v.second > 0) want_held[v.first] = v.second;
    }
    // Whole maps are compared, so an unexpected position fails as well: B, sold out on Thursday,
    // must be gone from that day's row.
    EXPECT_EQ(held, want_held);
    // Each order becomes one text, such as "SZ.000001 2 6000 3", so count, sequence, side, volume
    // and final status are compared together.
    std::vector<std::string> orders;
    for (const PProtocol::Order& order : row.orders)
      orders.push_back(order.symbol + " " + std::to_string(order.side) + " " +
                       std::to_string(order.filled_volume) + " " + std::to_string(order.status));
    std::vector<std::string> want_orders;
    for (const ScriptedOrder& order : kScript) {
      if (order.day == d)
        want_orders.push_back(std::string(order.symbol) + " " + (order.volume > 0 ? "1 " : "2 ") +
                              std::to_string(std::abs(order.volume)) + " 3");
    }
    EXPECT_EQ(orders, want_orders);

    const double pnl_ratio = (want.balance - kCash) / kCash;
    EXPECT_NEAR(row.pnl_ratio, pnl_ratio, 1e-12);
    // The first day's return is 0 by definition; Monday's commission of 60 shows in pnl_ratio but
    // not here.
    const double day_return = d == 0 ? 0 : (want.balance - model[d - 1].balance) / model[d - 1].balance;
    EXPECT_NEAR(row.day_return, day_return, 1e-12);
    returns.push_back(day_return);
    // The benchmark is paired by date: Wednesday carries Tuesday's close.
    const float bench = kBenchCloses[d] != 0 ? kBenchCloses[d] : kBenchCloses[d - 1];
    EXPECT_NEAR(row.bench_pnl_ratio, (bench - 4000.0) / 4000.0, 1e-7);
    peak = std::max(peak, pnl_ratio);
    // Drawdown is a difference of ratios to the initial cash, not a share of the peak. As the peak
    // starts at 0, Monday's -0.00006 already counts as a drawdown.
    drawdown = std::max(drawdown, peak - pnl_ratio);
  }
  // The carried close makes Wednesday's benchmark return zero, and Thursday's is then measured
  // from Tuesday's 4040.
  EXPECT_NEAR(result.days[2].bench_day_return, 0.0, 1e-12);
  EXPECT_NEAR(result.days[3].bench_day_return, (4010.0 - 4040.0) / 4040.0, 1e-7);

  const PProtocol::Indicator& ind = result.indicator;
  EXPECT_NEAR(ind.pnl_ratio, (model[4].balance - kCash) / kCash, 1e-12);
  EXPECT_NEAR(ind.pnl_ratio_annual, std::pow(1 + ind.pnl_ratio, 252.0 / 5) - 1, 1e-9);
  EXPECT_NEAR(ind.sharp_ratio, Sharpe(returns), 1e-9);
  EXPECT_NEAR(ind.max_drawdown, drawdown, 1e-12);
  EXPECT_EQ(ind.open_count, 3);
  EXPECT_EQ(ind.close_count, 2);
  EXPECT_EQ(ind.win_count, 1);   // A sold above its cost
  // B's six thousand shares cost 19.83 on average against a sale at 19.8.
  EXPECT_EQ(ind.lose_count, 1);  // B sold below the average of its lots
  EXPECT_DOUBLE_EQ(ind.win_ratio, 0.5);
  EXPECT_NEAR(ind.bench_ratio, (4050.0 - 4000.0) / 4000.0, 1e-7);
  EXPECT_EQ(ind.created_at, LocalMs("2020-01-06"));
  EXPECT_EQ(ind.updated_at, LocalMs("2020-01-10"));
  for (double figure : {ind.alpha, ind.beta, ind.sortino_rate, ind.information_ratio, ind.win_loss_ratio})
    EXPECT_TRUE(std::isfinite(figure));

  // The second run: the same result, apart from when it finished.
  for (PProtocol::BackResult& each : results) each.finish_time = each.elapsed = 0;
  // Comparing the serialized text also covers the fields that the model does not compute.
  std::string first, second;
  results[0].SerializeToString(first);
  results[1].SerializeToString(second);
  EXPECT_EQ(first, second);
  VQApi::ResetLinkSettings();
}

}  // namespace
