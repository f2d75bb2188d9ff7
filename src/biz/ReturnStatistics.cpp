/*
 * Reduces daily return series to single risk and performance figures, computing each from its
 * arguments with no state kept between calls. The ratios share the mean, the sample variance and
 * the compounding conversion of a yearly rate to a daily one. Where a series is too short or a
 * denominator is zero, the functions return 0 before dividing.
 */
#include "biz/ReturnStatistics.h"

#include <cmath>

namespace VQApi {

namespace {

constexpr int kYearDays = 252;
constexpr double kDailyExponent = 1.0 / kYearDays;
const double kSqrtYear = std::sqrt(static_cast<double>(kYearDays));

// An empty series would give 0 / 0, not a number, so each caller checks the length first.
double Mean(const std::vector<double>& series) {
  double sum = 0;
  for (double x : series) sum += x;
  return sum / static_cast<double>(series.size());
}

// The daily rate of a yearly rate.
double DailyRate(double yearly) { return std::pow(1 + yearly, kDailyExponent) - 1; }

bool Paired(const std::vector<double>& strategy, const std::vector<double>& bench) {
  return strategy.size() >= 2 && bench.size() == strategy.size();
}

}  // namespace

double CalculateAnnualRate(double rate, int days) {
  if (days == 0) return 0;
  // The cast keeps the exponent fractional: 252 / 100 in integers would be 2, not 2.52. A rate of
  // 0.10 over 126 days gives 1.1^2 - 1 = 0.21.
  return std::pow(1 + rate, static_cast<double>(kYearDays) / days) - 1;
}

double CalculateAccumRate(double rate, int days) {
  return std::pow(1 + rate, static_cast<double>(days) / kYearDays) - 1;
}

double CalculateVariance(const std::vector<double>& series) {
  if (series.size() < 2) return 0;
  const double mean = Mean(series);
  double squares = 0;
  for (double x : series) squares += (x - mean) * (x - mean);
  return squares / static_cast<double>(series.size() - 1);
}

double CalculateCovariance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || a.size() != b.size()) return 0;
  double products = 0;
  for (std::size_t i = 0; i < a.size(); ++i) products += a[i] * b[i];
  return products / static_cast<double>(a.size()) - Mean(a) * Mean(b);
}

double CalculateBeta(const std::vector<double>& strategy, const std::vector<double>& bench) {
  const double variance = CalculateVariance(bench);
  if (variance == 0) return 0;
  // With 0.01 and 0.03 as both series, the covariance is 0.0005 - 0.0004 = 0.0001 and the variance
  // 0.0002, so beta is 0.5.
  return CalculateCovariance(strategy, bench) / variance;
}

double CalculateAlpha(double portfolio_return, double risk_free, double beta, double market_return) {
  return (portfolio_return - risk_free) - beta * (market_return - risk_free);
}

double CalculateSharp(const std::vector<double>& strategy, const double& rf) {
  if (strategy.size() < 2) return 0;
  const double daily = DailyRate(rf);
  const double excess = Mean(strategy) - daily;
  double squares = 0;
  // The daily rate is constant, so this is x minus the mean: rf shifts the numerator but not the
  // spread.
  for (double x : strategy) squares += (x - daily - excess) * (x - daily - excess);
  const double sigma = std::sqrt(squares / static_cast<double>(strategy.size() - 1));
  if (sigma == 0) return 0;
  return excess * kSqrtYear / sigma;
}

double CalculateSigmad(const std::vector<double>& strategy, const std::vector<double>& bench) {
  if (!Paired(strategy, bench)) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < strategy.size(); ++i) {
    // A day at or above the benchmark adds nothing but still counts in the divisor. Returns of
    // 0.01 and -0.02 against 0 and 0 give sqrt(252 * 0.0004 / 1), about 0.317.
    if (strategy[i] < bench[i]) squares += (strategy[i] - bench[i]) * (strategy[i] - bench[i]);
  }
  return std::sqrt(kYearDays * squares / static_cast<double>(strategy.size() - 1));
}

double CalculateSortino(const std::vector<double>& strategy, const std::vector<double>& bench,
                        const double& rf) {
  if (strategy.size() < 2) return 0;
  const double numerator = Mean(strategy) - DailyRate(rf);
  const double delta = CalculateSigmad(strategy, bench);
  // Series of unequal length end here too, as CalculateSigmad gives 0 for them.
  if (delta == 0) return 0;
  return kSqrtYear * numerator / delta;
}

double CalculateInfoRate(const std::vector<double>& strategy, const std::vector<double>& bench) {
  if (!Paired(strategy, bench)) return 0;
  std::vector<double> differences;
  differences.reserve(1024);
  for (std::size_t i = 0; i < strategy.size(); ++i) differences.push_back(strategy[i] - bench[i]);
  const double deviation = std::sqrt(CalculateVariance(differences));
  if (deviation == 0) return 0;
  return Mean(differences) / deviation;
}

}  // namespace VQApi
