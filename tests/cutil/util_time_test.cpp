// Time conversions: parsing, formatting, cutting, bar bounds, the calendar
// helper and the clock seam. Tests run with TZ=Asia/Shanghai (UTC+8, with
// daylight saving UTC+9 in the summers of 1986 to 1991).
#include "cutil/util_time.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cutil/util_time_clock.h"

namespace {

using namespace BaseUtilT;

// Epoch milliseconds of a wall-clock reading at the given UTC offset,
// computed without the local-time functions under test.
long long At(int y, int mo, int d, int h, int mi, int s, int ms = 0, int offset_hours = 8) {
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return (static_cast<long long>(timegm(&t)) - offset_hours * 3600LL) * 1000 + ms;
}

struct tm Garbage() {
  struct tm t;
  std::memset(&t, 0x5A, sizeof t);
  return t;
}

// Byte copy, padding included, to check later that nothing was written.
struct tm Snapshot(const struct tm& t) {
  struct tm copy;
  std::memcpy(&copy, &t, sizeof copy);
  return copy;
}

bool SameFields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff && std::string(a.tm_zone) == b.tm_zone;
}

// ---------------------------------------------------------------- parsing

struct ParseCase {
  const char* text;
  int fields;
  long long ms;
};

TEST(StrToDatetime, ReadsTheThreeFormats) {
  const long long kMorning = At(2020, 1, 17, 9, 30, 0, 250);
  const ParseCase cases[] = {
      {"2020-01-17 09:30:00.250", 7, kMorning},
      {"2020/1/17 9:30:0.250", 7, kMorning},
      {"20200117 09:30:00.250", 7, kMorning},
      {"2020-01-17", 3, At(2020, 1, 17, 0, 0, 0)},
      {"20200117", 3, At(2020, 1, 17, 0, 0, 0)},
      {"2020-01-17 09:30", 5, At(2020, 1, 17, 9, 30, 0)},
      {"2020-01-17 09:30:15", 6, At(2020, 1, 17, 9, 30, 15)},
      // The fraction is a whole number of milliseconds as written.
      {"2020-01-17 09:30:00.5", 7, At(2020, 1, 17, 9, 30, 0, 5)},
      {"2020-01-17 09:30:00.500", 7, At(2020, 1, 17, 9, 30, 0, 500)},
      // Out-of-range fields are carried over.
      {"2020-13-01", 3, At(2021, 1, 1, 0, 0, 0)},
      {"2020-01-17 24:00:00", 6, At(2020, 1, 18, 0, 0, 0)},
      {"2020-02-30", 3, At(2020, 3, 1, 0, 0, 0)},
      // A missing day counts as 0: the last day of the month before.
      {"2020-03", 2, At(2020, 2, 29, 0, 0, 0)},
      {"1900-01-01 08:05:43", 6, At(1900, 1, 1, 0, 0, 0, 0, 0)},  // local mean time, UTC+8:05:43
  };
  for (const auto& c : cases) {
    struct tm out = Garbage();
    long long ms = -1;
    EXPECT_EQ(c.fields, StrToDatetime(c.text, &out, ms)) << c.text;
    EXPECT_EQ(c.ms, ms) << c.text;
  }
}

// A text names a day and time that exist as written only when reading it
// moves no field on.
TEST(IsCalendarDatetime, OnlyWhatNormalisationLeavesAlone) {
  const std::pair<const char*, bool> cases[] = {
      {"2020-01-17 09:30:00.250", true},
      {"2020/1/17 9:30:0.250", true},
      {"20200117", true},
      {"2020-02-29", true},
      {"2020-01-17 23:59:59", true},
      {"2020-02-30", false},
      {"2019-02-29", false},
      {"2020-13-01", false},
      {"2020-00-10", false},
      {"2020-01-17 24:00:00", false},
      {"2020-01-17 09:60", false},
      {"2020-01-17 09:30:61", false},
      {"2020-03", false},
      {"soon", false},
      {"", false},
      {"1899-12-31", false},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseUtilT::IsCalendarDatetime(c.first), c.second) << c.first;
  EXPECT_FALSE(BaseUtilT::IsCalendarDatetime(nullptr));
}

TEST(StrToDatetime, FillsTheBrokenDownTimeWhateverItHeldBefore) {
  struct tm first = Garbage();
  struct tm second = {};
  long long ms1 = 0, ms2 = 0;
  ASSERT_EQ(7, StrToDatetime("2020-02-30 09:30:00.250", &first, ms1));
  ASSERT_EQ(7, StrToDatetime("2020-02-30 09:30:00.250", &second, ms2));
  EXPECT_EQ(ms1, ms2);
  EXPECT_TRUE(SameFields(first, second));
  EXPECT_EQ(120, first.tm_year);
  EXPECT_EQ(2, first.tm_mon);  // normalised to 1 March
  EXPECT_EQ(1, first.tm_mday);
  EXPECT_EQ(0, first.tm_wday);  // a Sunday
  EXPECT_EQ(60, first.tm_yday);
  EXPECT_EQ(0, first.tm_isdst);
}

TEST(StrToDatetime, RejectsWithoutTouchingTheOutputs) {
  const char* const rejected[] = {"", "1899-12-31 10:00:00", "abc", "0000-01-01", "-2020-01-01", "1899"};
  for (const char* text : rejected) {
    struct tm out = Garbage();
    const struct tm before = Snapshot(out);
    long long ms = 12345;
    EXPECT_EQ(0, StrToDatetime(text, &out, ms)) << text;
    EXPECT_EQ(12345, ms) << text;
    EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out)) << text;
  }
  long long ms = 7;
  EXPECT_EQ(0, StrToDatetime(nullptr, nullptr, ms));
  EXPECT_EQ(7, ms);
}

TEST(StrToDatetime, HugeFieldsDoNotOverflow) {
  // Numbers at the ends of the int range go through the C library's
  // normalisation; the result is a count and a value, never a crash.
  long long ms = 0;
  struct tm out = {};
  StrToDatetime("2020--2147483648-1 2147483647:2147483647:2147483647.2147483647", &out, ms);
  StrToDatetime("9999-2147483647-2147483647 2147483647:00:00", &out, ms);
  StrToDatetime("2020-1-1 99999999999999999999:00:00", &out, ms);
}

TEST(DatetimeToIntDate, NormalisesAndRejectsShortTexts) {
  struct Case {
    const char* text;
    long date;
  };
  const Case cases[] = {
      {"2020-02-30", 20200301},
      {"2020-01-17 23:59:59", 20200117},
      {"2020/1/17", 20200117},
      {"20200117", 20200117},
      {"2020", 0},
      {"2020-03", 0},
      {"", 0},
      {"1899-01-01", 0},
  };
  for (const auto& c : cases) {
    struct tm out = Garbage();
    const struct tm before = Snapshot(out);
    EXPECT_EQ(c.date, DatetimeToIntDate(c.text, &out, 0)) << c.text;
    if (c.date == 0) {
      EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out)) << c.text;
    } else {
      EXPECT_EQ(c.date, (out.tm_year + 1900) * 10000L + (out.tm_mon + 1) * 100 + out.tm_mday) << c.text;
    }
  }
}

TEST(IntDateToTime, GivesNormalisedLocalMidnight) {
  struct Case {
    int date;
    int fields;
    int year, mon, mday, wday, yday;
  };
  const Case cases[] = {
      {20200117, 3, 120, 0, 17, 5, 16},
      {20200230, 3, 120, 2, 1, 0, 60},
      {20201301, 3, 121, 0, 1, 5, 0},
      {2020, 1, 119, 10, 30, 6, 333},  // month 0 and day 0: 30 November of the year before
  };
  for (const auto& c : cases) {
    struct tm out = Garbage();
    EXPECT_EQ(c.fields, IntDateToTime(c.date, &out)) << c.date;
    EXPECT_EQ(c.year, out.tm_year) << c.date;
    EXPECT_EQ(c.mon, out.tm_mon) << c.date;
    EXPECT_EQ(c.mday, out.tm_mday) << c.date;
    EXPECT_EQ(c.wday, out.tm_wday) << c.date;
    EXPECT_EQ(c.yday, out.tm_yday) << c.date;
    EXPECT_EQ(0, out.tm_hour) << c.date;
    EXPECT_EQ(0, out.tm_min) << c.date;
  }
}

TEST(TimeToInt, NeedsHourMinuteAndSecond) {
  struct tm out = {};
  EXPECT_EQ(At(1900, 1, 1, 9, 30, 0, 250) - 343000, TimeToInt("09:30:00.250", &out));  // LMT +8:05:43
  EXPECT_EQ(9, out.tm_hour);
  EXPECT_EQ(30, out.tm_min);
  EXPECT_LT(TimeToInt("09:30:00", &out), 0);
  EXPECT_EQ(0, TimeToInt("09:30", &out));
  EXPECT_EQ(0, TimeToInt("", &out));
  EXPECT_EQ(0, TimeToInt(nullptr, nullptr));
}

TEST(TimeReFormat, NormalisesTimesOfDay) {
  struct Case {
    const char* text;
    const char* formatted;
  };
  const Case cases[] = {
      {"9:5:3.7", "09:05:03.007"},
      {"09:30:00.250", "09:30:00.250"},
      {"9:30:00", "09:30:00.000"},
      // Missing fields count as 0.
      {"9:30", "09:30:00.000"},
      {"9", "09:00:00.000"},
      {"", "00:00:00.000"},
      {"garbage", "00:00:00.000"},
      // Carries are normalised.
      {"9:61:00", "10:01:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.formatted, TimeReFormat(c.text)) << c.text;
  EXPECT_EQ("00:00:00.000", TimeReFormat(nullptr));
}

// ------------------------------------------------------------- formatting

TEST(ToDateTime, FormatsLocalTimeWithMilliseconds) {
  char date[11];
  char time[13];
  EXPECT_EQ("2020-01-17 09:30:00.250", ToDateTime(1579224600250LL, date, time));
  EXPECT_STREQ("2020-01-17", date);
  EXPECT_STREQ("09:30:00.250", time);
  EXPECT_EQ("2020-01-17 09:30:00.250", ToDateTime(1579224600250LL));
  EXPECT_EQ("1970-01-01 08:00:00.000", ToDateTime(0));
  EXPECT_EQ("2020-01-17 09:30:00.005", ToDateTime(At(2020, 1, 17, 9, 30, 0, 5), nullptr, time));
  EXPECT_STREQ("09:30:00.005", time);
  // A negative time is the instant before the epoch, not a negative fraction.
  EXPECT_EQ("1970-01-01 07:59:59.999", ToDateTime(-1));
}

TEST(ToDateTime, NeverWritesPastTheCallersFields) {
  // A year past 9999 has five digits: the date field is cut, not overrun.
  char guard_date[16];
  char guard_time[16];
  std::memset(guard_date, '#', sizeof guard_date);
  std::memset(guard_time, '#', sizeof guard_time);
  std::string text = ToDateTime(At(12000, 6, 1, 12, 0, 0, 1), guard_date, guard_time);
  EXPECT_EQ("12000-06-01 12:00:00.001", text);
  EXPECT_STREQ("12000-06-0", guard_date);
  EXPECT_EQ('#', guard_date[11]);
  EXPECT_STREQ("12:00:00.001", guard_time);
  EXPECT_EQ('#', guard_time[13]);
}

TEST(TmFormatTime, UsesHourMinuteSecondAndGivenMilliseconds) {
  struct tm t = {};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  EXPECT_EQ("09:05:03.007", TmFormatTime(&t, 7));
  EXPECT_EQ("09:05:03.250", TmFormatTime(&t, 250));
}

// ----------------------------------------------------- cutting and bars

TEST(DateTimeCut, DropsToTheMinuteAndToMidnight) {
  const long long t = At(2020, 1, 17, 9, 31, 45, 678);
  EXPECT_EQ(At(2020, 1, 17, 9, 31, 0), DateTimeCutSec(t));
  EXPECT_EQ(At(2020, 1, 17, 0, 0, 0), DateTimeCutDay(t));
  EXPECT_EQ(At(2020, 1, 17, 0, 0, 0), DateTimeCutDay(At(2020, 1, 17, 0, 0, 0)));
  EXPECT_EQ(At(2020, 1, 17, 0, 0, 0), DateTimeCutDay(At(2020, 1, 17, 23, 59, 59, 999)));
  EXPECT_EQ(At(1970, 1, 1, 0, 0, 0), DateTimeCutDay(0));
}

TEST(DateTimeCut, ExtremeInstantsDoNotOverflow) {
  // Found by fuzzing: the ends of the 64-bit range must not overflow when
  // turned into seconds and back.
  for (long long ms : {LLONG_MIN, LLONG_MIN + 1, LLONG_MAX, -1LL, -86400001LL}) {
    (void)DateTimeCutDay(ms);
    (void)DateTimeCutSec(ms);
    char date[11], time[13];
    std::string text = ToDateTime(ms, date, time);
    EXPECT_EQ(3u, text.size() - text.rfind('.') - 1) << ms;
  }
  EXPECT_EQ(At(1970, 1, 1, 7, 59, 0), DateTimeCutSec(-1));
  EXPECT_EQ(At(1969, 12, 31, 0, 0, 0), DateTimeCutDay(-86400001LL + 8 * 3600000LL));
}

struct BarCase {
  long bar_date, time, date;
  int type;
  long long begin_ms, end_ms;
};

TEST(BarDateTimetoDbl, BeginAndEndByKLineType) {
  const long long kBegin = At(2020, 1, 17, 9, 30, 0);
  const long long kMidnight = At(2020, 1, 17, 0, 0, 0);
  const BarCase cases[] = {
      {20200117, 570, 20200117, 0, kBegin, At(2020, 1, 17, 9, 35, 0)},
      {20200117, 570, 20200117, 1, kBegin, At(2020, 1, 17, 9, 45, 0)},
      {20200117, 570, 20200117, 2, kBegin, At(2020, 1, 17, 10, 0, 0)},
      {20200117, 570, 20200117, 3, kBegin, At(2020, 1, 17, 10, 30, 0)},
      {20200117, 570, 20200117, 7, kBegin, At(2020, 1, 17, 9, 31, 0)},
      {20200117, 570, 20200117, 4, kBegin, At(2020, 1, 18, 0, 30, 0)},
      {20200117, 20200117, 20200117, 4, kMidnight, At(2020, 1, 17, 15, 0, 0)},
      {20200117, 20200117, 20200117, 5, kMidnight, At(2020, 1, 23, 15, 0, 0)},
      // One month less a day: 31 January becomes 30 February, that is 1 March.
      {20200131, 20200131, 20200131, 6, At(2020, 1, 31, 0, 0, 0), At(2020, 3, 1, 15, 0, 0)},
      {20200115, 20200115, 20200115, 6, At(2020, 1, 15, 0, 0, 0), At(2020, 2, 14, 15, 0, 0)},
      {20200101, 20200101, 20200101, 8, At(2020, 1, 1, 0, 0, 0), At(2020, 12, 31, 15, 0, 0)},
      // Minutes past 59 carry into hours; the bar date wins over the date.
      {20200117, 900, 20200116, 0, At(2020, 1, 17, 15, 0, 0), At(2020, 1, 17, 15, 5, 0)},
  };
  for (const auto& c : cases) {
    double begin = -1, end = -1;
    BarDateTimetoDbl(c.bar_date, c.time, c.date, c.type, begin, end);
    EXPECT_EQ(c.begin_ms / 1000.0, begin) << c.bar_date << " " << c.time << " type " << c.type;
    EXPECT_EQ(c.end_ms / 1000.0, end) << c.bar_date << " " << c.time << " type " << c.type;
  }
}

TEST(BarDateTimetoDbl, UnknownTypeLeavesEndUntouched) {
  for (int type : {9, -1, 100}) {
    double begin = -1, end = 42;
    BarDateTimetoDbl(20200117, 570, 20200117, type, begin, end);
    EXPECT_EQ(At(2020, 1, 17, 9, 30, 0) / 1000.0, begin);
    EXPECT_EQ(42, end);
  }
}

// The times are remembered per thread: asking again gives the same figures,
// and a change of the time zone is not answered from what was remembered.
TEST(BarDateTimetoDbl, RememberedTimesFollowTheTimeZone) {
  double begin = 0, end = 0;
  for (int i = 0; i < 3; ++i) {
    BarDateTimetoDbl(20200117, 20200117, 20200117, 4, begin, end);
    EXPECT_EQ(At(2020, 1, 17, 0, 0, 0) / 1000.0, begin);
    EXPECT_EQ(At(2020, 1, 17, 15, 0, 0) / 1000.0, end);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  BarDateTimetoDbl(20200117, 20200117, 20200117, 4, begin, end);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(1579219200.0, begin);  // 2020-01-17 00:00 UTC
  EXPECT_EQ(1579219200.0 + 15 * 3600, end);
  BarDateTimetoDbl(20200117, 20200117, 20200117, 4, begin, end);
  EXPECT_EQ(At(2020, 1, 17, 0, 0, 0) / 1000.0, begin);
}

TEST(BarDateTimetoDbl, ExtremeMinutesFromAPeerDoNotOverflow) {
  double begin = 0, end = 0;
  BarDateTimetoDbl(20200117, 9223372036854775807L, 20200117, 0, begin, end);
  BarDateTimetoDbl(-9223372036854775807L - 1, -5, 0, 8, begin, end);
}

// A batch gives the same times as the single call, and the local day of
// each begin, the first time (worked out) and the second (remembered): over
// days of the daylight-saving years, a minute past midnight that carries
// into the next day, dates that do not exist and unknown types.
TEST(BarTimeBatch, SameTimesAsTheSingleCallAndTheLocalDayOfTheBegin) {
  struct Case {
    long bar_date, time, date;
    int type;
  };
  std::vector<Case> cases;
  for (long day : {19860504L, 19860505L, 19880410L, 19880411L, 19910915L, 20200117L, 20200229L, 20201231L}) {
    cases.push_back({day, day, day, 4});
    cases.push_back({day, 570, day, 0});
    cases.push_back({day, 1439, day, 7});
    cases.push_back({day, 1500, day, 3});  // 25:00, the next day
  }
  cases.push_back({20200230, 20200230, 20200230, 4});
  cases.push_back({20200117, 570, 20200117, 9});
  for (int round = 0; round < 2; ++round) {
    BaseUtilT::BarTimeBatch batch;
    for (const Case& c : cases) {
      double begin = -1, end = -1, single_begin = -1, single_end = -1;
      int day = -1;
      batch.Times(c.bar_date, c.time, c.date, c.type, begin, end, day);
      BarDateTimetoDbl(c.bar_date, c.time, c.date, c.type, single_begin, single_end);
      EXPECT_EQ(begin, single_begin) << c.bar_date << " " << c.time;
      if (c.type <= 8) {
        EXPECT_EQ(end, single_end) << c.bar_date << " " << c.time;
      }
      const time_t secs = static_cast<time_t>(begin);
      struct tm local {};
      ASSERT_NE(localtime_r(&secs, &local), nullptr);
      EXPECT_EQ(day, (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday)
          << c.bar_date << " " << c.time << " round " << round;
    }
  }
}

// A batch made after a change of the time zone does not answer from what an
// earlier batch remembered.
TEST(BarTimeBatch, ANewBatchSeesANewTimeZone) {
  double begin = 0, end = 0;
  int day = 0;
  BaseUtilT::BarTimeBatch().Times(20200117, 20200117, 20200117, 4, begin, end, day);
  EXPECT_EQ(At(2020, 1, 17, 0, 0, 0) / 1000.0, begin);
  EXPECT_EQ(20200117, day);
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  BaseUtilT::BarTimeBatch().Times(20200117, 20200117, 20200117, 4, begin, end, day);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(1579237200.0, begin);  // 2020-01-17 00:00 in New York, 05:00 UTC
  EXPECT_EQ(20200117, day);
  BaseUtilT::BarTimeBatch().Times(20200117, 570, 20200117, 0, begin, end, day);
  EXPECT_EQ(At(2020, 1, 17, 9, 30, 0) / 1000.0, begin);
}

// Times one thread worked out are never handed to a thread working under
// another time zone, and a thread under the first zone again gets its own.
TEST(BarTimeBatch, TimesSharedBetweenThreadsKeepTheirTimeZone) {
  auto begin_on_new_thread = [](long bar_date) {
    double begin = 0, end = 0;
    int day = 0;
    std::thread([&] {
      BaseUtilT::BarTimeBatch().Times(bar_date, bar_date, bar_date, 4, begin, end, day);
    }).join();
    return begin;
  };
  const double shanghai = At(2021, 3, 5, 0, 0, 0) / 1000.0;
  EXPECT_EQ(shanghai, begin_on_new_thread(20210305));
  EXPECT_EQ(shanghai, begin_on_new_thread(20210305));
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  const double new_york = begin_on_new_thread(20210305);
  const double new_york_again = begin_on_new_thread(20210305);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  EXPECT_EQ(1614920400.0, new_york);  // 2021-03-05 00:00 in New York, 05:00 UTC
  EXPECT_EQ(1614920400.0, new_york_again);
  EXPECT_EQ(shanghai, begin_on_new_thread(20210305));
}

// A thread's first batch starts from the times the other threads worked
// out: each of them, of every type, answers as it did there.
TEST(BarTimeBatch, ANewThreadStartsFromTheTimesOfTheOthers) {
  struct Case {
    long bar_date, time, date;
    int type;
    long long begin_ms, end_ms;
  };
  const Case cases[] = {
      {20210308, 20210308, 20210308, 4, At(2021, 3, 8, 0, 0, 0), At(2021, 3, 8, 15, 0, 0)},
      {20210308, 570, 20210308, 0, At(2021, 3, 8, 9, 30, 0), At(2021, 3, 8, 9, 35, 0)},
      {20210309, 600, 20210309, 7, At(2021, 3, 9, 10, 0, 0), At(2021, 3, 9, 10, 1, 0)},
      {20210310, 20210310, 20210310, 5, At(2021, 3, 10, 0, 0, 0), At(2021, 3, 16, 15, 0, 0)},
  };
  auto on_new_thread = [&cases](std::vector<double>& begins, std::vector<double>& ends) {
    std::thread([&] {
      BaseUtilT::BarTimeBatch batch;
      for (const Case& c : cases) {
        double begin = 0, end = 0;
        int day = 0;
        batch.Times(c.bar_date, c.time, c.date, c.type, begin, end, day);
        begins.push_back(begin);
        ends.push_back(end);
      }
    }).join();
  };
  std::vector<double> first_begins, first_ends, later_begins, later_ends;
  on_new_thread(first_begins, first_ends);
  on_new_thread(later_begins, later_ends);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].begin_ms / 1000.0, first_begins[i]) << i;
    EXPECT_EQ(cases[i].end_ms / 1000.0, first_ends[i]) << i;
    EXPECT_EQ(first_begins[i], later_begins[i]) << i;
    EXPECT_EQ(first_ends[i], later_ends[i]) << i;
  }
}

TEST(DayOfYear, CountsLeapYearsTheGregorianWay) {
  struct Case {
    unsigned year, month, day;
    int expected;
  };
  const Case cases[] = {
      {2000, 3, 1, 61},    {1900, 3, 1, 60}, {2020, 1, 1, 1},   {2020, 12, 31, 366},
      {2019, 12, 31, 365}, {2100, 3, 1, 60}, {2024, 2, 29, 60}, {2019, 7, 4, 185},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, day_of_year(c.year, c.month, c.day)) << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(365 + 1, day_of_year(2019, 13, 1));  // never reads past December
}

// --------------------------------------------------------- daylight saving

// China kept daylight saving (UTC+9) from 1986 to 1991; 1986 ran from
// 4 May 02:00 (clocks to 03:00) to 14 September 02:00 (clocks back to 01:00).
TEST(DaylightSaving, ParsedTimesUseTheOffsetInForceThen) {
  const ParseCase cases[] = {
      {"1986-07-01 12:00:00", 6, At(1986, 7, 1, 12, 0, 0, 0, 9)},
      {"1986-07-01", 3, At(1986, 7, 1, 0, 0, 0, 0, 9)},
      {"19860701 09:30:00.250", 7, At(1986, 7, 1, 9, 30, 0, 250, 9)},
      {"1986-05-04 01:59:59", 6, At(1986, 5, 4, 1, 59, 59, 0, 8)},
      {"1986-05-04 03:00:00", 6, At(1986, 5, 4, 3, 0, 0, 0, 9)},
      {"1986-12-01 12:00:00", 6, At(1986, 12, 1, 12, 0, 0, 0, 8)},
  };
  for (const auto& c : cases) {
    struct tm out = {};
    long long ms = 0;
    EXPECT_EQ(c.fields, StrToDatetime(c.text, &out, ms)) << c.text;
    EXPECT_EQ(c.ms, ms) << c.text;
    if (c.text[4] == '-') {
      EXPECT_EQ(c.text, ToDateTime(ms).substr(0, std::strlen(c.text))) << "round trip of " << c.text;
    }
  }
}

TEST(DaylightSaving, DatesStayOnTheirDay) {
  struct tm out = {};
  EXPECT_EQ(3, IntDateToTime(19860701, &out));
  EXPECT_EQ(1, out.tm_mday);
  EXPECT_EQ(0, out.tm_hour);
  EXPECT_EQ(1, out.tm_isdst);
  EXPECT_EQ(19860701, DatetimeToIntDate("1986-07-01", &out, 0));
  EXPECT_EQ(19860701, DatetimeToIntDate("1986-07-01 00:30:00", &out, 0));
  EXPECT_EQ("00:30:00.000", TimeReFormat("0:30"));
}

TEST(DaylightSaving, CuttingAcrossTheChanges) {
  // Midnight of the day daylight saving begins is still standard time.
  EXPECT_EQ(At(1986, 5, 4, 0, 0, 0, 0, 8), DateTimeCutDay(At(1986, 5, 4, 12, 0, 0, 0, 9)));
  // Midnight of the day it ends is still daylight time.
  EXPECT_EQ(At(1986, 9, 14, 0, 0, 0, 0, 9), DateTimeCutDay(At(1986, 9, 14, 12, 0, 0, 0, 8)));
  EXPECT_EQ(At(1986, 7, 1, 0, 0, 0, 0, 9), DateTimeCutDay(At(1986, 7, 1, 9, 0, 0, 0, 9)));
  // 01:00-02:00 happens twice on 14 September; each reading keeps its own hour.
  EXPECT_EQ(At(1986, 9, 14, 1, 30, 0, 0, 9), DateTimeCutSec(At(1986, 9, 14, 1, 30, 15, 500, 9)));
  EXPECT_EQ(At(1986, 9, 14, 1, 30, 0, 0, 8), DateTimeCutSec(At(1986, 9, 14, 1, 30, 15, 500, 8)));
}

TEST(DaylightSaving, BarBoundsAcrossTheChanges) {
  const BarCase cases[] = {
      // Day bar in summer: begin at local midnight, end at 15:00, both UTC+9.
      {19860701, 19860701, 19860701, 4, At(1986, 7, 1, 0, 0, 0, 0, 9), At(1986, 7, 1, 15, 0, 0, 0, 9)},
      {19860701, 570, 19860701, 0, At(1986, 7, 1, 9, 30, 0, 0, 9), At(1986, 7, 1, 9, 35, 0, 0, 9)},
      // A week bar that begins before the change and ends after it.
      {19860501, 19860501, 19860501, 5, At(1986, 5, 1, 0, 0, 0, 0, 8), At(1986, 5, 7, 15, 0, 0, 0, 9)},
      // A month bar that ends after daylight saving is over.
      {19860901, 19860901, 19860901, 6, At(1986, 9, 1, 0, 0, 0, 0, 9), At(1986, 9, 30, 15, 0, 0, 0, 8)},
  };
  for (const auto& c : cases) {
    double begin = 0, end = 0;
    BarDateTimetoDbl(c.bar_date, c.time, c.date, c.type, begin, end);
    EXPECT_EQ(c.begin_ms / 1000.0, begin) << c.bar_date << " type " << c.type;
    EXPECT_EQ(c.end_ms / 1000.0, end) << c.bar_date << " type " << c.type;
  }
}

// ------------------------------------------------------------ the clock

TEST(TimeClock, FixedInstantDrivesEveryReading) {
  const long long kNow = At(2020, 6, 5, 9, 0, 1, 500);  // a Friday
  {
    ScopedClockOverride fixed(kNow);
    EXPECT_EQ(kNow, getmillisectime());
    EXPECT_EQ(kNow / 1000, getlongtime());
    EXPECT_DOUBLE_EQ(kNow / 1000.0, getdbltime());
    EXPECT_EQ(kNow * 1000, ClockNowMicros());
    EXPECT_EQ("2020-06-05", ClockTodayText());
    EXPECT_EQ("2020-06-05", get_time("%Y-%m-%d"));
    EXPECT_EQ("09:00:01", get_nowtime("%H:%M:%S"));
    EXPECT_EQ("2020-06-05 09:00:01.500", getmilliseconds());
    EXPECT_STREQ("090001", GetFormatedTime());
    EXPECT_EQ(5, get_weekday());
    EXPECT_EQ(9, get_hour());
    EXPECT_EQ(0, get_min());
    // The kit's "later than 09:00:01.500" test reads through the same clock.
    EXPECT_EQ(32401500, getmillisectime() - DateTimeCutDay(getmillisectime()));
  }
  SetClockOverride(At(2020, 6, 5, 23, 59, 59, 5));
  EXPECT_EQ("2020-06-05 23:59:59.5", getmilliseconds());
  SetClockOverride(At(2020, 6, 6, 0, 0, 0));
  EXPECT_EQ("2020-06-06", ClockTodayText());
  EXPECT_EQ(6, get_weekday());
  ClearClockOverride();
  EXPECT_GT(getmillisectime(), At(2024, 1, 1, 0, 0, 0));
}

// The local day of any instant, the last millisecond of a day and one
// before the epoch included (Shanghai: 08:00 at the epoch).
TEST(TimeClock, LocalDayTextOfAnInstant) {
  const struct {
    long long ms;
    const char* day;
  } cases[] = {
      {At(2020, 6, 5, 23, 59, 59, 999), "2020-06-05"},
      {At(2020, 6, 6, 0, 0, 0), "2020-06-06"},
      {0, "1970-01-01"},
      {-1, "1970-01-01"},
      {-8LL * 3600 * 1000 - 1, "1969-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.day, LocalDayText(c.ms)) << c.ms;
}

TEST(TimeClock, RealClockMovesAndAgreesWithItself) {
  long long a = getmillisectime();
  long long b = getmillisectime();
  EXPECT_LE(a, b);
  EXPECT_NEAR(static_cast<double>(b) / 1000.0, getdbltime(), 5.0);
  EXPECT_EQ(ToDateTime(b).substr(0, 10), ClockTodayText().substr(0, 10)) << "unless run across midnight";
}

TEST(TimeGetTime, TooLongAResultGivesEmptyText) {
  ScopedClockOverride fixed(At(2020, 6, 5, 9, 0, 0));
  EXPECT_EQ(std::string(63, 'x'), get_time(std::string(63, 'x').c_str()));
  EXPECT_EQ("", get_time(std::string(64, 'x').c_str()));
  EXPECT_EQ("", get_time(nullptr));
}

TEST(TimeThreads, ConversionsRunOnManyThreadsAtOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([n, &failures] {
      for (int i = 0; i < 500; ++i) {
        long long ms = 0;
        struct tm out;
        long long expected = At(2020, 1, 1 + (n + i) % 28, 9, 30, 0, 250);
        std::string text = ToDateTime(expected);
        if (StrToDatetime(text.c_str(), &out, ms) != 7 || ms != expected) ++failures;
        if (DateTimeCutDay(ms) != At(2020, 1, 1 + (n + i) % 28, 0, 0, 0)) ++failures;
        if (n == 0 && i % 50 == 0) SetClockOverride(expected);
        (void)getmillisectime();
        (void)GetFormatedTime();
      }
    });
  }
  for (auto& t : threads) t.join();
  ClearClockOverride();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
