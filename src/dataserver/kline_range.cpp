/*
 * Does the time arithmetic behind stored bars. For a query, ParseRangeRecord yields the recorded
 * range, PlanQuery sets it against the request, and the walks step a LocalDay from
 * BreakLocalMinute with Next, making a key text at each stop. For an insert, RecordableInstant
 * vets the instants and WidenedRangeRecord forms the next record. Bars are found by exact key, so
 * the functions that write instants, days and minutes as text must keep to one layout.
 */
#include "dataserver/kline_range.h"

#include <time.h>

#include <cstdio>
#include <cstring>

#include "cutil/util_time.h"

namespace vqterm {

namespace {

// Parses one side of a range record: more than 2 fields read.
bool ParseInstant(const std::string& text, long long* ms) {
  struct tm parsed;
  long long value = 0;
  if (BaseUtilT::StrToDatetime(text.c_str(), &parsed, value) <= 2) return false;
  *ms = value;
  return true;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseRangeRecord(std::string_view text, RecordedRange* out) {
  const std::size_t split = text.find(';');
  if (split == std::string_view::npos) return false;
  out->begin_text.assign(text.substr(0, split));
  out->end_text.assign(text.substr(split + 1));
  if (!ParseInstant(out->begin_text, &out->span.begin)) return false;
  if (!ParseInstant(out->end_text, &out->span.end)) return false;
  return out->span.begin <= out->span.end;
}

std::string InstantText(long long ms) { return BaseUtilT::ToDateTime(ms); }

// Formats the instant and parses it back. Two instants that share one text, as in an hour the
// clock repeats, cannot both pass.
bool RecordableInstant(long long ms) {
  long long back = 0;
  return ParseInstant(InstantText(ms), &back) && back == ms;
}

// With a record of [100, 200], a query of [150, 180] reads [150, 180] and needs no fetch, while
// [50, 250] reads [100, 200] and misses {50, 100} and {200, 250}.
QueryPlan PlanQuery(long long a, long long b, const RecordedRange* recorded) {
  QueryPlan plan;
  if (a > b) {
    plan.error = 1;
    return plan;
  }
  plan.need_fetch = true;
  if (recorded == nullptr) {
    plan.missing = {a, b};
    return plan;
  }
  const long long s = recorded->span.begin;
  const long long e = recorded->span.end;
  if (a > e) {
    // The missing range starts at the record's end, not at a: a later insert widens the record
    // across the gap, so the gap has to be fetched as well.
    plan.missing = {e, b};
  } else if (a >= s) {
    plan.missing = {e, b};
    plan.read = true;
    if (b > e) {
      plan.missing2 = {e, b};
      plan.read_span = {a, e};
    } else {
      plan.need_fetch = false;
      plan.read_span = {a, b};
    }
  } else {
    plan.missing = {a, s};
    if (b > e) {
      plan.missing2 = {e, b};
      plan.read = true;
      plan.read_span = {s, e};
    } else if (b >= s) {
      plan.read = true;
      plan.read_span = {s, b};
    }
  }
  return plan;
}

// Only a side that moves outward is written anew. With [100, 200] recorded, inserting [150, 250]
// keeps the begin text and replaces the end.
std::string WidenedRangeRecord(long long a, long long b, const RecordedRange* recorded) {
  if (recorded == nullptr) return InstantText(a) + ";" + InstantText(b);
  std::string record = a < recorded->span.begin ? InstantText(a) : recorded->begin_text;
  record += ';';
  record += b > recorded->span.end ? InstantText(b) : recorded->end_text;
  return record;
}

bool LocalDay::operator<=(const LocalDay& other) const {
  if (year != other.year) return year < other.year;
  if (month != other.month) return month < other.month;
  return day <= other.day;
}

long long LocalDay::Serial() const {
  // Days from the civil date, counted in 400-year eras from 0000-03-01.
  const long long y = month <= 2 ? year - 1LL : year;
  // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1, not 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long year_of_era = y - era * 400;
  // Counting months from March puts the leap day last in the year; the fraction gives the days
  // before the month, 0 for March, 31 for April, 61 for May.
  const long long day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const long long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // The last constant makes 1970-01-01 day 0: era 4 and day 135080 of it give 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

long long CalendarDays(TimeSpan span) {
  LocalMinute first, last;
  if (span.begin > span.end || !BreakLocalMinute(span.begin, &first) || !BreakLocalMinute(span.end, &last)) {
    return 0;
  }
  return last.date.Serial() - first.date.Serial() + 1;
}

void LocalDay::Next() {
  // Advanced before the early returns, so the weekday keeps step with the date on every path.
  weekday = (weekday + 1) % 7;
  if (day < DaysInMonth(year, month)) {
    ++day;
    return;
  }
  day = 1;
  if (month < 12) {
    ++month;
    return;
  }
  month = 1;
  ++year;
}

bool BreakLocalMinute(long long ms, LocalMinute* out) {
  long long secs = ms / 1000;
  // Division truncates toward zero, so an instant before 1970 with a part second is moved down: -1
  // ms belongs to second -1.
  if (ms % 1000 < 0) --secs;
  const time_t at = static_cast<time_t>(secs);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  if (localtime_r(&at, &local) == nullptr) return false;
  out->date.year = local.tm_year + 1900;
  out->date.month = local.tm_mon + 1;
  out->date.day = local.tm_mday;
  out->date.weekday = local.tm_wday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  return true;
}

std::string MidnightText(const LocalDay& day) { return MinuteText(day, 0, 0); }

std::string DayStartText(const LocalDay& day) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = day.year - 1900;
  local.tm_mon = day.month - 1;
  local.tm_mday = day.day;
  // Lets the C library decide whether daylight saving applies on that date.
  local.tm_isdst = -1;
  // mktime moves a midnight that daylight saving skips to the first instant
  // of the day, which is what a bar beginning that day carries.
  if (mktime(&local) == static_cast<time_t>(-1)) return MinuteText(day, 0, 0);
  char text[64];
  // The fields are read back after mktime has adjusted them, so a midnight skipped by one hour is
  // written as 01:00:00.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.000", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string MinuteText(const LocalDay& day, int hour, int minute) {
  // Written digit by digit: the walks make one text per day or minute.
  char text[] = "0000-00-00 00:00:00.000";
  auto put = [&text](int at, int value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  // The fixed template has room for four year digits only; other years take the slower formatting.
  if (day.year < 0 || day.year > 9999) {
    char wide[64];
    std::snprintf(wide, sizeof wide, "%04d-%02d-%02d %02d:%02d:00.000", day.year, day.month, day.day, hour,
                  minute);
    return wide;
  }
  put(0, day.year, 4);
  put(5, day.month, 2);
  put(8, day.day, 2);
  put(11, hour, 2);
  put(14, minute, 2);
  return std::string(text, sizeof text - 1);
}

// Leaves hours 0 to 2, 9 to 11, 13 to 15 and 21 to 23 to be looked up.
bool SkippedHour(int hour) { return (hour >= 3 && hour <= 8) || hour == 12 || (hour >= 16 && hour <= 20); }

}  // namespace vqterm
