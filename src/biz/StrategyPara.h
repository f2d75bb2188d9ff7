// VQApi::StrategyPara: a strategy's backtest configuration, which also holds
// the cache mode that decides how bars are loaded and how the links are set
// up (0 bars by trading-day count, 1 bars by date range, 2 the old cache
// through the local data server and TCP links).
//
// A plain value; no threads, no failure. Texts are cut to their fields.
#pragma once

namespace VQApi {

struct StrategyPara {
  char start_time[36];
  char end_time[36];
  double initial_cash = 1000000.0;
  double ratio = 1.0;
  double commission_ratio = 0.0;
  double option_ratio = 0.0;
  int option_flag = 1;
  int cache_mode = 1;

  // The six numbers at their defaults; both texts empty.
  StrategyPara();
  // All eight values in field order.
  StrategyPara(const char* start, const char* end, double initial_cash, double ratio, double commission_ratio,
               double option_ratio, int option_flag, int cache_mode);
};

}  // namespace VQApi
