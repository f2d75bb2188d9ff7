// The performance figures of a backtest, from its daily account snapshots
// and the benchmark's daily bars.
//
// Every snapshot day is processed, in order. The benchmark is paired with the
// snapshots by trading date: a day without a benchmark bar carries the last
// close forward; before the first benchmark bar, or without a benchmark, the
// benchmark figures are 0. A day's times come from its own trading day (local
// midnight, epoch ms). The daily returns are (balance - previous balance) /
// previous balance and, for the benchmark, (close - previous close) /
// previous close in single precision, 0 on the first day; the ratios use
// 0.02 a year as the risk-free rate. The maximum drawdown is the largest fall
// from the running peak (which starts at 0) in points of the ratio, for the
// strategy and the benchmark alike. A figure whose denominator is 0 is 0:
// nothing infinite or not-a-number comes out.
//
// Threads: a pure function, any thread. Errors: none.
#pragma once

#include <vector>

#include "biz/BacktestResult.h"
#include "bizreqrsp/records/records.h"

namespace VQApi {

struct BacktestFigures {
  // What one day adds to the result's daily row.
  struct Day {
    double pnl_ratio = 0;
    double pnl_ratio_annual = 0;
    double bench_ratio = 0;
    double bench_ratio_annual = 0;
  };

  Indicator indicator{};  // the strategy's final figures
  Indicator bench{};      // pnl_ratio, pnl_ratio_annual, sharp_ratio, max_drawdown only
  std::vector<double> strategy_returns;
  std::vector<double> bench_returns;
  std::vector<Day> days;  // one per snapshot
};

// The figures of the snapshots `days` against the benchmark bars `bench`
// (oldest first), with the run's initial cash and the account id to name.
BacktestFigures ComputeBacktestFigures(const std::vector<PositionCash>& days, const std::vector<Bar>& bench,
                                       double initial_cash, const char* account_id);

}  // namespace VQApi
