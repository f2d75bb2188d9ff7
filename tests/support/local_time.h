// Local times of date texts for tests, as the kit reads them.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cutil/util_time.h"

namespace vqtest {

// Milliseconds since the epoch of a local "YYYY-MM-DD[ HH:MM:SS]" text; a
// text that does not parse fails the test.
inline long long LocalMs(const std::string& text) {
  struct tm parsed = {};
  long long ms = 0;
  EXPECT_GT(BaseUtilT::StrToDatetime(text.c_str(), &parsed, ms), 2) << text;
  return ms;
}

}  // namespace vqtest
