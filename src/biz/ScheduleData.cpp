/*
 * Parses a date rule and a time of day into a kind and a target, then counts matching clock times.
 * A clock reading counts only when its local time equals the rule's time and its weekday, month or
 * day of the month, by kind, differs from that of the last one counted.
 */
#include "biz/ScheduleData.h"

#include <climits>

#include "cutil/util_time.h"

namespace VQApi {

namespace {

// The decimal number at the start of `text`, 0 when there is none; held at
// INT_MAX when it does not fit.
long long LeadingNumber(const std::string& text) {
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > INT_MAX) return INT_MAX;
  }
  return number;
}

bool EndsWith(const std::string& text, char last) { return !text.empty() && text.back() == last; }

int ClampToInt(long long value) { return value > INT_MAX ? INT_MAX : static_cast<int>(value); }

}  // namespace

ScheduleData::ScheduleData(const char* date, const char* time)
    : date_rule(date != nullptr ? date : ""),
      time_rule(BaseUtilT::TimeReFormat(time != nullptr ? time : "")) {
  const long long number = LeadingNumber(date_rule);
  if (EndsWith(date_rule, 'w')) {
    kind = kWeekRule;
    // Weeks become days, since the week rule counts changes of weekday: "2w" gives 14.
    target = ClampToInt(number * 7);
  } else if (EndsWith(date_rule, 'm')) {
    kind = kMonthRule;
    target = ClampToInt(number);
  } else {
    kind = kDayRule;  // "d", or a bare number
    target = ClampToInt(number);
  }
}

bool ScheduleData::IsTimeSchedule(const char* time_of_day) const {
  // The constructor passed time_rule through the same TimeReFormat, so both sides compare in one
  // form.
  return BaseUtilT::TimeReFormat(time_of_day != nullptr ? time_of_day : "") == time_rule;
}

void ScheduleData::TheLoopTime(long long clock_ms) {
  // Whole seconds and milliseconds rounded down, also before the epoch.
  long long seconds = clock_ms / 1000;
  long long millis = clock_ms % 1000;
  // For -1 ms the division gives 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const time_t when = static_cast<time_t>(seconds);
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return;
  if (!IsTimeSchedule(BaseUtilT::TmFormatTime(&local, millis).c_str())) return;
  // The first match counts without a comparison, as last_time holds no counted moment yet.
  if (first == 1) {
    last_time = local;
    ++counter;
    first = 0;
    return;
  }
  bool same = false;
  switch (kind) {
    case kWeekRule:
      same = local.tm_wday == last_time.tm_wday;
      break;
    case kMonthRule:
      same = local.tm_mon == last_time.tm_mon;
      break;
    default:
      same = local.tm_mday == last_time.tm_mday;
      break;
  }
  // Repeated calls within one matching time stop here, so they count once.
  if (same) return;
  ++counter;
  last_time = local;
}

}  // namespace VQApi
