// Time conversions of the kit: date-time texts, broken-down local times
// (`tm`), epoch milliseconds, epoch seconds as doubles (bar begin and end) and
// yyyymmdd integers (trading dates).
//
// Everything works in the process's local time zone. Converting a broken-down
// time lets the C library decide whether daylight saving applies, so dates in
// zones and years with daylight saving come out right. Every conversion of
// epoch seconds uses a `tm` of its own, never the C library's shared one, so
// all functions may run on any thread at once, except GetFormatedTime, whose
// result buffer belongs to the calling thread and is overwritten by its next
// call. The functions that read "now" take it from the clock of
// util_time_clock.h, which tests can fix.
//
// Millisecond times are signed 64-bit everywhere. Nothing here throws or
// logs: a text that does not parse shows in the result (a field count of 0,
// or 0). `tm` pointers given as outputs may be null when the caller does not
// need the broken-down time.
#pragma once

#include <time.h>

#include <string>

namespace BaseUtilT {

// Parses a date and optional time: "2020-01-17 09:30:00.250",
// "2020/1/17 9:30:0.250" or "20200117 09:30:00.250" (the format is chosen by
// the first "-" or "/" in the text, else eight digits of date). Returns the
// number of numbers read (0 to 7); fields not given count as 0. A year before
// 1900, a text without numbers or a date that cannot be represented gives 0
// and leaves `out` and `ms` unchanged. Otherwise `out` holds the normalised
// local time and `ms` its epoch milliseconds plus the seventh number as
// written (".5" adds 5 ms, ".500" adds 500).
int StrToDatetime(const char* text, struct tm* out, long long& ms);

// Whether StrToDatetime reads at least a whole date from the text and every
// field it reads names a day and time that exist as written: "2020-02-30"
// and "2020-01-02 25:00" do not (StrToDatetime moves them on).
bool IsCalendarDatetime(const char* text);

// Epoch milliseconds of a time of day ("09:30:00") on 1900-01-01, a negative
// number; 0 when hour, minute and second are not all given. `out` receives
// the parsed time whenever the date prefix parses.
long long TimeToInt(const char* time_of_day, struct tm* out);

// Fills `out` with the local midnight of a yyyymmdd date, normalised (weekday
// and day of the year filled in). Returns how many of year, month and day
// were read from the digits.
int IntDateToTime(int yyyymmdd, struct tm* out);

// The date of a date-time text as yyyymmdd after normalisation (2020-02-30
// gives 20200301); 0 when StrToDatetime reads 2 fields or fewer. `out`
// receives the parsed local time when the result is not 0. The third
// argument is not used.
long DatetimeToIntDate(const char* text, struct tm* out, long long unused);

// "YYYY-MM-DD hh:mm:ss.mmm" of epoch milliseconds in local time. When given,
// `date` receives the date part (11 bytes with the terminator) and `time`
// the time part (13 bytes with the terminator); each is cut to that size.
std::string ToDateTime(long long ms, char* date = nullptr, char* time = nullptr);

// "hh:mm:ss.mmm" of the hour, minute and second of `t` and the milliseconds.
std::string TmFormatTime(const struct tm* t, long long ms);

// A time of day normalised to "hh:mm:ss.mmm": "9:5:3.7" gives
// "09:05:03.007" (the fraction is read as a whole number of milliseconds).
// Missing fields count as 0: "9:30" gives "09:30:00.000".
std::string TimeReFormat(const char* time_of_day);

// The current local time formatted by strftime with `format`; at most 63
// characters, empty when the result does not fit.
std::string get_time(const char* format);
std::string get_nowtime(const char* format);

// The current local time as "%Y-%m-%d %H:%M:%S", a point and the
// milliseconds as a plain number (5 ms ends in ".5").
std::string getmilliseconds();

// The current local time as "hhmmss", in a buffer of the calling thread that
// its next call overwrites.
const char* GetFormatedTime();

// Epoch milliseconds of the local midnight that begins the day of `ms`.
long long DateTimeCutDay(long long ms);

// Epoch milliseconds of the start of the minute of `ms`.
long long DateTimeCutSec(long long ms);

// The begin and end of a bar in epoch seconds. When `time` equals `date` the
// bar begins at the midnight that starts `date`; otherwise at `time` minutes
// after the midnight of `barDate` (dates as yyyymmdd). The end adds by the
// K-line type: 0 five, 1 fifteen, 2 thirty, 3 sixty, 7 one minute(s); 4 the
// same day at 15:00, 5 six days later at 15:00, 6 one month less a day at
// 15:00, 8 one year less a day at 15:00. Any other type leaves `end`
// unchanged. A date that cannot be represented sets both to 0.
void BarDateTimetoDbl(long barDate, long time, long date, int type, double& begin, double& end);

// Bar times for the many bars of one reply: BarDateTimetoDbl, plus the
// local day (yyyymmdd) each begin falls on. The time zone is looked at once,
// when the batch is made (a zone change during its use goes unseen); times
// worked out earlier in the process under the same zone are reused (each
// thread keeps its own copy, so a time already seen costs no lock). Use it
// on the thread that made it.
class BarTimeBatch {
 public:
  BarTimeBatch();
  BarTimeBatch(const BarTimeBatch&) = delete;
  BarTimeBatch& operator=(const BarTimeBatch&) = delete;

  // As BarDateTimetoDbl; `begin_day` is the local day of `begin` (that of
  // the epoch when the date cannot be represented and `begin` is 0).
  void Times(long barDate, long time, long date, int type, double& begin, double& end, int& begin_day);

 private:
  struct Cache;
  Cache* m_cache;  // this thread's
};

// The current time: epoch milliseconds, epoch seconds with the fraction,
// whole epoch seconds.
long long getmillisectime();
double getdbltime();
long long getlongtime();

// The current local weekday (0 Sunday to 6), hour (0-23) and minute (0-59).
int get_weekday();
int get_hour();
int get_min();

// The day's number in its year, 1 January being 1 (Gregorian leap years).
// A month past 12 adds the days of all twelve months before its day.
int day_of_year(unsigned year, unsigned month, unsigned day);

// The text of the environment variable TZ, empty when it is unset: what the
// caches of local times are made under. Under Windows it is read from the
// process's environment block, not through the C runtime, whose getenv
// fails on the backtest's loading threads under wine.
std::string TimeZoneText();

// Reads the time zone into the C library once (tzset). A program calls it
// first in main, before any thread starts: every later mktime and localtime
// then only reads what it set, where the first of them would otherwise set
// it up while another thread reads it.
void SetUpTimeZone();

}  // namespace BaseUtilT
