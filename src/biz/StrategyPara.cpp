/*
 * Builds the configuration value. The number fields have defaults in the class, but the two time
 * texts have none, so each constructor writes them itself; skipping that would leave their
 * characters indeterminate.
 */
#include "biz/StrategyPara.h"

#include "bizreqrsp/records/records.h"

namespace VQApi {

StrategyPara::StrategyPara() {
  start_time[0] = '\0';
  end_time[0] = '\0';
}

StrategyPara::StrategyPara(const char* start, const char* end, double initial_cash_, double ratio_,
                           double commission_ratio_, double option_ratio_, int option_flag_, int cache_mode_)
    : initial_cash(initial_cash_),
      ratio(ratio_),
      commission_ratio(commission_ratio_),
      option_ratio(option_ratio_),
      option_flag(option_flag_),
      cache_mode(cache_mode_) {
  CopyText(start_time, start);
  CopyText(end_time, end);
}

}  // namespace VQApi
