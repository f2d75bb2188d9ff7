// Market and bar-frequency enumerations and their text conversions.
#include <gtest/gtest.h>

#include <string>

#include "wire/BaseStreamO_enums.h"

namespace {

// Pairs the exact text passed to stoe with the number it must produce; value is an int so that a
// wrong enumerator in the header shows up as a different number.
struct MarketRow {
  const char* name;
  int value;
};

// Every named market, with its value as the server messages carry it.
const MarketRow kMarkets[] = {
    {"E_MT_SZ", 0},    {"E_MT_SH", 1},    {"E_MT_HK", 2},    {"E_MT_IC", 3},   {"E_MT_NASDAQ", 13},
    {"E_MT_NYSE", 14}, {"E_MT_AMEX", 15}, {"E_MT_HIS", 16},  {"E_MT_USI", 17}, {"E_MT_JPN", 18},
    {"E_MT_KOR", 19},  {"E_MT_QZ", 20},   {"E_MT_SGP", 21},  {"E_MT_MYS", 22}, {"E_MT_THA", 23},
    {"E_MT_IDN", 24},  {"E_MT_AUS", 25},  {"E_MT_NZL", 26},  {"E_MT_IND", 27}, {"E_MT_CAN", 28},
    {"E_MT_USDX", 29}, {"E_MT_FRA", 30},  {"E_MT_DEU", 31},  {"E_MT_NLD", 32}, {"E_MT_DNK", 33},
    {"E_MT_BEL", 34},  {"E_MT_CHE", 35},  {"E_MT_BRA", 36},  {"E_MT_RUS", 37}, {"E_MT_ITA", 38},
    {"E_MT_FX", 39},   {"E_MT_GBR", 40},  {"E_MT_GOLD", 41}, {"E_MT_LME", 42}, {"E_MT_OIL", 43},
    {"E_MT_TB", 47},   {"E_MT_CNY", 48},  {"E_MT_TWN", 98},  {"E_MT_NO", 99},
};

// Here stoe reports success as 0 and stores through its second argument. out starts at E_MT_NO
// (99), so a lookup that stored nothing would fail for all rows but E_MT_NO itself.
TEST(MarketEnum, EveryNameGivesItsValue) {
  for (const auto& row : kMarkets) {
    BEC::E_MARKET_TYPE out = BEC::E_MT_NO;
    EXPECT_EQ(0, BEC::stoe(row.name, out)) << row.name;
    EXPECT_EQ(row.value, static_cast<int>(out)) << row.name;
  }
  // Checks the enumerators without going through stoe, so renumbering the enum and its text table
  // together would still be noticed.
  EXPECT_EQ(1, BEC::E_MT_SH);
  EXPECT_EQ(20, BEC::E_MT_QZ);
  EXPECT_EQ(98, BEC::E_MT_TWN);
}

// Matching is exact: case, a missing prefix, a trailing character and surrounding white space all
// make a name unknown. A failed lookup must leave out alone, so a caller's preset value survives.
TEST(MarketEnum, UnknownNameFailsAndKeepsOutput) {
  const char* const unknown[] = {"e_mt_sh",  "E_MT_sh", "SH",       "E_MT_",    "E_MT_VQ",
                                 "E_MT_SHX", "",        " E_MT_SH", "E_MT_SH\n"};
  for (const char* name : unknown) {
    BEC::E_MARKET_TYPE out = BEC::E_MT_HK;
    EXPECT_EQ(-1, BEC::stoe(name, out)) << name;
    EXPECT_EQ(BEC::E_MT_HK, out) << name;
  }
}

TEST(MarketEnum, NameWithEmbeddedZeroIsNotShortened) {
  BEC::E_MARKET_TYPE out = BEC::E_MT_NO;
  // The explicit length 9 keeps the zero and the X in the string. A comparison that stopped at the
  // zero would see the seven characters of E_MT_SH and succeed with 1.
  EXPECT_EQ(-1, BEC::stoe(std::string("E_MT_SH\0X", 9), out));
  EXPECT_EQ(BEC::E_MT_NO, out);
}

struct FrequencyRow {
  const char* text;
  int value;
};

// Case carries meaning here: 1M is 6 and 1m is 7. The numbers do not follow the length of the
// period either, since 1m comes after 1M, so they cannot be used for ordering.
const FrequencyRow kFrequencies[] = {
    {"5m", 0}, {"15m", 1}, {"30m", 2}, {"60m", 3}, {"1d", 4}, {"1w", 5}, {"1M", 6}, {"1m", 7}, {"1y", 8},
};

TEST(KLineEnum, TextsConvertBothWays) {
  for (const auto& row : kFrequencies) {
    BEC::E_K_LINE_TYPE out = BEC::E_KLT_DAY;
    EXPECT_EQ(0, VQApi::util_stoe(row.text, out)) << row.text;
    EXPECT_EQ(row.value, static_cast<int>(out)) << row.text;
    EXPECT_EQ(row.text, VQApi::util_etos(static_cast<BEC::E_K_LINE_TYPE>(row.value)));
  }
  EXPECT_EQ(6, BEC::E_KLT_MONTH);
  EXPECT_EQ(7, BEC::E_KLT_1MIN);
}

// Unlike the market lookup, a failure here overwrites the output with E_KLT_1MIN. That is also the
// valid result for 1m, so only the return value -1 tells the two apart. Starting from E_KLT_DAY
// makes the overwrite visible.
TEST(KLineEnum, UnknownTextFailsWithOneMinute) {
  const char* const unknown[] = {"1D", "", "1", "1dd", "d", "5M", " 1d", "1min"};
  for (const char* text : unknown) {
    BEC::E_K_LINE_TYPE out = BEC::E_KLT_DAY;
    EXPECT_EQ(-1, VQApi::util_stoe(text, out)) << text;
    EXPECT_EQ(BEC::E_KLT_1MIN, out) << text;
  }
}

// The table ends at 8, so 9 is the first value past it. The smallest int is spelled as a
// subtraction because 2147483648 does not fit in an int before it is negated.
TEST(KLineEnum, ValueOutsideTableHasNoText) {
  // Values come straight off the wire, so any int must be safe to convert.
  for (int value : {9, -1, 100, -2147483647 - 1, 2147483647}) {
    EXPECT_EQ("", VQApi::util_etos(static_cast<BEC::E_K_LINE_TYPE>(value))) << value;
  }
}

}  // namespace
