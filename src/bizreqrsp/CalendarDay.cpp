/*
 * Turns texts, instants and server numbers into yyyymmdd day numbers, and does date arithmetic by
 * way of a serial count of days since 1970-01-01. Stepping by a count converts to the serial,
 * adds, and converts back, which also normalises a day past its month's end. The weekday comes
 * from the same serial. The weekday list uses it only to start and then carries year, month and
 * day along itself.
 */
#include "bizreqrsp/CalendarDay.h"

#include <time.h>

#include <cmath>
#include <cstddef>
#include <cstdio>

#include "cutil/util_time.h"

namespace VQApi {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned mday) {
  // Counting years from March puts the leap day last, so month lengths before it do not depend on
  // the year. 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era
  // 135080; 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division cuts towards zero, so negative years are shifted first: year -1 gives era -1
  // and year_of_era 399, never a negative remainder.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
  // 61 for May.
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + mday - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

int CivilFromDays(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 +
  // 4 - 1 = 145999 gives year 399; without the last term it would give 400.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned mday = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = static_cast<long long>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return MakeDay(static_cast<int>(year), static_cast<int>(month), static_cast<int>(mday));
}

long long SerialOf(int day) {
  return DaysFromCivil(YearOf(day), static_cast<unsigned>(day / 100 % 100), static_cast<unsigned>(day % 100));
}

int DayOfTm(const struct tm& t) { return MakeDay(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday); }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int DayOfText(const char* text) {
  if (text == nullptr) return 0;
  struct tm parsed = {};
  long long ms = 0;
  if (BaseUtilT::StrToDatetime(text, &parsed, ms) <= 2) return 0;
  return DayOfTm(parsed);
}

int DayOfMs(long long epoch_ms) {
  // Division cuts towards zero, so an instant before 1970 with a part second must step down: -1 ms
  // becomes second -1, not 0.
  long long secs = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) --secs;
  const time_t when = static_cast<time_t>(secs);
  struct tm local;
  if (localtime_r(&when, &local) == nullptr) return 0;
  return DayOfTm(local);
}

int DayOfBarBegin(double bob) {
  // Far beyond any bar, and well inside the range of a 64-bit millisecond.
  constexpr double kLimit = 1e14;
  // This must precede the cast, because converting NaN or a value outside the integer's range is
  // undefined.
  if (!std::isfinite(bob) || std::fabs(bob) > kLimit) return 0;
  return DayOfMs(static_cast<long long>(bob * 1000));
}

int DayOfServerDate(int yyyymmdd) {
  struct tm local = {};
  if (BaseUtilT::IntDateToTime(yyyymmdd, &local) < 3 || local.tm_year < 0) return 0;
  return DayOfTm(local);
}

std::string DayText(int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(day), day / 100 % 100, day % 100);
  return text;
}

// AddDays(20200131, 1) gives 20200201, and a count of 0 turns 20200230 into 20200301.
int AddDays(int day, int count) { return CivilFromDays(SerialOf(day) + count); }

int Weekday(int day) {
  // The remainder of a negative number is negative, hence the second form below -4: serial -5, a
  // Saturday, gives 0 + 6 = 6, and serial -4 gives 0, Sunday.
  const long long serial = SerialOf(day);
  // 1970-01-01 was a Thursday.
  return static_cast<int>(serial >= -4 ? (serial + 4) % 7 : (serial + 5) % 7 + 6);
}

std::vector<int> WeekdaysBetween(int first, int last) {
  std::vector<int> days;
  if (first > last) return days;
  // Five sevenths of the span plus 2 covers the part weeks at both ends: January 2020 has 31 days,
  // reserves 24 and yields 23.
  days.reserve(static_cast<std::size_t>(SerialOf(last) - SerialOf(first) + 1) * 5 / 7 + 2);
  int weekday = Weekday(first);
  if (weekday != 0 && weekday != 6) days.push_back(first);
  // From the next day on the date is normalised and steps field by field.
  const int next = AddDays(first, 1);
  int year = YearOf(next);
  int month = next / 100 % 100;
  int mday = next % 100;
  for (int day = next; day <= last; day = MakeDay(year, month, mday)) {
    weekday = weekday == 6 ? 0 : weekday + 1;
    if (weekday != 0 && weekday != 6) days.push_back(day);
    // Each continue goes on to the MakeDay step, so a carry happens only when a field overflows:
    // after 20201231, mday 32 becomes 1, month 13 becomes 1 and the year rises, giving 20210101.
    if (++mday <= DaysInMonth(year, month)) continue;
    mday = 1;
    if (++month <= 12) continue;
    month = 1;
    ++year;
  }
  return days;
}

}  // namespace VQApi
