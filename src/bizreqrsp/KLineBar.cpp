/*
 * Builds one bar from a server description: clears it, then fills in texts, times and numbers,
 * leaving the time arithmetic to the caller's batch.
 */
#include "bizreqrsp/KLineBar.h"

#include <cstring>

#include "cutil/util_time.h"

namespace VQApi {

int KLineDescToBar(const BEC::KLineDesc& desc, const std::string& symbol, BEC::E_K_LINE_TYPE frequency,
                   BaseUtilT::BarTimeBatch& times, Bar& bar) {
  std::memset(&bar, 0, sizeof(bar));
  CopyText(bar.symbol, symbol);
  int begin_day = 0;
  // One call gives three results: bob and eob land in the bar, while begin_day goes back to the
  // caller only as the return value.
  times.Times(static_cast<long>(desc.barDate), static_cast<long>(desc.time), static_cast<long>(desc.date),
              static_cast<int>(frequency), bar.bob, bar.eob, begin_day);
  bar.open = desc.open;
  bar.close = desc.close;
  bar.high = desc.high;
  bar.low = desc.low;
  bar.volume = static_cast<double>(desc.volume);
  bar.amount = static_cast<double>(desc.amount);
  bar.pre_close = desc.preClose;
  bar.position = desc.position;
  CopyText(bar.frequency, util_etos(frequency));
  return begin_day;
}

}  // namespace VQApi
