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

#include <cstdint>
#include <string>

namespace VQApi {

// Start and end: dates that exist ("2020-03-02", a time of day may
// follow); initial cash: finite and above 0; commission ratio: from 0 up
// to but not including 1; cache mode: 0, 1 or 2. The option ratio and flag are only
// carried into the result and are not checked.
std::string BacktestConfigFault(const char* start, const char* end, double initial_cash,
                                double commission_ratio, int cache_mode);
// The dates of a query over a range of days: "" when both are dates that
// exist and the start is not after the end, else a line naming the
// argument and its value, as
//   start = "2020-13-45"; allowed: a date that exists, "YYYY-MM-DD" ...
std::string QueryRangeFault(const char* start, const char* end);

// A backtest's period as a run reads it from the configured texts: each
// read when StrToDatetime reads more than its year, month and day; the
// days are local midnights and `today` that of the clock now. A run needs
// both read, the start day before today and the end day not after it.
struct BacktestPeriodRead {
  bool start_read = false;
  bool end_read = false;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t start_day = 0;
  int64_t end_day = 0;
  int64_t today = 0;
  bool StartNotBeforeToday() const { return start_day >= today; }
  bool EndAfterToday() const { return end_day > today; }
};
BacktestPeriodRead ReadBacktestPeriod(const char* start, const char* end);
// "" when a backtest can run over the period, else why not, in English,
// starting with ": " (a text that is not a date, the start after the end,
// or a period not before today).
std::string BacktestRangeFault(const char* start, const char* end);

// 1 live, 2 backtest, 0 none (a run does nothing and warns of it).
std::string ModeFault(int mode);
// Date rule: a whole number of at least 1, followed by "d" (days), "w"
// (weeks) or "m" (months), or alone (days); time rule: a time of day that
// exists, "hh:mm", "hh:mm:ss" or "hh:mm:ss.mmm".
std::string ScheduleFault(const char* date_rule, const char* time_rule);
// The minutes of the day (from midnight) at which a backtest offers the
// schedules: the whole minutes from 09:00 to 14:59.
constexpr int kFirstScheduleMinute = 9 * 60;
constexpr int kLastScheduleMinute = 14 * 60 + 59;
// For a time rule ScheduleFault accepts: "" when a backtest reaches it,
// else a line saying that it never fires and why (a time of day before
// 09:00, from 15:00 on, or not a whole minute). Such a rule is kept all the
// same; callers may warn of it.
std::string ScheduleNeverFires(const char* time_rule);

}  // namespace VQApi
