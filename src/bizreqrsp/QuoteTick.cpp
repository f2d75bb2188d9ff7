#include "bizreqrsp/QuoteTick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "cutil/vqapi.h"

namespace VQApi {

namespace {

// Element i of a list, or 0 past its end.
template <class T>
T At(const std::vector<T>& list, std::size_t i) {
  return i < list.size() ? list[i] : T{};
}

// a + b, held at the nearest end of the range when the sum leaves it: the
// two values come from a peer and may be anything.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

void SecQuoteToTick(const BEC::SecQuote& quote, Tick& tick) {
  std::memset(&tick, 0, sizeof(tick));
  CopyText(tick.symbol, StandardCodeToCustomerType2(quote.code));
  tick.created_at = static_cast<double>(quote.quoteTime);
  tick.price = quote.price;
  tick.open = quote.open;
  tick.high = quote.high;
  tick.low = quote.low;
  tick.cum_volume = static_cast<double>(quote.cumVolume);
  tick.cum_amount = static_cast<double>(quote.cumAmount);
  tick.cum_position = SaturatingAdd(quote.long29, quote.long42);
  const float last_amount = static_cast<float>(quote.lastVolume) * quote.float30;
  tick.last_amount = static_cast<double>(last_amount);
  tick.last_volume = static_cast<int32_t>(quote.lastVolume);
  tick.trade_type = 0;
  const std::size_t levels = std::min<std::size_t>(quote.askPrices.size(), DEPTH_OF_QUOTE);
  for (std::size_t i = 0; i < levels; ++i) {
    Quote& level = tick.quotes[i];
    level.bid_price = At(quote.bidPrices, i);
    level.bid_volume = At(quote.bidVolumes, i);
    level.ask_price = quote.askPrices[i];
    level.ask_volume = At(quote.askVolumes, i);
  }
}

}  // namespace VQApi
