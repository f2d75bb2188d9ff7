// Calendar days as yyyymmdd numbers (20200117), the form in which the
// trading calendar and the K-line range requests compare, count and step
// through dates.
//
// A day number orders chronologically, so days are compared as dates, never
// as texts: "2020-1-15" and "2020-01-15" are the same day. 0 stands for "no
// day" (a text that does not parse). Stepping uses the proleptic Gregorian
// calendar and does not depend on the time zone; only reading an instant
// (DayOfMs) uses the process's local time, as every other date of the kit.
//
// All functions are pure: any thread may call them at any time. Nothing here
// throws or logs.
#pragma once

#include <string>
#include <vector>

namespace VQApi {

// The day of a date or date-time text that BaseUtilT::StrToDatetime reads
// with more than 2 fields (year-month-day with dashes or slashes, or eight
// digits, each optionally followed by a time); 0 when it does not.
int DayOfText(const char* text);
inline int DayOfText(const std::string& text) { return DayOfText(text.c_str()); }

// The local calendar day of an instant in epoch milliseconds.
int DayOfMs(long long epoch_ms);

// The local calendar day of a bar that begins at `bob` epoch seconds (the
// milliseconds cut to a whole number); 0 for a value that is no instant.
int DayOfBarBegin(double bob);

// The day of a yyyymmdd number from a server after normalisation (20200230
// gives 20200301); 0 when it does not hold year, month and day or its year
// lies before 1900.
int DayOfServerDate(int yyyymmdd);

// "YYYY-MM-DD" of a day.
std::string DayText(int day);

// The day `count` days after `day` (before it for a negative count).
int AddDays(int day, int count);

// 0 Sunday, 1 Monday ... 6 Saturday.
int Weekday(int day);
inline bool IsWeekend(int day) {
  const int weekday = Weekday(day);
  return weekday == 0 || weekday == 6;
}

// The days from `first` up to `last` (compared as numbers) that are not a
// Saturday or a Sunday, ascending: `first` as given, the following days
// normalised. Empty when `first` lies after `last`. A backtest asks for
// this over its whole period once per symbol, so it walks the dates one by
// one instead of converting each from and to a day count.
std::vector<int> WeekdaysBetween(int first, int last);

inline int YearOf(int day) { return day / 10000; }
inline int MakeDay(int year, int month, int mday) { return year * 10000 + month * 100 + mday; }

}  // namespace VQApi
