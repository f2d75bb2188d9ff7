// A bar for backtest tests: frequency "1d", beginning and ending at the
// local time `begin` ("YYYY-MM-DD", the day's start, or "YYYY-MM-DD
// HH:MM:SS"), every price `close`.
#pragma once

#include <cstring>

#include "bizreqrsp/records/records.h"
#include "local_time.h"

namespace vqtest {

inline Bar DayBar(const char* symbol, const char* begin, float close) {
  Bar bar;
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, symbol);
  VQApi::CopyText(bar.frequency, "1d");
  bar.bob = LocalMs(begin) / 1000.0;
  bar.eob = bar.bob;
  bar.open = bar.high = bar.low = bar.close = close;
  return bar;
}

}  // namespace vqtest
