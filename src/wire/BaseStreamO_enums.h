// Market and bar-frequency enumerations of the server messages, and their
// text conversions.
//
// `BEC::E_MARKET_TYPE` names the market of a security; its value is the
// two-digit market code of a standard code (SH is 1, written "01"). The
// values 4 to 12, 44 to 46 and 49 to 97 have no name. `BEC::E_K_LINE_TYPE`
// is the bar frequency of the K-line messages; its order is not the order of
// the periods (one minute is 7, between the month and the year).
//
// Both travel on the wire as 32-bit ints and are declared over int, so any
// value a peer sends is a valid value of the type. Everything here is a pure function
// over constant tables: any thread may call it at any time. No function
// throws; an unknown text or value is reported through the result.
#pragma once

#include <string>
#include <string_view>

namespace BEC {

enum E_MARKET_TYPE : int {
  E_MT_SZ = 0,
  E_MT_SH = 1,
  E_MT_HK = 2,
  E_MT_IC = 3,
  E_MT_NASDAQ = 13,
  E_MT_NYSE = 14,
  E_MT_AMEX = 15,
  E_MT_HIS = 16,
  E_MT_USI = 17,
  E_MT_JPN = 18,
  E_MT_KOR = 19,
  E_MT_QZ = 20,
  E_MT_SGP = 21,
  E_MT_MYS = 22,
  E_MT_THA = 23,
  E_MT_IDN = 24,
  E_MT_AUS = 25,
  E_MT_NZL = 26,
  E_MT_IND = 27,
  E_MT_CAN = 28,
  E_MT_USDX = 29,
  E_MT_FRA = 30,
  E_MT_DEU = 31,
  E_MT_NLD = 32,
  E_MT_DNK = 33,
  E_MT_BEL = 34,
  E_MT_CHE = 35,
  E_MT_BRA = 36,
  E_MT_RUS = 37,
  E_MT_ITA = 38,
  E_MT_FX = 39,
  E_MT_GBR = 40,
  E_MT_GOLD = 41,
  E_MT_LME = 42,
  E_MT_OIL = 43,
  E_MT_TB = 47,
  E_MT_CNY = 48,
  E_MT_TWN = 98,
  E_MT_NO = 99,
};

// Bar frequency; the comment gives the frequency text of each value.
enum E_K_LINE_TYPE : int {
  E_KLT_5MIN = 0,   // "5m"
  E_KLT_15MIN = 1,  // "15m"
  E_KLT_30MIN = 2,  // "30m"
  E_KLT_60MIN = 3,  // "60m"
  E_KLT_DAY = 4,    // "1d"
  E_KLT_WEEK = 5,   // "1w"
  E_KLT_MONTH = 6,  // "1M"
  E_KLT_1MIN = 7,   // "1m"
  E_KLT_YEAR = 8,   // "1y"
};

namespace enums_detail {

struct MarketName {
  std::string_view name;
  E_MARKET_TYPE value;
};

inline constexpr MarketName kMarketNames[] = {
    {"E_MT_SZ", E_MT_SZ},         {"E_MT_SH", E_MT_SH},     {"E_MT_HK", E_MT_HK},     {"E_MT_IC", E_MT_IC},
    {"E_MT_NASDAQ", E_MT_NASDAQ}, {"E_MT_NYSE", E_MT_NYSE}, {"E_MT_AMEX", E_MT_AMEX}, {"E_MT_HIS", E_MT_HIS},
    {"E_MT_USI", E_MT_USI},       {"E_MT_JPN", E_MT_JPN},   {"E_MT_KOR", E_MT_KOR},   {"E_MT_QZ", E_MT_QZ},
    {"E_MT_SGP", E_MT_SGP},       {"E_MT_MYS", E_MT_MYS},   {"E_MT_THA", E_MT_THA},   {"E_MT_IDN", E_MT_IDN},
    {"E_MT_AUS", E_MT_AUS},       {"E_MT_NZL", E_MT_NZL},   {"E_MT_IND", E_MT_IND},   {"E_MT_CAN", E_MT_CAN},
    {"E_MT_USDX", E_MT_USDX},     {"E_MT_FRA", E_MT_FRA},   {"E_MT_DEU", E_MT_DEU},   {"E_MT_NLD", E_MT_NLD},
    {"E_MT_DNK", E_MT_DNK},       {"E_MT_BEL", E_MT_BEL},   {"E_MT_CHE", E_MT_CHE},   {"E_MT_BRA", E_MT_BRA},
    {"E_MT_RUS", E_MT_RUS},       {"E_MT_ITA", E_MT_ITA},   {"E_MT_FX", E_MT_FX},     {"E_MT_GBR", E_MT_GBR},
    {"E_MT_GOLD", E_MT_GOLD},     {"E_MT_LME", E_MT_LME},   {"E_MT_OIL", E_MT_OIL},   {"E_MT_TB", E_MT_TB},
    {"E_MT_CNY", E_MT_CNY},       {"E_MT_TWN", E_MT_TWN},   {"E_MT_NO", E_MT_NO},
};

// Frequency texts indexed by the value of E_K_LINE_TYPE.
inline constexpr std::string_view kKLineTexts[] = {"5m", "15m", "30m", "60m", "1d", "1w", "1M", "1m", "1y"};

}  // namespace enums_detail

// Sets `out` to the market named `name` ("E_MT_SH" gives E_MT_SH) and returns
// 0. The comparison is exact and case-sensitive; a text that names no market
// returns -1 and leaves `out` unchanged.
inline int stoe(const std::string& name, E_MARKET_TYPE& out) {
  for (const auto& row : enums_detail::kMarketNames) {
    if (row.name == name) {
      out = row.value;
      return 0;
    }
  }
  return -1;
}

}  // namespace BEC

namespace VQApi {

// The frequency text of `type` ("1d" for the day); empty for a value that
// names no frequency.
inline std::string util_etos(const BEC::E_K_LINE_TYPE& type) {
  const int index = static_cast<int>(type);
  constexpr int kCount = sizeof(BEC::enums_detail::kKLineTexts) / sizeof(BEC::enums_detail::kKLineTexts[0]);
  if (index < 0 || index >= kCount) return std::string();
  return std::string(BEC::enums_detail::kKLineTexts[index]);
}

// Sets `out` to the frequency of `text` and returns 0. The comparison is exact
// and case-sensitive ("1M" is a month, "1m" a minute). A text that names no
// frequency sets `out` to one minute and returns -1; callers that check the
// result refuse the request.
inline int util_stoe(const std::string& text, BEC::E_K_LINE_TYPE& out) {
  int value = 0;
  for (const auto& candidate : BEC::enums_detail::kKLineTexts) {
    if (candidate == text) {
      out = static_cast<BEC::E_K_LINE_TYPE>(value);
      return 0;
    }
    ++value;
  }
  out = BEC::E_KLT_1MIN;
  return -1;
}

}  // namespace VQApi
