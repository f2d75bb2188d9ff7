// Schedule rules: how a date rule and a time rule are read, and on which
// steps of a backtest clock a rule fires.
#include "biz/ScheduleData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutil/util_time.h"
#include "local_time.h"

using vqtest::LocalMs;

namespace {

using VQApi::ScheduleData;

TEST(ScheduleData, RulesAsRead) {
  struct Row {
    const char* date_rule;
    const char* time_rule;
    int kind;
    int target;
    const char* time;  // normalised
  };
  const Row rows[] = {
      {"1d", "09:31:00", ScheduleData::kDayRule, 1, "09:31:00.000"},
      {"3d", "9:5:3.7", ScheduleData::kDayRule, 3, "09:05:03.007"},
      {"2w", "14:55", ScheduleData::kWeekRule, 14, "14:55:00.000"},
      {"1m", "10:00:00.250", ScheduleData::kMonthRule, 1, "10:00:00.250"},
      {"5", "10:00:00", ScheduleData::kDayRule, 5, "10:00:00.000"},     // a bare number: days
      {"12x", "10:00:00", ScheduleData::kDayRule, 12, "10:00:00.000"},  // another ending: days
      {"w", "10:00:00", ScheduleData::kWeekRule, 0, "10:00:00.000"},    // no number: target 0
      {"", "", ScheduleData::kDayRule, 0, "00:00:00.000"},
      {nullptr, nullptr, ScheduleData::kDayRule, 0, "00:00:00.000"},
      {"99999999999d", "10:00:00", ScheduleData::kDayRule, 2147483647, "10:00:00.000"},
      {"999999999w", "10:00:00", ScheduleData::kWeekRule, 2147483647, "10:00:00.000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date_rule != nullptr ? row.date_rule : "(null)");
    const ScheduleData rule(row.date_rule, row.time_rule);
    EXPECT_EQ(rule.kind, row.kind);
    EXPECT_EQ(rule.target, row.target);
    EXPECT_EQ(rule.time_rule, row.time);
    EXPECT_EQ(rule.date_rule, row.date_rule != nullptr ? row.date_rule : "");
    EXPECT_EQ(rule.counter, 0);
    EXPECT_EQ(rule.first, 1);
    EXPECT_EQ(rule.IsDaySchedule(), row.kind == ScheduleData::kDayRule);
    EXPECT_EQ(rule.IsWeekSchedule(), row.kind == ScheduleData::kWeekRule);
  }
  const ScheduleData rule("1d", "09:31:00");
  EXPECT_TRUE(rule.IsTimeSchedule("9:31"));
  EXPECT_TRUE(rule.IsTimeSchedule("09:31:00.000"));
  EXPECT_FALSE(rule.IsTimeSchedule("09:31:01"));
  EXPECT_FALSE(rule.IsTimeSchedule(nullptr));
}

// Replays `days` calendar days from `first_day` as the backtest does: one
// step a minute from 09:00 to 15:00; the rule is offered every step and
// rewound when it fires. The date and time of every firing.
std::vector<std::string> Firings(ScheduleData rule, const char* first_day, int days) {
  std::vector<std::string> fired;
  const long long start = LocalMs(std::string(first_day) + " 09:00:00");
  for (int day = 0; day < days; ++day) {
    // Local midnight of the day, then 09:00 (no daylight saving in the
    // tests' zone).
    const long long morning = start + day * 86400000LL;
    for (long long step = morning; step <= morning + 6 * 3600000LL; step += 60000) {
      rule.TheLoopTime(step);
      if (rule.CanDoForSchedule()) {
        fired.push_back(BaseUtilT::ToDateTime(step).substr(0, 16));
        rule.Rewind();
      }
    }
  }
  return fired;
}

TEST(ScheduleData, FiringsOverABacktestClock) {
  struct Row {
    const char* date_rule;
    const char* time_rule;
    const char* first_day;
    int days;
    std::vector<std::string> fired;
  };
  const Row rows[] = {
      {"1d", "09:31:00", "2020-01-06", 3, {"2020-01-06 09:31", "2020-01-07 09:31", "2020-01-08 09:31"}},
      {"2d", "14:59", "2020-01-06", 5, {"2020-01-07 14:59", "2020-01-09 14:59"}},
      // Every day counts for a week rule: the weekday always changes.
      {"1w", "10:00:00", "2020-01-06", 15, {"2020-01-12 10:00", "2020-01-19 10:00"}},
      // The first matching step fires at once, then each new month.
      {"1m", "09:30:00", "2020-01-30", 33, {"2020-01-30 09:30", "2020-02-01 09:30", "2020-03-01 09:30"}},
      {"2m", "09:30:00", "2020-01-30", 33, {"2020-02-01 09:30"}},
      // A time the minute steps never hit, and a time outside the session.
      {"1d", "09:31:30", "2020-01-06", 3, {}},
      {"1d", "16:00:00", "2020-01-06", 3, {}},
      // The first step counts at once.
      {"1", "15:00:00", "2020-01-06", 1, {"2020-01-06 15:00"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.date_rule) + " " + row.time_rule + " from " + row.first_day);
    EXPECT_EQ(Firings(ScheduleData(row.date_rule, row.time_rule), row.first_day, row.days), row.fired);
  }
}

TEST(ScheduleData, TargetZeroFiresAtEveryStepOffered) {
  // 361 minute steps in a day, and no counted step is needed.
  EXPECT_EQ(Firings(ScheduleData("d", "09:31:00"), "2020-01-06", 1).size(), 361u);
}

}  // namespace
