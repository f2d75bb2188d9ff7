#include "bizreqrsp/QuoteTick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The two position values of a quote come from a peer: their sum is held at
// the ends of the range instead of overflowing.
TEST(QuoteTick, PositionSumSaturatesInsteadOfOverflowing) {
  struct Case {
    std::int64_t a;
    std::int64_t b;
    std::int64_t sum;
  };
  const Case cases[] = {
      {1000, 234, 1234},  {kMax, 1, kMax},  {kMax, kMax, kMax}, {kMin, -1, kMin},
      {kMin, kMin, kMin}, {kMax, kMin, -1}, {-5, 3, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    BEC::SecQuote quote;
    quote.code = "0101600000";
    quote.long29 = c.a;
    quote.long42 = c.b;
    Tick tick;
    VQApi::SecQuoteToTick(quote, tick);
    EXPECT_EQ(tick.cum_position, c.sum);
  }
}

}  // namespace
