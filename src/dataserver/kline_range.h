// The range algebra of the bar store: what a series' range record says,
// which sub-ranges of a request the store lacks, which stored bars a query
// reads, how an insert widens the record, and which store keys a day or a
// minute walk probes.
//
// Every series of the bar store keeps one range record, "START;END", two
// instants in local time as ToDateTime writes them. A record that does not
// parse (no ";", a side that reads 2 fields or fewer, a start after its end)
// counts as absent: queries report the whole request missing and the next
// insert writes a fresh record, so one damaged record never blocks its
// series for good.
//
// Walks step through local calendar days and local clock minutes, not fixed
// numbers of milliseconds, so they stay on midnights and whole minutes across
// daylight-saving changes, and visit every day or minute of their interval.
//
// Pure functions over the process's time zone: any thread may call them at
// once. Nothing here throws (other than std::bad_alloc) or logs.
#pragma once

#include <string>
#include <string_view>

namespace vqterm {

// An interval of epoch milliseconds, both ends included.
struct TimeSpan {
  long long begin = 0;
  long long end = 0;
};

// A parsed range record: the instants and the texts as stored.
struct RecordedRange {
  TimeSpan span;
  std::string begin_text;
  std::string end_text;
};

// Parses a range record. False, with `out` unspecified, when the record is
// unusable.
bool ParseRangeRecord(std::string_view text, RecordedRange* out);

// Whether an instant survives the record's text form unchanged, i.e. a range
// boundary may be recorded (local years 1900 to 9999).
bool RecordableInstant(long long ms);

// What a query of [a, b] answers, given the series' recorded range (null
// when there is none or it is unusable).
struct QueryPlan {
  int error = 0;            // 1 when the request's range is reversed
  bool need_fetch = false;  // a missing range must be fetched
  TimeSpan missing;         // first missing range
  TimeSpan missing2;        // second missing range, {0, 0} when none
  bool read = false;        // whether stored bars are read
  TimeSpan read_span;       // the interval whose stored bars are read
};
QueryPlan PlanQuery(long long a, long long b, const RecordedRange* recorded);

// The range record after an insert of [a, b] (a <= b, both recordable): the
// recorded range widened to include [a, b], stored texts kept where they do
// not move; just [a, b] when `recorded` is null.
std::string WidenedRangeRecord(long long a, long long b, const RecordedRange* recorded);

// The key suffix of an instant: its ToDateTime text.
std::string InstantText(long long ms);

// The number of local calendar days from the day of span.begin to the day
// of span.end, both counted; 0 when the span is reversed or an end has no
// local time. The walks below visit at most this many days.
long long CalendarDays(TimeSpan span);

// Calls visit(day) with each local calendar day from the day of span.begin
// to the day of span.end, Saturdays and Sundays left out, in date order.
template <class Visit>
void WalkWeekdays(TimeSpan span, Visit&& visit);

// Calls visit(text) with the key suffix of each local clock minute from the
// minute of span.begin to the minute of span.end, in clock order, leaving out
// Saturdays and Sundays and the hours 3 to 8, 12 and 16 to 20. A clock minute
// that a daylight-saving change repeats is visited once.
template <class Visit>
void WalkTradingMinutes(TimeSpan span, Visit&& visit);

// ---- Implementation of the walks ------------------------------------------

// A local calendar date with its weekday (0 Sunday).
struct LocalDay {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int weekday = 0;

  bool operator<=(const LocalDay& other) const;
  // Days since 1970-01-01 of the proleptic Gregorian calendar.
  long long Serial() const;
  bool Weekend() const { return weekday == 0 || weekday == 6; }
  void Next();
};

// The local date and clock minute of an instant.
struct LocalMinute {
  LocalDay date;
  int hour = 0;
  int minute = 0;
};

// Breaks an instant into local fields; false when the C library cannot.
bool BreakLocalMinute(long long ms, LocalMinute* out);
// The key suffix of a day's midnight: "YYYY-MM-DD 00:00:00.000", computed
// from the date alone.
std::string MidnightText(const LocalDay& day);
// The key suffix of the first instant of a day: MidnightText unless a
// daylight-saving change skips that midnight (asks the C library, slower).
std::string DayStartText(const LocalDay& day);
// "YYYY-MM-DD hh:mm:00.000".
std::string MinuteText(const LocalDay& day, int hour, int minute);
// Hours of the clock on which no minute bar is looked up.
bool SkippedHour(int hour);

template <class Visit>
void WalkWeekdays(TimeSpan span, Visit&& visit) {
  LocalMinute first, last;
  if (span.begin > span.end || !BreakLocalMinute(span.begin, &first) || !BreakLocalMinute(span.end, &last)) {
    return;
  }
  for (LocalDay day = first.date; day <= last.date; day.Next()) {
    if (!day.Weekend()) visit(static_cast<const LocalDay&>(day));
  }
}

template <class Visit>
void WalkTradingMinutes(TimeSpan span, Visit&& visit) {
  LocalMinute at, last;
  if (span.begin > span.end || !BreakLocalMinute(span.begin, &at) || !BreakLocalMinute(span.end, &last)) {
    return;
  }
  for (; at.date <= last.date; at.date.Next(), at.hour = 0, at.minute = 0) {
    if (at.date.Weekend()) continue;
    const bool last_day = last.date <= at.date;
    for (; at.hour < 24; ++at.hour, at.minute = 0) {
      if (last_day && at.hour > last.hour) return;
      if (SkippedHour(at.hour)) continue;
      for (; at.minute < 60; ++at.minute) {
        if (last_day && at.hour == last.hour && at.minute > last.minute) return;
        visit(MinuteText(at.date, at.hour, at.minute));
      }
    }
  }
}

}  // namespace vqterm
