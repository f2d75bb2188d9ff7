// The figures of a backtest from its snapshots and benchmark bars: the
// drawdown from the running peak, the benchmark paired by date, zero
// denominators, a one-day run.
#include "biz/BacktestIndicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cutil/util_time.h"
#include "local_time.h"

using vqtest::LocalMs;

namespace {

using VQApi::BacktestFigures;
using VQApi::ComputeBacktestFigures;
using VQApi::PositionCash;

// A snapshot whose profit ratio on a deposit of 100 is `ratio`.
PositionCash Day(const char* day, double ratio, double deposit = 100) {
  PositionCash snapshot;
  snapshot.SetTradingDay(day);
  snapshot.cash.cum_inout = deposit;
  snapshot.cash.cum_pnl = ratio * 100;
  // The balance is built on 100 whatever the deposit, so Day(day, 0.1, 0) has a cum_inout of 0 but
  // still a balance of 110. A test that needs an empty balance must clear it itself.
  snapshot.cash.balance = 100 + ratio * 100;
  return snapshot;
}

Bar BenchBar(const char* day, float close) {
  Bar bar;
  // Every field but the two set below is zero, so no figure can depend on leftover memory.
  std::memset(&bar, 0, sizeof bar);
  // bob takes seconds, while LocalMs gives milliseconds.
  bar.bob = LocalMs(day) / 1000.0;
  bar.close = close;
  return bar;
}

TEST(BacktestFigures, DrawdownIsTheFallFromTheRunningPeak) {
  struct Case {
    const char* name;
    std::vector<double> ratios;
    double drawdown;
  };
  // The strategy's peak starts at 0, not at the first ratio: -0.1, -0.2, -0.15 gives 0.2, not 0.1.
  // In the fourth case the fall from 0.2 to 0.1 outweighs the later one from 0.5 to 0.45.
  const Case cases[] = {
      {"rise then fall above 0", {0.1, 0.3, 0.1}, 0.2},
      {"fall below 0", {0.3, -0.05}, 0.35},
      {"never above 0", {-0.1, -0.2, -0.15}, 0.2},
      {"new peak after a fall", {0.2, 0.1, 0.5, 0.45}, 0.1},
      {"steady", {0, 0, 0}, 0},
  };
  // Must hold at least as many dates as the longest list of ratios, which is four.
  const char* days[] = {"2020-01-06", "2020-01-07", "2020-01-08", "2020-01-09"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PositionCash> snapshots;
    std::vector<Bar> bench;
    for (size_t i = 0; i < c.ratios.size(); ++i) {
      snapshots.push_back(Day(days[i], c.ratios[i]));
      // The benchmark follows the same ratios, from a close of 1000.
      bench.push_back(BenchBar(days[i], static_cast<float>(1000 * (1 + c.ratios[i] - c.ratios[0]))));
    }
    const BacktestFigures figures = ComputeBacktestFigures(snapshots, bench, 100, "DEFAULT");
    EXPECT_NEAR(figures.indicator.max_drawdown, c.drawdown, 1e-12);
    // The benchmark is measured from its own first close, so its expected fall is worked out on
    // ratios less the first one. For -0.1, -0.2, -0.15 these are 0, -0.1, -0.05, a fall of 0.1
    // where the strategy has 0.2.
    double peak = 0, fall = 0;
    for (double r : c.ratios) {
      peak = std::max(peak, r - c.ratios[0]);
      fall = std::max(fall, peak - (r - c.ratios[0]));
    }
    // Looser than the strategy's tolerance because the closes were rounded to float.
    EXPECT_NEAR(figures.bench.max_drawdown, fall, 1e-6);
  }
}

TEST(BacktestFigures, BenchmarkIsPairedByDate) {
  // Snapshots Monday to Thursday; the benchmark begins on Tuesday and
  // misses Wednesday.
  const std::vector<PositionCash> snapshots = {Day("2020-01-06", 0), Day("2020-01-07", 0),
                                               Day("2020-01-08", 0), Day("2020-01-09", 0)};
  const std::vector<Bar> bench = {BenchBar("2020-01-07", 1000), BenchBar("2020-01-09", 1100)};
  const BacktestFigures figures = ComputeBacktestFigures(snapshots, bench, 100, "DEFAULT");
  ASSERT_EQ(figures.days.size(), 4u);
  EXPECT_EQ(figures.days[0].bench_ratio, 0.0);
  EXPECT_EQ(figures.days[1].bench_ratio, 0.0);
  EXPECT_EQ(figures.days[2].bench_ratio, 0.0);
  EXPECT_NEAR(figures.days[3].bench_ratio, 0.1, 1e-7);
  // The last element is compared with itself, so this line pins the length and the three leading
  // zeros; the next one checks the last value within a tolerance.
  EXPECT_EQ(figures.bench_returns, (std::vector<double>{0, 0, 0, figures.bench_returns[3]}));
  EXPECT_NEAR(figures.bench_returns[3], 0.1, 1e-7);
  // The run's span comes from the snapshots, not from the benchmark, whose first bar is a day
  // later.
  EXPECT_EQ(figures.indicator.created_at, LocalMs("2020-01-06"));
  EXPECT_EQ(figures.indicator.updated_at, LocalMs("2020-01-09"));
  EXPECT_EQ(figures.strategy_returns.size(), 4u);

  // Without a benchmark every benchmark figure is 0 and every day counts.
  const BacktestFigures alone = ComputeBacktestFigures(snapshots, {}, 100, "DEFAULT");
  EXPECT_EQ(alone.days.size(), 4u);
  EXPECT_EQ(alone.indicator.bench_ratio, 0.0);
  EXPECT_EQ(alone.bench.max_drawdown, 0.0);
}

TEST(BacktestFigures, ZeroDenominatorsGiveZeroAndOneDayRunsHaveNoSpread) {
  // No deposit, no balance, a benchmark close of 0.
  std::vector<PositionCash> snapshots = {Day("2020-01-06", 0.1, 0), Day("2020-01-07", 0.1, 0)};
  // Day left a balance of 110 here, which would hide the zero denominator.
  snapshots[0].cash.balance = 0;
  snapshots[1].cash.frozen = 5;
  snapshots[1].cash.balance = 0;
  // Growth from a close of 0 to 10 has no finite ratio; the return is expected to be 0.
  const std::vector<Bar> bench = {BenchBar("2020-01-06", 0), BenchBar("2020-01-07", 10)};
  const BacktestFigures figures = ComputeBacktestFigures(snapshots, bench, 0, "DEFAULT");
  const Indicator& ind = figures.indicator;
  for (double value :
       {ind.pnl_ratio, ind.pnl_ratio_annual, ind.sharp_ratio, ind.max_drawdown, ind.risk_ratio, ind.alpha,
        ind.beta, ind.sortino_rate, ind.information_ratio, ind.bench_ratio, ind.bench_annul_ratio,
        ind.win_loss_ratio, figures.strategy_returns[1], figures.bench_returns[1]}) {
    EXPECT_TRUE(std::isfinite(value));
  }
  EXPECT_EQ(ind.pnl_ratio, 0.0);
  EXPECT_EQ(ind.risk_ratio, 0.0);
  EXPECT_EQ(figures.bench_returns[1], 0.0);

  const BacktestFigures one = ComputeBacktestFigures({Day("2020-01-06", 0.01)}, {}, 100, "DEFAULT");
  EXPECT_EQ(one.indicator.sharp_ratio, 0.0);
  EXPECT_EQ(one.indicator.information_ratio, 0.0);
  // One day's 1% is compounded over 252 days: 1.01 to the power 252, less 1, is about 11.27.
  EXPECT_NEAR(one.indicator.pnl_ratio_annual, std::pow(1.01, 252) - 1, 1e-9);
  EXPECT_EQ(one.indicator.win_loss_ratio, 1.0);
  EXPECT_STREQ(one.indicator.account_id, "DEFAULT");
}

}  // namespace
