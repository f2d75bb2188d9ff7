// The return statistics as a table: each row a figure and the value worked
// out apart from the code (by hand or from the formula written out in
// another language), the guarded cases included.

#include "biz/ReturnStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace VQApi;

using Series = std::vector<double>;

struct Row {
  const char* figure;
  double got;
  double want;
};

TEST(ReturnStatistics, TableOfFigures) {
  const Series s{0.01, -0.02, 0.03, 0.005};
  const Series m{0.0, -0.01, 0.02, 0.01};
  const Series zeros{0, 0, 0, 0};
  const Series one{0.02};
  const Series three_zeros{0, 0, 0};
  const Series shorter{0.0, -0.01, 0.02};
  const Series above{0.02, 0.0, 0.03, 0.02};  // never below m
  const Series shifted{0.5, 0.75};
  const Series base{0.25, 0.5};  // differences exactly 0.25 each
  const double rf = 0.03;
  const double zero_rate = 0.0;

  const Row rows[] = {
      {"AnnualRate(0.1, 252)", CalculateAnnualRate(0.1, 252), 0.1},
      {"AnnualRate(0.1, 126)", CalculateAnnualRate(0.1, 126), 0.21},
      {"AnnualRate(0.05, 504)", CalculateAnnualRate(0.05, 504), 0.024695076595959931},
      {"AnnualRate over no day", CalculateAnnualRate(0.1, 0), 0},
      {"AccumRate(0.02, 252)", CalculateAccumRate(0.02, 252), 0.02},
      {"AccumRate(0.1, 126)", CalculateAccumRate(0.1, 126), 0.048808848170151631},
      {"AccumRate over no day", CalculateAccumRate(0.1, 0), 0},
      {"Variance", CalculateVariance(s), 0.00042291666666666666},
      {"Variance of one entry", CalculateVariance(one), 0},
      {"Variance of nothing", CalculateVariance({}), 0},
      {"Covariance", CalculateCovariance(s, m), 0.00018124999999999999},
      {"Covariance of unequal lengths", CalculateCovariance(s, shorter), 0},
      {"Covariance of nothing", CalculateCovariance({}, {}), 0},
      {"Beta", CalculateBeta(s, m), 1.0874999999999999},
      {"Beta on a benchmark of zeros", CalculateBeta(s, zeros), 0},
      {"Beta on unequal lengths", CalculateBeta(s, shorter), 0},
      {"Alpha(0.1, 0.02, 1.0, 0.1)", CalculateAlpha(0.1, 0.02, 1.0, 0.1), 0},
      {"Alpha(0.12, 0.02, 1.5, 0.08)", CalculateAlpha(0.12, 0.02, 1.5, 0.08), 0.01},
      {"Sharp", CalculateSharp(s, rf), 4.7339572037409212},
      {"Sharp without risk-free rate", CalculateSharp(s, zero_rate), 4.8245064067700767},
      {"Sharp of one entry", CalculateSharp(one, rf), 0},
      {"Sharp of 0, 0, 0", CalculateSharp(three_zeros, zero_rate), 0},
      {"Sharp of nothing", CalculateSharp({}, rf), 0},
      {"Sigmad", CalculateSigmad(s, m), 0.10246950765959599},
      {"Sigmad never below", CalculateSigmad(above, m), 0},
      {"Sigmad of unequal lengths", CalculateSigmad(s, shorter), 0},
      {"Sigmad of one entry", CalculateSigmad(one, one), 0},
      {"Sortino", CalculateSortino(s, m, rf), 0.95007322334669009},
      {"Sortino never below the benchmark", CalculateSortino(above, m, rf), 0},
      {"Sortino of unequal lengths", CalculateSortino(s, shorter, rf), 0},
      {"Sortino of one entry", CalculateSortino(one, one, rf), 0},
      {"InfoRate", CalculateInfoRate(s, m), 0.12126781251816646},
      {"InfoRate of one entry", CalculateInfoRate(one, one), 0},
      {"InfoRate of unequal lengths", CalculateInfoRate(s, shorter), 0},
      // Every difference is 0.25: no spread, so 0 instead of an infinity.
      {"InfoRate of equal differences", CalculateInfoRate(shifted, base), 0},
      // Every difference is 0: 0 instead of not-a-number.
      {"InfoRate of identical series", CalculateInfoRate(m, m), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.figure);
    EXPECT_TRUE(std::isfinite(row.got));
    EXPECT_NEAR(row.got, row.want, 1e-12 * std::fmax(1.0, std::fabs(row.want)));
  }
}

// Equal entries that are not exactly representable leave a rounding residue
// in the deviation: the ratio is very large, not 0.
TEST(ReturnStatistics, SharpOfInexactEqualEntriesIsLarge) {
  const double rf = 0.0;
  EXPECT_GT(std::fabs(CalculateSharp({0.1, 0.1, 0.1}, rf)), 1e10);
}

// The series are read in place and never changed.
TEST(ReturnStatistics, SeriesAreLeftUnchanged) {
  const Series s{0.01, -0.02, 0.03};
  Series a = s;
  Series b{0.0, 0.01, -0.01};
  const Series b0 = b;
  const double rf = 0.03;
  CalculateSharp(a, rf);
  CalculateSortino(a, b, rf);
  CalculateInfoRate(a, b);
  CalculateBeta(a, b);
  EXPECT_EQ(a, s);
  EXPECT_EQ(b, b0);
}

}  // namespace
