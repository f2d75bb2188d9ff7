// Return statistics of a backtest: annualised and accumulated rates,
// variance and covariance, beta and alpha, the Sharpe and Sortino ratios, the
// downside deviation and the information ratio, over daily return series.
//
// A series holds one entry per trading day, oldest first. The year has 252
// trading days: 252 as a count, 1/252 to turn a yearly rate into a daily one,
// sqrt(252) to annualise. All arithmetic is in doubles; sums run once in
// series order. A strategy series and a benchmark series passed together
// must have the same length, else the pairing functions give 0.
//
// Guards: every figure whose denominator is zero (an empty or one-entry
// series, no trading days, no spread in the series, no downside) is 0 rather
// than an infinity or not-a-number. A rate below -1 in a fractional power
// follows the floating-point library.
//
// Threads: pure functions, any thread; the series are only read.
#pragma once

#include <vector>

namespace VQApi {

// (1 + rate)^(252 / days) - 1; 0 for days 0.
double CalculateAnnualRate(double rate, int days);
// (1 + rate)^(days / 252) - 1.
double CalculateAccumRate(double rate, int days);
// Sample variance, divided by count - 1; 0 for fewer than two entries.
double CalculateVariance(const std::vector<double>& series);
// Population covariance: the mean of the products minus the product of the
// means; 0 when a is empty or the lengths differ.
double CalculateCovariance(const std::vector<double>& a, const std::vector<double>& b);
// CalculateCovariance(strategy, bench) / CalculateVariance(bench): the two
// denominators differ (count and count - 1) by definition; 0 when the
// variance is 0.
double CalculateBeta(const std::vector<double>& strategy, const std::vector<double>& bench);
// (Rp - Rf) - beta * (Rm - Rf).
double CalculateAlpha(double portfolio_return, double risk_free, double beta, double market_return);
// Annualised Sharpe ratio against the yearly risk-free rate rf; 0 for fewer
// than two entries or no spread.
double CalculateSharp(const std::vector<double>& strategy, const double& rf);
// Downside deviation against the benchmark, annualised:
// sqrt(252 * sum over strategy < bench of (strategy - bench)^2 / (count - 1));
// 0 unless both series have the same length of at least 2.
double CalculateSigmad(const std::vector<double>& strategy, const std::vector<double>& bench);
// sqrt(252) * (mean - daily rf) / CalculateSigmad; 0 for fewer than two
// entries or no downside.
double CalculateSortino(const std::vector<double>& strategy, const std::vector<double>& bench,
                        const double& rf);
// Daily information ratio: mean of the differences over their standard
// deviation; 0 unless both series have the same length of at least 2, and 0
// when every difference is the same.
double CalculateInfoRate(const std::vector<double>& strategy, const std::vector<double>& bench);

}  // namespace VQApi
