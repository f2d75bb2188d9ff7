#include "biz/BacktestIndicators.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "biz/LocalDay.h"
#include "biz/ReturnStatistics.h"
#include "bizreqrsp/records/records.h"
#include "cutil/util_time.h"

namespace VQApi {

using BaseUtilT::getmillisectime;
using BaseUtilT::StrToDatetime;

namespace {

constexpr double kRiskFreeYearly = 0.02;

// The quotient, or 0 when the denominator is 0 or the result is not finite.
double Ratio(double numerator, double denominator) {
  if (denominator == 0) return 0;
  const double value = numerator / denominator;
  return std::isfinite(value) ? value : 0;
}

double Finite(double value) { return std::isfinite(value) ? value : 0; }

// A change of a price in single precision, as the bar prices are, widened.
double PriceChange(float now, float base) {
  if (base == 0.0f) return 0;
  return Finite(static_cast<double>((now - base) / base));
}

// Local midnight of a "%Y-%m-%d" day, epoch ms; 0 when it does not parse.
int64_t DayMs(const std::string& day) {
  struct tm parsed {};
  long long ms = 0;
  if (StrToDatetime(day.c_str(), &parsed, ms) <= 2) return 0;
  return LocalDayStart(ms);
}

// The largest fall from the running peak, which starts at 0.
struct Drawdown {
  double peak = 0;
  double worst = 0;
  double Push(double value) {
    peak = std::max(peak, value);
    worst = std::max(worst, peak - value);
    return worst;
  }
};

// Pairs the benchmark's bars with the snapshot days by trading date: a day
// takes the last bar begun by its midnight, so a day without a bar carries
// the last close forward.
class BenchPairing {
 public:
  explicit BenchPairing(const std::vector<Bar>& bench) : ordered(bench) {
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Bar& a, const Bar& b) { return a.bob < b.bob; });
  }
  BenchPairing(const BenchPairing&) = delete;
  BenchPairing& operator=(const BenchPairing&) = delete;

  // Moves on to the day of `day_ms` (local midnight); the first close paired
  // becomes the base of the ratio.
  void Advance(int64_t day_ms) {
    while (next < ordered.size() && NextBarDay() <= day_ms) {
      paired = &ordered[next];
      ++next;
      next_day_known = false;
    }
    if (paired != nullptr && !have_base) {
      have_base = true;
      base_close = paired->close;
    }
  }
  // The day's return against the close paired with the previous day (0 on
  // the first paired day or without a bar); remembers the day's close.
  double DayReturn() {
    double change = 0;
    if (paired != nullptr && have_previous) change = PriceChange(paired->close, previous_close);
    if (paired != nullptr) {
      previous_close = paired->close;
      have_previous = true;
    }
    return change;
  }
  // The paired close against the base; 0 before the first paired day.
  double Ratio() const { return paired != nullptr ? PriceChange(paired->close, base_close) : 0; }

 private:
  // The local midnight of the next bar, worked out once: a day's step asks
  // for it, and it is usually the next day's bar.
  int64_t NextBarDay() {
    if (!next_day_known) {
      next_day = LocalDayStart(static_cast<int64_t>(ordered[next].bob * 1000.0));
      next_day_known = true;
    }
    return next_day;
  }

  std::vector<Bar> ordered;
  size_t next = 0;
  bool next_day_known = false;
  int64_t next_day = 0;
  const Bar* paired = nullptr;  // the benchmark bar of the current day
  bool have_base = false;       // a benchmark close was paired already
  float base_close = 0.0f;      // the first paired close
  float previous_close = 0.0f;  // the close paired with the previous day
  bool have_previous = false;
};

// The ratios over the whole series of daily returns, from the last day's
// figures (`n` days, the last day's cash and benchmark ratio).
void SetSeriesRatios(BacktestFigures& out, const Cash& cash, double initial_cash, int n, double bench_ratio) {
  Indicator& ind = out.indicator;
  const double rf = kRiskFreeYearly / 365;
  out.bench.sharp_ratio = Finite(CalculateSharp(out.bench_returns, rf));
  ind.sharp_ratio = Finite(CalculateSharp(out.strategy_returns, rf));
  ind.sortino_rate = Finite(CalculateSortino(out.strategy_returns, out.bench_returns, rf));
  ind.beta = Finite(CalculateBeta(out.strategy_returns, out.bench_returns));
  ind.alpha = Finite(CalculateAlpha(Ratio(cash.balance - initial_cash, initial_cash),
                                    CalculateAccumRate(kRiskFreeYearly, n), ind.beta, bench_ratio));
  ind.information_ratio = Finite(CalculateInfoRate(out.strategy_returns, out.bench_returns));
}

// The trade counts, the win figures and the risk ratio of a day. The win
// ratio keeps its last value while no close has been made.
void SetTradeFigures(Indicator& ind, const TradeCounters& counters, const Cash& cash) {
  ind.open_count = counters.open_count;
  ind.close_count = counters.close_count;
  ind.win_count = counters.win_count;
  ind.lose_count = counters.lose_count;
  ind.win_amount = counters.win_amount;
  ind.loss_amount = counters.loss_amount;
  if (ind.win_count + ind.lose_count != 0)
    ind.win_ratio = static_cast<double>(ind.win_count) / (ind.win_count + ind.lose_count);
  if (ind.lose_count != 0 && std::fabs(ind.loss_amount) > 1e-6) {
    ind.win_loss_ratio = Ratio(ind.win_ratio * ind.win_amount, (1 - ind.win_ratio) * ind.loss_amount);
  } else {
    ind.win_loss_ratio = 1.0;
  }
  ind.risk_ratio = Ratio(cash.frozen, cash.balance);
}

}  // namespace

BacktestFigures ComputeBacktestFigures(const std::vector<PositionCash>& days, const std::vector<Bar>& bench,
                                       double initial_cash, const char* account_id) {
  BacktestFigures out;
  Indicator& ind = out.indicator;
  CopyText(ind.account_id, account_id != nullptr ? account_id : "");
  out.strategy_returns.reserve(days.size());
  out.bench_returns.reserve(days.size());
  out.days.reserve(days.size());
  BenchPairing pairing(bench);
  Drawdown strategy_drawdown;
  Drawdown bench_drawdown;

  for (size_t j = 0; j < days.size(); ++j) {
    const PositionCash& snapshot = days[j];
    const Cash& cash = snapshot.cash;
    const int n = static_cast<int>(j + 1);
    const int64_t day_ms = DayMs(snapshot.trading_day);
    if (j == 0) ind.created_at = day_ms;
    ind.updated_at = day_ms;
    pairing.Advance(day_ms);

    out.strategy_returns.push_back(
        j == 0 ? 0.0 : Ratio(cash.balance - days[j - 1].cash.balance, days[j - 1].cash.balance));
    out.bench_returns.push_back(pairing.DayReturn());

    ind.pnl_ratio = Ratio(cash.fpnl + cash.cum_pnl - cash.cum_commission, cash.cum_inout);
    ind.pnl_ratio_annual = Finite(CalculateAnnualRate(ind.pnl_ratio, n));
    const double bench_ratio = pairing.Ratio();
    const double bench_annual = Finite(CalculateAnnualRate(bench_ratio, n));
    out.bench.pnl_ratio = bench_ratio;
    out.bench.pnl_ratio_annual = bench_annual;
    ind.bench_ratio = bench_ratio;
    ind.bench_annul_ratio = bench_annual;

    // Each day's series ratios would replace the previous day's and nothing
    // else reads them, so only the last day's are computed (every day's
    // would make the step quadratic).
    if (j + 1 == days.size()) SetSeriesRatios(out, cash, initial_cash, n, bench_ratio);

    ind.max_drawdown = strategy_drawdown.Push(ind.pnl_ratio);
    out.bench.max_drawdown = bench_drawdown.Push(bench_ratio);
    SetTradeFigures(ind, snapshot.counters, cash);
    out.days.push_back({ind.pnl_ratio, ind.pnl_ratio_annual, bench_ratio, bench_annual});
  }
  return out;
}

}  // namespace VQApi
