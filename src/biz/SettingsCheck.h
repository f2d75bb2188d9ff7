// The checks of a strategy's settings at the call that makes them: the
// backtest configuration, the run mode and a schedule rule. Each gives ""
// for a setting the kit can run with, else one line in English that names
// the function, the argument, the value given and what is allowed, for
// example
//   set_backtest_config: initial_cash = nan; allowed: a finite number above 0
// The public Strategy methods refuse such a setting (a line on standard
// error, the setting left as it was); the Python module raises ValueError
// with the line before it calls them.
//
// Plain functions of their arguments; any thread.
#pragma once

#include <string>

namespace VQApi {

// Start and end: dates that exist ("2020-03-02", a time of day may
// follow); initial cash: finite and above 0; commission ratio: finite and
// not negative; cache mode: 0, 1 or 2. The option ratio and flag are only
// carried into the result and are not checked.
std::string BacktestConfigFault(const char* start, const char* end, double initial_cash,
                                double commission_ratio, int cache_mode);
// 1 live, 2 backtest, 0 none (a run does nothing and warns of it).
std::string ModeFault(int mode);
// Date rule: a whole number of at least 1, followed by "d" (days), "w"
// (weeks) or "m" (months), or alone (days); time rule: a time of day that
// exists, "hh:mm", "hh:mm:ss" or "hh:mm:ss.mmm".
std::string ScheduleFault(const char* date_rule, const char* time_rule);

}  // namespace VQApi
