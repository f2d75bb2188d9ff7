// Day numbers: reading date texts and server dates, stepping and weekdays.
#include "bizreqrsp/CalendarDay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cutil/util_time.h"

namespace {

using namespace VQApi;

TEST(CalendarDay, ReadsEveryDateFormAsTheSameDay) {
  struct Case {
    const char* text;
    int day;
  };
  const Case cases[] = {
      {"2020-01-15", 20200115},
      {"2020-1-15", 20200115},
      {"2020/1/15", 20200115},
      {"20200115", 20200115},
      {"2020-01-15 23:59:59.999", 20200115},
      {"20200115 09:30:00", 20200115},
      {"2020-02-30", 20200301},  // normalised like any date-time
      {"2020-01", 0},            // two fields are no date
      {"someday", 0},
      {"", 0},
      {"1899-12-31", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DayOfText(c.text), c.day);
  }
  EXPECT_EQ(DayOfText(static_cast<const char*>(nullptr)), 0);
  // Unpadded days order as dates.
  EXPECT_LT(DayOfText("2020-1-15"), DayOfText("2020-01-20"));
}

TEST(CalendarDay, ServerDatesAreNormalisedOrRefused) {
  EXPECT_EQ(DayOfServerDate(20201001), 20201001);
  EXPECT_EQ(DayOfServerDate(20200230), 20200301);
  EXPECT_EQ(DayOfServerDate(20201232), 20210101);
  EXPECT_EQ(DayOfServerDate(0), 0);
  EXPECT_EQ(DayOfServerDate(-20200101), 0);
  EXPECT_EQ(DayOfServerDate(2020), 0);
}

TEST(CalendarDay, StepsAcrossMonthsYearsAndLeapDays) {
  struct Case {
    int day;
    int count;
    int result;
  };
  const Case cases[] = {
      {20200131, 1, 20200201},    {20200228, 1, 20200229},  {20200229, 1, 20200301},
      {20190228, 1, 20190301},    {21000228, 1, 21000301},  {20001231, 1, 20010101},
      {20200101, -1, 20191231},   {20200301, -1, 20200229}, {20200115, 366, 20210115},
      {20200115, -365, 20190115}, {19000101, -1, 18991231},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.day) + " + " + std::to_string(c.count));
    EXPECT_EQ(AddDays(c.day, c.count), c.result);
  }
}

TEST(CalendarDay, WeekdaysAndTexts) {
  EXPECT_EQ(Weekday(19700101), 4);  // Thursday
  EXPECT_EQ(Weekday(20200613), 6);  // Saturday
  EXPECT_EQ(Weekday(20200614), 0);  // Sunday
  EXPECT_EQ(Weekday(20200615), 1);
  EXPECT_EQ(Weekday(19000101), 1);
  EXPECT_EQ(Weekday(19691231), 3);
  EXPECT_TRUE(IsWeekend(20200613));
  EXPECT_FALSE(IsWeekend(20200612));
  EXPECT_EQ(DayText(20200105), "2020-01-05");
  EXPECT_EQ(YearOf(20200105), 2020);
  EXPECT_EQ(MakeDay(2020, 1, 5), 20200105);
}

// Each range against a walk of one day at a time; the ranges cross month
// and year ends and the leap days of 2000, 2020 and 2100 (none).
TEST(CalendarDay, WeekdaysBetweenSkipsSaturdaysAndSundaysOnly) {
  struct Case {
    int first;
    int last;
  };
  const Case cases[] = {
      {20191228, 20200106}, {20200225, 20200305}, {20000225, 20000305}, {21000225, 21000305},
      {20100104, 20261231}, {20200613, 20200614}, {20200612, 20200612}, {20200613, 20200613},
      {20200230, 20200310},  // a first day past its month's end is kept as given
      {20200301, 20200231},  // a last day past its month's end compares as a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " .. " + std::to_string(c.last));
    std::vector<int> walked;
    for (int day = c.first; day <= c.last; day = AddDays(day, 1)) {
      if (!IsWeekend(day)) walked.push_back(day);
    }
    EXPECT_EQ(WeekdaysBetween(c.first, c.last), walked);
  }
  EXPECT_EQ(WeekdaysBetween(20191228, 20200106),
            (std::vector<int>{20191230, 20191231, 20200101, 20200102, 20200103, 20200106}));
  EXPECT_EQ(WeekdaysBetween(20200101, 20201231).size(), 262u);
  EXPECT_TRUE(WeekdaysBetween(20200102, 20200101).empty());
}

TEST(CalendarDay, InstantsAreReadInLocalTime) {
  // The tests run in Asia/Shanghai (UTC+8): 16:00 UTC is the next local day.
  EXPECT_EQ(DayOfMs(1591372800000LL), 20200606);  // 2020-06-05 16:00 UTC
  EXPECT_EQ(DayOfMs(1591372799999LL), 20200605);
  EXPECT_EQ(DayOfBarBegin(1591372800.0), 20200606);
  EXPECT_EQ(DayOfBarBegin(1591372799.9999), 20200605);
  EXPECT_EQ(DayOfBarBegin(std::nan("")), 0);
  EXPECT_EQ(DayOfBarBegin(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(DayOfBarBegin(1e300), 0);
}

}  // namespace
