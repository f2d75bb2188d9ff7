#include "biz/SettingsCheck.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "biz/OrderTexts.h"
#include "cutil/util_time.h"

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
  const std::string dated = std::string("2000-01-03 ") + text;
  return FieldsRead(dated) >= 5 && BaseUtilT::IsCalendarDatetime(dated.c_str());
}

// A whole number of at least 1, then nothing or one of "d", "w", "m".
bool IsDateRule(const char* text) {
  if (text == nullptr) return false;
  const std::size_t digits = std::strspn(text, "0123456789");
  if (digits == 0 || digits > 9) return false;
  if (std::strspn(text, "0") == digits) return false;  // 0
  const char* unit = text + digits;
  return unit[0] == '\0' || (std::strchr("dwm", unit[0]) != nullptr && unit[1] == '\0');
}

}  // namespace

std::string BacktestConfigFault(const char* start, const char* end, double initial_cash,
                                double commission_ratio, int cache_mode) {
  const char kFunction[] = "set_backtest_config";
  const char kDate[] = "a date that exists, \"YYYY-MM-DD\" (a time of day \"hh:mm:ss\" may follow)";
  if (!IsDate(start)) return Fault(kFunction, "start", Quoted(start), kDate);
  if (!IsDate(end)) return Fault(kFunction, "end", Quoted(end), kDate);
  if (!(std::isfinite(initial_cash) && initial_cash > 0))
    return Fault(kFunction, "initial_cash", OrderNumber(initial_cash), "a finite number above 0");
  if (!(std::isfinite(commission_ratio) && commission_ratio >= 0))
    return Fault(kFunction, "commission_ratio", OrderNumber(commission_ratio),
                 "a finite number of 0 or more (0.0003 is 0.03% of each trade's amount)");
  if (cache_mode < 0 || cache_mode > 2)
    return Fault(kFunction, "cache_mode", std::to_string(cache_mode),
                 "0 (bars by trading-day count), 1 (bars by date range) or 2 (the old cache)");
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
