// Topic keys, the string hash and the two rounding functions.
#include "cutil/util_func.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

namespace {

// Fixed tables pin exact results for the joined topic key, the 64-bit hash and two rounding
// functions whose names differ only in the case of the first letter. The two disagree on ties:
// 1.25 to one decimal is 1.3 from Round and 1.2 from round, so they can't replace each other.
TEST(ServantFunc, JoinsWithASlash) {
  EXPECT_EQ("quote/getKLine", get_servant_func("quote", "getKLine"));
  EXPECT_EQ("/", get_servant_func("", ""));
  EXPECT_EQ("kline/", get_servant_func("kline", nullptr));
}

// A byte of 0x80 or more is widened as a negative number: 0xC4 enters the XOR as
// 0xFFFFFFFFFFFFFFC4 and flips the upper 56 bits too.
TEST(Hash, Fnv1aWithSignExtendedBytes) {
  struct Case {
    const char* text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"abc", 0xe71fa2190541574bULL},
      {"\xC4", 0x509c48b379fe5253ULL},
      {"a", 0xaf63dc4c8601ec8cULL},  // standard 64-bit FNV-1a for ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(c.hash, hash_(c.text)) << c.text;
  EXPECT_EQ(hash_(""), hash_(nullptr));
  EXPECT_NE(hash_("quote/getKLine"), hash_("quote/getKline"));
}

// The double nearest 2.675 lies just below the tie, yet 2.68 is required here, where printf would
// give 2.67.
TEST(Rounding, HalvesAwayFromZero) {
  struct Case {
    double value;
    short decimals;
    double rounded;
  };
  const Case cases[] = {
      {1.25, 1, 1.3}, {-1.25, 1, -1.3},  {2.675, 2, 2.68}, {1.24, 1, 1.2},  {-1.24, 1, -1.2},
      {0.0, 2, 0.0},  {1234.5, 0, 1235}, {-0.5, 0, -1},    {10.0, 3, 10.0}, {0.125, 2, 0.13},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.rounded, Round(c.value, c.decimals)) << c.value << " to " << c.decimals;
  }
}

TEST(Rounding, PrintfRoundTrip) {
  struct Case {
    double value;
    short decimals;
    double rounded;
  };
  // DBL_MAX with 10 decimals prints as 309 digits, a point and 10 more.
  const Case cases[] = {
      {1.25, 1, 1.2},  // printf rounds the binary value, 1.25 is exact: to even
      {2.5, 0, 2.0},          {3.14159, 2, 3.14},
      {-3.14159, 3, -3.142},  {1e300, 2, 1e300},  // needs far more than a small buffer
      {DBL_MAX, 10, DBL_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.rounded, round(c.value, c.decimals)) << c.value << " to " << c.decimals;
  }
}

}  // namespace
