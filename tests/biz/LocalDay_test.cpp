// The local midnight remembered a day at a time must be the foundation's
// answer for every time: inside and across days, around daylight-saving
// changes (one at midnight itself), with times asked out of order, and
// after the time zone changes.
#include "biz/LocalDay.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cutil/util_time.h"

namespace {

void UseZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

// Every 17 minutes over four days from `from` (epoch s), forwards, then the
// same times backwards, then each time beside one a day away.
void ExpectFoundationDays(const char* zone, int64_t from) {
  SCOPED_TRACE(zone);
  UseZone(zone);
  constexpr int64_t kStep = 17 * 60000;
  constexpr int64_t kSpan = 4 * 86400000LL;
  const int64_t first = from * 1000;
  for (int64_t t = first; t < first + kSpan; t += kStep)
    ASSERT_EQ(BaseUtilT::DateTimeCutDay(t), VQApi::LocalDayStart(t)) << t;
  for (int64_t t = first + kSpan; t > first; t -= kStep)
    ASSERT_EQ(BaseUtilT::DateTimeCutDay(t), VQApi::LocalDayStart(t)) << t;
  for (int64_t t = first; t < first + kSpan; t += kStep) {
    ASSERT_EQ(BaseUtilT::DateTimeCutDay(t), VQApi::LocalDayStart(t)) << t;
    const int64_t other = t + 86400000LL - 1;
    ASSERT_EQ(BaseUtilT::DateTimeCutDay(other), VQApi::LocalDayStart(other)) << other;
  }
}

TEST(LocalDayStart, GivesTheFoundationsMidnightInEveryZoneAndAcrossItsChanges) {
  ExpectFoundationDays("Asia/Shanghai", 1577800000);        // 2019-12-31, no change
  ExpectFoundationDays("America/New_York", 1583600000);     // 2020-03-08, spring forward
  ExpectFoundationDays("America/New_York", 1604200000);     // 2020-11-01, fall back
  ExpectFoundationDays("America/Sao_Paulo", 1541200000);    // 2018-11-04, forward at midnight
  ExpectFoundationDays("Australia/Lord_Howe", 1586000000);  // 2020-04-05, back half an hour
  ExpectFoundationDays("UTC", 1577800000);
  UseZone("Asia/Shanghai");
}

// Days remembered by one pass answer the next ones, which ask in another
// order: a year in a zone with both daylight-saving changes, every 5 hours
// forwards, then the same times in a scattered order, then again after the
// zone changed and came back.
TEST(LocalDayStart, DaysRememberedByOnePassAnswerTheNextInAnyOrder) {
  UseZone("America/New_York");
  constexpr int64_t kStep = 5 * 3600000LL;
  const int64_t first = 1577800000LL * 1000;  // 2019-12-31
  std::vector<int64_t> times;
  for (int64_t t = first; t < first + 400 * 86400000LL; t += kStep) times.push_back(t);
  for (int64_t t : times) ASSERT_EQ(BaseUtilT::DateTimeCutDay(t), VQApi::LocalDayStart(t)) << t;
  std::vector<int64_t> scattered = times;
  for (std::size_t i = 0; i < scattered.size(); ++i)
    std::swap(scattered[i], scattered[(i * 7919) % scattered.size()]);
  for (int pass = 0; pass < 2; ++pass) {
    for (int64_t t : scattered) ASSERT_EQ(BaseUtilT::DateTimeCutDay(t), VQApi::LocalDayStart(t)) << t;
    UseZone("Asia/Shanghai");
    ASSERT_EQ(BaseUtilT::DateTimeCutDay(first), VQApi::LocalDayStart(first));
    UseZone("America/New_York");
  }
  UseZone("Asia/Shanghai");
}

TEST(LocalDayStart, ADayRememberedInOneZoneIsNotTheAnswerInAnother) {
  UseZone("Asia/Shanghai");
  const int64_t noon = 1579233600000LL;  // 2020-01-17 12:00 in Shanghai
  EXPECT_EQ(BaseUtilT::DateTimeCutDay(noon), VQApi::LocalDayStart(noon));
  UseZone("America/New_York");  // 2020-01-16 23:00 there
  EXPECT_EQ(BaseUtilT::DateTimeCutDay(noon), VQApi::LocalDayStart(noon));
  EXPECT_NE(VQApi::LocalDayStart(noon), 1579190400000LL);  // not Shanghai's midnight
  UseZone("Asia/Shanghai");
  EXPECT_EQ(1579190400000LL, VQApi::LocalDayStart(noon));
}

}  // namespace
