/*
 * Tries dashes first, then eight digits: "2024-1-5" and "20240105" both give 20240105; month 13
 * gives 0.
 */
#include "peers/bar_days.h"

#include <cstdio>

namespace vqtest {

int DayOf(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%4d-%d-%d", &y, &m, &d) != 3 &&
      std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3)
    return 0;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  return y * 10000 + m * 100 + d;
}

}  // namespace vqtest
