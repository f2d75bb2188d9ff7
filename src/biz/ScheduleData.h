// VQApi::ScheduleData: one schedule rule of a strategy, made by
// Strategy::schedule from a date rule and a time rule.
//
// The date rule is a decimal number followed by "d" (every N days), "w"
// (every N weeks, counted as 7*N days) or "m" (every N months); a bare number
// is a day rule, and a rule without a leading number counts with target 0.
// The time rule is a time of day, kept normalised to "hh:mm:ss.mmm".
//
// The backtest offers the rule every step of its clock (TheLoopTime): a step
// whose time of day equals the time rule counts once per day (day and week
// rules) or once per month (month rules); the very first matching step counts
// at once. The rule fires when CanDoForSchedule holds and is then rewound.
//
// A plain value: no threads, no failure. A null text counts as empty.
#pragma once

#include <time.h>

#include <string>

namespace VQApi {

struct ScheduleData {
  static constexpr int kDayRule = 0;
  static constexpr int kWeekRule = 1;
  static constexpr int kMonthRule = 2;

  int target = 0;   // counted steps after which the rule fires
  int kind = 0;     // kDayRule, kWeekRule or kMonthRule
  tm last_time{};   // local time of the last counted step
  int counter = 0;  // steps counted since the last firing
  int first = 1;    // 1 until the first step is counted
  std::string date_rule;
  std::string time_rule;  // normalised "hh:mm:ss.mmm"

  ScheduleData(const char* date_rule, const char* time_rule);

  bool IsDaySchedule() const { return kind == kDayRule; }
  bool IsWeekSchedule() const { return kind == kWeekRule; }
  // True when the time of day, normalised, equals the time rule.
  bool IsTimeSchedule(const char* time_of_day) const;
  // Counts the clock step at epoch milliseconds `clock_ms` (see above).
  void TheLoopTime(long long clock_ms);
  bool CanDoForSchedule() const { return counter >= target; }
  void Rewind() { counter = 0; }
};

}  // namespace VQApi
