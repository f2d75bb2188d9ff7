/*
 * Checks a strategy's settings before they are used and answers with a message, or with an empty
 * string when there is nothing to report. The checks test their arguments one after another and
 * return at the first fault, so a caller learns of one fault at a time. Dates and times of day go
 * through the same reader, StrToDatetime; a time of day is first put behind a fixed date so that
 * this reader can take it. The two range checks share ReadBacktestPeriod, and nothing is kept
 * between calls.
 */
#include "biz/SettingsCheck.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "biz/OrderTexts.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"

namespace VQApi {

namespace {

std::string Quoted(const char* text) { return "\"" + std::string(text != nullptr ? text : "") + "\""; }

std::string Fault(const char* function, const char* argument, const std::string& value, const char* allowed) {
  return std::string(function) + ": " + argument + " = " + value + "; allowed: " + allowed;
}

// The number of fields StrToDatetime reads from the text.
int FieldsRead(const std::string& text) {
  struct tm parsed {};
  long long ms = 0;
  return BaseUtilT::StrToDatetime(text.c_str(), &parsed, ms);
}

bool IsDate(const char* text) { return text != nullptr && BaseUtilT::IsCalendarDatetime(text); }

// A time of day read as StrToDatetime reads one after a date: hours and
// minutes at least, every field within its range.
bool IsTimeOfDay(const char* text) {
  if (text == nullptr) return false;
  // The fixed date supplies the three date fields, so "09:30" counts 3 + 2 = 5 and passes, while
  // hours alone stop at 4.
  const std::string dated = std::string("2000-01-03 ") + text;
  return FieldsRead(dated) >= 5 && BaseUtilT::IsCalendarDatetime(dated.c_str());
}

// A whole number of at least 1, then nothing or one of "d", "w", "m".
bool IsDateRule(const char* text) {
  if (text == nullptr) return false;
  const std::size_t digits = std::strspn(text, "0123456789");
  // Nine digits at most keep the number below 2147483647, the largest 32-bit int.
  if (digits == 0 || digits > 9) return false;
  if (std::strspn(text, "0") == digits) return false;  // 0
  const char* unit = text + digits;
  // The end of the text is tested first because strchr also finds the terminator of "dwm"; without
  // that test a bare "10" would go on to read unit[1], past its end.
  return unit[0] == '\0' || (std::strchr("dwm", unit[0]) != nullptr && unit[1] == '\0');
}

}  // namespace

// Each date is checked alone; a start after the end passes here and is found by
// BacktestRangeFault.
std::string BacktestConfigFault(const char* start, const char* end, double initial_cash,
                                double commission_ratio, int cache_mode) {
  const char kFunction[] = "set_backtest_config";
  const char kDate[] = "a date that exists, \"YYYY-MM-DD\" (a time of day \"hh:mm:ss\" may follow)";
  if (!IsDate(start)) return Fault(kFunction, "start", Quoted(start), kDate);
  if (!IsDate(end)) return Fault(kFunction, "end", Quoted(end), kDate);
  // Infinity is above 0, so the comparison alone would let it through.
  if (!(std::isfinite(initial_cash) && initial_cash > 0))
    return Fault(kFunction, "initial_cash", OrderNumber(initial_cash), "a finite number above 0");
  if (!(std::isfinite(commission_ratio) && commission_ratio >= 0 && commission_ratio < 1))
    return Fault(kFunction, "commission_ratio", OrderNumber(commission_ratio),
                 "a number from 0 up to but not including 1 (0.0003 is 0.03% of each trade's amount; no "
                 "market charges 100% or more)");
  if (cache_mode < 0 || cache_mode > 2)
    return Fault(kFunction, "cache_mode", std::to_string(cache_mode),
                 "0 (bars by trading-day count), 1 (bars by date range) or 2 (the old cache)");
  return "";
}

std::string ScheduleNeverFires(const char* time_rule) {
  // A text that is no time of day gets no warning here, since ScheduleFault already refuses it.
  if (!IsTimeOfDay(time_rule)) return "";
  const std::string dated = std::string("2000-01-03 ") + time_rule;
  struct tm parsed {};
  long long ms = 0;
  BaseUtilT::StrToDatetime(dated.c_str(), &parsed, ms);
  // "14:59" gives 14 * 60 + 59 = 899, the last minute offered; "15:00" gives 900 and never fires.
  const int minute = parsed.tm_hour * 60 + parsed.tm_min;
  // ms counts from the epoch, so its remainder by 1000 is the fraction of a second.
  const bool whole_minute = parsed.tm_sec == 0 && ms % 1000 == 0;
  const bool in_hours = minute >= kFirstScheduleMinute && minute <= kLastScheduleMinute;
  if (whole_minute && in_hours) return "";
  return std::string("schedule: time_rule = ") + Quoted(time_rule) + " never fires: " +
         (whole_minute ? "it lies outside" : "it is not a whole minute, and a backtest offers only") +
         " the whole minutes from 09:00 to 14:59 of each trading day (a live run fires no schedule)";
}

std::string QueryRangeFault(const char* start, const char* end) {
  const char kDate[] = "a date that exists, \"YYYY-MM-DD\" (a time of day \"hh:mm:ss\" may follow)";
  // The 7 characters cut off are "query: ", which leaves a line that starts with the argument's
  // name.
  if (!IsDate(start)) return Fault("query", "start", Quoted(start), kDate).substr(7);
  if (!IsDate(end)) return Fault("query", "end", Quoted(end), kDate).substr(7);
  const BacktestPeriodRead read = ReadBacktestPeriod(start, end);
  if (read.start_ms > read.end_ms) return "start = " + Quoted(start) + " lies after end = " + Quoted(end);
  return "";
}

BacktestPeriodRead ReadBacktestPeriod(const char* start, const char* end) {
  BacktestPeriodRead read;
  struct tm parsed {};
  long long ms = 0;
  // More than two fields means that year, month and day were read, so a date alone is enough. Only
  // the count matters here; whether the date exists is tested by IsDate. A text that is not read
  // leaves its time at 0.
  read.start_read = start != nullptr && BaseUtilT::StrToDatetime(start, &parsed, ms) > 2;
  if (read.start_read) read.start_ms = ms;
  read.end_read = end != nullptr && BaseUtilT::StrToDatetime(end, &parsed, ms) > 2;
  if (read.end_read) read.end_ms = ms;
  read.start_day = BaseUtilT::DateTimeCutDay(read.start_ms);
  read.end_day = BaseUtilT::DateTimeCutDay(read.end_ms);
  read.today = BaseUtilT::DateTimeCutDay(BaseUtilT::getmillisectime());
  return read;
}

std::string BacktestRangeFault(const char* start, const char* end) {
  const BacktestPeriodRead read = ReadBacktestPeriod(start, end);
  // The read flags come first because an unread text has time 0, which would make the comparisons
  // below meaningless.
  if (!read.start_read) return ": the start is not a date";
  if (!read.end_read) return ": the end is not a date";
  if (read.start_ms > read.end_ms) return ": the start lies after the end";
  // Days are compared, not times: a start at any hour of today is refused, while an end today is
  // accepted.
  if (read.StartNotBeforeToday() || read.EndAfterToday())
    return ": the start must lie before today (" + BaseUtilT::LocalDayText(read.today) +
           ") and the end not after it";
  return "";
}

std::string ModeFault(int mode) {
  if (mode >= 0 && mode <= 2) return "";
  return Fault("set_mode", "mode", std::to_string(mode),
               "1 (live), 2 (backtest) or 0 (none: a run does nothing)");
}

std::string ScheduleFault(const char* date_rule, const char* time_rule) {
  if (!IsDateRule(date_rule))
    return Fault("schedule", "date_rule", Quoted(date_rule),
                 "a whole number of at least 1 followed by \"d\" (days), \"w\" (weeks) or \"m\" (months), "
                 "as \"1d\"");
  if (!IsTimeOfDay(time_rule))
    return Fault("schedule", "time_rule", Quoted(time_rule),
                 "a time of day that exists, \"hh:mm:ss\" (a backtest offers whole minutes from 09:00 to "
                 "14:59)");
  return "";
}

}  // namespace VQApi
