/*
 * Turns the worker text into a count in two steps: parsing clamps it to 32 bits, then LimitWorkers
 * adjusts it to the processors.
 */
#include "quant/windows/relay_options.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace vqrelay {

int ParseWorkers(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    value = value * 10 + (text[i] - '0');
    // Stopping here keeps long digit runs from overflowing 64 bits; the + 1 lets "-2147483648" be
    // read in full.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
      break;
    }
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<int>(value);
}

bool LimitWorkers(int& workers, std::uint32_t processors) {
  // With 8 processors, 8 stays, 9 becomes 16, and -1 compares as 4294967295 and becomes 16; 0
  // passes unchanged.
  if (static_cast<std::uint32_t>(workers) <= processors) {
    return false;
  }
  workers = static_cast<int>(processors * 2);
  return true;
}

}  // namespace vqrelay
