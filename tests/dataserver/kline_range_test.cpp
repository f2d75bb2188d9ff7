// The bar store's range algebra: range records, the query case table, the
// widening of a record by an insert, and the day and minute walks, also in
// zones whose clocks jump.
#include "dataserver/kline_range.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "cutil/util_time.h"
#include "local_time.h"
#include "scoped_zone.h"

using vqtest::LocalMs;

namespace {

using namespace vqterm;

// Epoch milliseconds of a local date-time text.

using vqtest::ScopedZone;

// Runs the walk and collects the start text of the days it visits, in walk order.
std::vector<std::string> Days(TimeSpan span) {
  std::vector<std::string> out;
  WalkWeekdays(span, [&](const LocalDay& day) {
    out.push_back(DayStartText(day));
    // From offset 10 the text holds the time of day. DayStartText and MidnightText are compared
    // just for days that begin at 00:00, because in a zone whose clocks skip midnight the two may
    // differ.
    if (out.back().substr(10) == " 00:00:00.000") {
      EXPECT_EQ(out.back(), MidnightText(day));
    }
  });
  return out;
}

std::vector<std::string> Minutes(TimeSpan span) {
  std::vector<std::string> out;
  WalkTradingMinutes(span, [&](const std::string& text) { out.push_back(text); });
  return out;
}

// ------------------------------------------------------------ range records

TEST(RangeRecord, ParsesOrRefuses) {
  // Refused rows carry null for begin and end; the loop moves on before reading them.
  struct Case {
    const char* text;
    bool ok;
    const char* begin;
    const char* end;
  } cases[] = {
      {"2020-01-02 00:00:00.000;2020-03-31 00:00:00.000", true, "2020-01-02 00:00:00.000",
       "2020-03-31 00:00:00.000"},
      {"2020-01-02;2020-03-31 15:00:00.250", true, "2020-01-02 00:00:00.000", "2020-03-31 15:00:00.250"},
      {"2020-01-02 00:00:00.000;2020-01-02 00:00:00.000", true, "2020-01-02", "2020-01-02"},
      {"", false, nullptr, nullptr},
      {";", false, nullptr, nullptr},
      {"2020-01-02 00:00:00.000", false, nullptr, nullptr},
      {"2020-01-02 00:00:00.000;", false, nullptr, nullptr},
      {";2020-01-02 00:00:00.000", false, nullptr, nullptr},
      {"2020-01;2020-03-31", false, nullptr, nullptr},
      {"garbage;2020-03-31", false, nullptr, nullptr},
      {"2020-03-31;2020-01-02", false, nullptr, nullptr},  // reversed
      {"1899-12-31;2020-01-02", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    RecordedRange range;
    // A wrong verdict ends the test, as the checks below need a range that was really parsed.
    ASSERT_EQ(ParseRangeRecord(c.text, &range), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(range.span.begin, LocalMs(c.begin)) << c.text;
    EXPECT_EQ(range.span.end, LocalMs(c.end)) << c.text;
    const std::string text = c.text;
    // The two texts are kept exactly as written, so a bare date stays a bare date:
    // "2020-01-02;2020-03-31 15:00:00.250" joins back to the same bytes although its begin was
    // read as midnight. WidenedRangeRecord relies on this.
    EXPECT_EQ(range.begin_text + ";" + range.end_text, text);
  }
}

// The limits are local: from the first millisecond of 1900 to the last of 9999, with one
// millisecond beyond either end refused. Zero is an ordinary instant, not a mark for a missing
// one, and values below it count too: in UTC, 1969-12-31 23:59:59.999 is -1.
TEST(RangeRecord, RecordableInstantsRoundTrip) {
  EXPECT_TRUE(RecordableInstant(LocalMs("2020-01-02 00:00:00.000")));
  EXPECT_TRUE(RecordableInstant(LocalMs("2020-01-02 09:31:05.999")));
  EXPECT_TRUE(RecordableInstant(LocalMs("1900-01-01 00:00:00.000")));
  EXPECT_TRUE(RecordableInstant(LocalMs("1969-12-31 23:59:59.999")));
  EXPECT_TRUE(RecordableInstant(LocalMs("9999-12-31 23:59:59.999")));
  EXPECT_TRUE(RecordableInstant(0));
  EXPECT_FALSE(RecordableInstant(LocalMs("9999-12-31 23:59:59.999") + 1));  // year 10000
  EXPECT_FALSE(RecordableInstant(LocalMs("1900-01-01 00:00:00.000") - 1));
  EXPECT_FALSE(RecordableInstant(9223372036854775807LL));
  // The smallest long long is written as a subtraction because 9223372036854775808 does not fit
  // the type as a literal.
  EXPECT_FALSE(RecordableInstant(-9223372036854775807LL - 1));
}

// ------------------------------------------------------------ query cases

TEST(PlanQuery, CaseTable) {
  // The instants lie in the order before2, before1, S, inside1, inside2, E, after1, after2, with S
  // to E being what the store has on record.
  const long long S = LocalMs("2020-02-03 00:00:00.000");
  const long long E = LocalMs("2020-02-28 00:00:00.000");
  RecordedRange recorded;
  recorded.span = {S, E};
  const long long before2 = LocalMs("2020-01-06 00:00:00.000");
  const long long before1 = LocalMs("2020-01-20 00:00:00.000");
  const long long inside1 = LocalMs("2020-02-10 00:00:00.000");
  const long long inside2 = LocalMs("2020-02-20 00:00:00.000");
  const long long after1 = LocalMs("2020-03-09 00:00:00.000");
  const long long after2 = LocalMs("2020-03-20 00:00:00.000");
  // a and b are the request, m1 and m2 the expected missing span, n1 and n2 the second missing
  // span, r1 and r2 the part to read from the store. A request after the record is missing from E
  // on, not from its own start, so what is fetched joins the record without a gap; one before the
  // record is missing up to S for the same reason. In the inside row missing runs from E back to
  // inside2, so its ends mean nothing to a caller unless need_fetch is set.
  struct Case {
    const char* name;
    long long a, b;
    long long m1, m2, n1, n2;
    bool need_fetch;
    bool read;
    long long r1, r2;
  } cases[] = {
      {"after the range", after1, after2, E, after2, 0, 0, true, false, 0, 0},
      {"starts inside, ends after", inside1, after1, E, after1, E, after1, true, true, inside1, E},
      {"inside", inside1, inside2, E, inside2, 0, 0, false, true, inside1, inside2},
      {"the recorded range itself", S, E, E, E, 0, 0, false, true, S, E},
      {"one instant at the end", E, E, E, E, 0, 0, false, true, E, E},
      {"before the range", before2, before1, before2, S, 0, 0, true, false, 0, 0},
      {"starts before, ends inside", before1, inside1, before1, S, 0, 0, true, true, S, inside1},
      {"ends on the start", before1, S, before1, S, 0, 0, true, true, S, S},
      {"covers the range", before1, after1, before1, S, E, after1, true, true, S, E},
  };
  for (const Case& c : cases) {
    const QueryPlan plan = PlanQuery(c.a, c.b, &recorded);
    EXPECT_EQ(plan.error, 0) << c.name;
    EXPECT_EQ(plan.missing.begin, c.m1) << c.name;
    EXPECT_EQ(plan.missing.end, c.m2) << c.name;
    EXPECT_EQ(plan.missing2.begin, c.n1) << c.name;
    EXPECT_EQ(plan.missing2.end, c.n2) << c.name;
    EXPECT_EQ(plan.need_fetch, c.need_fetch) << c.name;
    // The read span is compared just for rows that read, so its content is left open for the
    // others.
    ASSERT_EQ(plan.read, c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(plan.read_span.begin, c.r1) << c.name;
      EXPECT_EQ(plan.read_span.end, c.r2) << c.name;
    }
  }
}

// A reversed request must ask for neither a fetch nor a read, whatever is on record.
TEST(PlanQuery, ReversedRequestIsAnErrorWithOrWithoutARecord) {
  RecordedRange recorded;
  recorded.span = {LocalMs("2020-02-03"), LocalMs("2020-02-28")};
  // The casts give both list elements one type; a bare nullptr beside an address would leave the
  // loop's list type undeducible.
  for (const RecordedRange* r :
       {static_cast<const RecordedRange*>(nullptr), static_cast<const RecordedRange*>(&recorded)}) {
    const QueryPlan plan = PlanQuery(LocalMs("2020-02-20"), LocalMs("2020-02-10"), r);
    EXPECT_EQ(plan.error, 1);
    EXPECT_FALSE(plan.need_fetch);
    EXPECT_FALSE(plan.read);
    EXPECT_EQ(plan.missing.begin, 0);
    EXPECT_EQ(plan.missing.end, 0);
  }
}

// With nothing on record there is one gap, the request itself, and the second span stays at 0 and
// 0.
TEST(PlanQuery, WithoutARecordTheWholeRequestIsMissing) {
  const QueryPlan plan = PlanQuery(LocalMs("2020-02-03"), LocalMs("2020-02-28"), nullptr);
  EXPECT_EQ(plan.error, 0);
  EXPECT_TRUE(plan.need_fetch);
  EXPECT_FALSE(plan.read);
  EXPECT_EQ(plan.missing.begin, LocalMs("2020-02-03"));
  EXPECT_EQ(plan.missing.end, LocalMs("2020-02-28"));
  EXPECT_EQ(plan.missing2.begin, 0);
  EXPECT_EQ(plan.missing2.end, 0);
}

// ------------------------------------------------------------ widening

TEST(WidenedRangeRecord, GrowsAndKeepsStoredTexts) {
  // The new record runs from the earlier begin to the later end. A side that moves is written in
  // full form, and one that does not keeps its stored text: widening to 2020-03-09 15:00:00.500
  // leaves the begin as the short 2020-02-03. The last row lies wholly after the record and still
  // gives one range, which fits PlanQuery counting such a request as missing from the recorded
  // end.
  RecordedRange recorded;
  // Stored texts that are not in ToDateTime's form stay as they are when
  // their side does not move.
  ASSERT_TRUE(ParseRangeRecord("2020-02-03;2020-02-28 00:00:00.000", &recorded));
  struct Case {
    const char* a;
    const char* b;
    const char* record;
  } cases[] = {
      {"2020-02-10", "2020-02-20", "2020-02-03;2020-02-28 00:00:00.000"},
      {"2020-02-03", "2020-02-28", "2020-02-03;2020-02-28 00:00:00.000"},
      {"2020-01-06", "2020-02-20", "2020-01-06 00:00:00.000;2020-02-28 00:00:00.000"},
      {"2020-02-10", "2020-03-09 15:00:00.500", "2020-02-03;2020-03-09 15:00:00.500"},
      {"2020-01-06", "2020-03-09", "2020-01-06 00:00:00.000;2020-03-09 00:00:00.000"},
      {"2020-03-09", "2020-03-20", "2020-02-03;2020-03-20 00:00:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WidenedRangeRecord(LocalMs(c.a), LocalMs(c.b), &recorded), c.record) << c.a << " " << c.b;
  }
  EXPECT_EQ(WidenedRangeRecord(LocalMs("2020-01-02"), LocalMs("2020-03-31"), nullptr),
            "2020-01-02 00:00:00.000;2020-03-31 00:00:00.000");
}

// ------------------------------------------------------------ day walk

TEST(DayWalk, WeekdayMidnightsFromTheFirstDayToTheLast) {
  // Thursday 2 January 2020 (from the middle of the day) to Tuesday the 7th.
  const std::vector<std::string> expected = {"2020-01-02 00:00:00.000", "2020-01-03 00:00:00.000",
                                             "2020-01-06 00:00:00.000", "2020-01-07 00:00:00.000"};
  // The first day counts whole: a begin at 13:45 still gives that day's midnight, which lies
  // before the span. An end exactly on midnight includes its day.
  EXPECT_EQ(Days({LocalMs("2020-01-02 13:45:00.000"), LocalMs("2020-01-07 00:00:00.000")}), expected);
  // A span inside a weekend and a reversed span both give an empty walk.
  EXPECT_EQ(Days({LocalMs("2020-01-04"), LocalMs("2020-01-05 23:59:59.999")}), std::vector<std::string>{});
  EXPECT_EQ(Days({LocalMs("2020-01-07"), LocalMs("2020-01-06")}), std::vector<std::string>{});
}

TEST(DayWalk, CrossesMonthsYearsAndLeapDays) {
  const std::vector<std::string> days = Days({LocalMs("2019-12-30"), LocalMs("2020-03-02")});
  // front() and back() below need at least one day.
  ASSERT_FALSE(days.empty());
  EXPECT_EQ(days.front(), "2019-12-30 00:00:00.000");
  EXPECT_EQ(days.back(), "2020-03-02 00:00:00.000");
  EXPECT_EQ(days.size(), 46u);  // 64 days, 9 weekends
  EXPECT_NE(std::find(days.begin(), days.end(), "2020-02-28 00:00:00.000"), days.end());
  EXPECT_EQ(std::find(days.begin(), days.end(), "2020-02-29 00:00:00.000"), days.end());  // Saturday
  const std::vector<std::string> long_walk = Days({LocalMs("2010-01-01"), LocalMs("2019-12-31")});
  // 3652 days are 521 weeks and 5 days. The weeks give 2605 weekdays, and the remaining Friday to
  // Tuesday adds 3.
  EXPECT_EQ(long_walk.size(), 2608u);
}

// Steps of a fixed 24 hours would drift here. From midnight on 28 March, a day of 23 hours, they
// reach 01:00 on the 29th; from midnight on 31 October, a day of 25 hours, they reach 23:00 on the
// same day.
TEST(DayWalk, StaysOnMidnightsAcrossDaylightSaving) {
  ScopedZone zone("Europe/Berlin");
  // Clocks went forward on Sunday 28 March 2021 and back on 31 October.
  EXPECT_EQ(Days({LocalMs("2021-03-26"), LocalMs("2021-03-30")}),
            (std::vector<std::string>{"2021-03-26 00:00:00.000", "2021-03-29 00:00:00.000",
                                      "2021-03-30 00:00:00.000"}));
  EXPECT_EQ(Days({LocalMs("2021-10-29"), LocalMs("2021-11-01")}),
            (std::vector<std::string>{"2021-10-29 00:00:00.000", "2021-11-01 00:00:00.000"}));
}

// The day must be neither dropped nor moved to a neighbouring date because its midnight does not
// exist. The walk also has to be back on 00:00 the day after.
TEST(DayWalk, ADayWithoutMidnightGivesItsFirstInstant) {
  ScopedZone zone("Asia/Tehran");
  // On Monday 22 March 2021 the clocks went from 00:00 straight to 01:00.
  EXPECT_EQ(Days({LocalMs("2021-03-19"), LocalMs("2021-03-23")}),
            (std::vector<std::string>{"2021-03-19 00:00:00.000", "2021-03-22 01:00:00.000",
                                      "2021-03-23 00:00:00.000"}));
}

// What counts is the dates touched, not the time elapsed: 23:59:59 to 00:00:00 is one second but
// two days. The century rows are 100 * 365 plus 24 or 25 leap days. A reversed span gives 0, not a
// negative count.
TEST(CalendarDays, CountsLocalDatesBothEndsIncluded) {
  struct Case {
    const char* begin;
    const char* end;
    long long days;
  } cases[] = {
      {"2020-01-02 13:45:00", "2020-01-02 23:59:59", 1},
      {"2020-01-02 23:59:59", "2020-01-03 00:00:00", 2},
      {"2019-12-30", "2020-03-02", 64},
      {"2010-01-01", "2019-12-31", 3652},
      {"1900-01-01", "1999-12-31", 36524},  // 1900 is no leap year
      {"2000-01-01", "2099-12-31", 36525},  // 2000 is one
      {"1900-01-01", "9999-12-31", 2958464},
      {"2020-01-07", "2020-01-06", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalendarDays({LocalMs(c.begin), LocalMs(c.end)}), c.days) << c.begin << " " << c.end;
  }
  // Days of 23 and 25 hours count as one each.
  ScopedZone zone("Europe/Berlin");
  EXPECT_EQ(CalendarDays({LocalMs("2021-03-28 00:00:00"), LocalMs("2021-03-28 23:59:00")}), 1);
  // March adds 5 days, April to September 183 and October 31, which makes 219.
  EXPECT_EQ(CalendarDays({LocalMs("2021-03-27 12:00:00"), LocalMs("2021-10-31 23:59:00")}), 219);
}

// ------------------------------------------------------------ minute walk

TEST(MinuteWalk, TradingMinutesOverAWeekend) {
  // Friday 3 January 2020 14:58:30 to Monday 6 January 09:01:59.
  const std::vector<std::string> minutes =
      Minutes({LocalMs("2020-01-03 14:58:30.000"), LocalMs("2020-01-06 09:01:59.000")});
  // The terms are 14:58 and 14:59, the hour from 15:00, the three hours from 21:00, Monday's three
  // hours from 00:00, and 09:00 and 09:01. The begin at 14:58:30 is taken down to its full minute.
  // Friday's 23:59 is followed directly by Monday's 00:00, so the hours after midnight on Saturday
  // are left out.
  ASSERT_EQ(minutes.size(), 2u + 60u + 180u + 180u + 2u);
  EXPECT_EQ(minutes.front(), "2020-01-03 14:58:00.000");
  EXPECT_EQ(minutes[2], "2020-01-03 15:00:00.000");
  EXPECT_EQ(minutes[61], "2020-01-03 15:59:00.000");
  EXPECT_EQ(minutes[62], "2020-01-03 21:00:00.000");
  EXPECT_EQ(minutes[242], "2020-01-06 00:00:00.000");
  EXPECT_EQ(minutes[421], "2020-01-06 02:59:00.000");
  EXPECT_EQ(minutes[422], "2020-01-06 09:00:00.000");
  EXPECT_EQ(minutes.back(), "2020-01-06 09:01:00.000");
  for (const std::string& m : minutes) {
    // Characters 11 and 12 are the hour, and from 16 on come seconds and milliseconds, which must
    // be zero in a minute's text.
    const int hour = std::stoi(m.substr(11, 2));
    EXPECT_FALSE(SkippedHour(hour)) << m;
    EXPECT_EQ(m.substr(16), ":00.000") << m;
  }
}

TEST(MinuteWalk, AWalkStartingInASkippedHourBeginsAtTheNextOpenHour) {
  // 03:17 lies in the skipped hours 3 to 8: the first minute looked up is
  // 09:00, so bars of 09:00 to 09:16 are not lost.
  const std::vector<std::string> minutes =
      Minutes({LocalMs("2020-01-06 03:17:00.000"), LocalMs("2020-01-06 09:20:00.000")});
  // Both ends are included: 09:00 to 09:20 is 21 minutes. Stepping on by whole hours from 03:17
  // would have started at 09:17.
  ASSERT_EQ(minutes.size(), 21u);
  EXPECT_EQ(minutes.front(), "2020-01-06 09:00:00.000");
  EXPECT_EQ(minutes.back(), "2020-01-06 09:20:00.000");
  // From a Saturday afternoon the walk resumes at Monday's midnight.
  const std::vector<std::string> from_weekend =
      Minutes({LocalMs("2020-01-04 10:30:00.000"), LocalMs("2020-01-06 00:01:00.000")});
  EXPECT_EQ(from_weekend, (std::vector<std::string>{"2020-01-06 00:00:00.000", "2020-01-06 00:01:00.000"}));
  // Ends inside a skipped hour.
  const std::vector<std::string> to_skip =
      Minutes({LocalMs("2020-01-06 11:58:00.000"), LocalMs("2020-01-06 12:40:00.000")});
  EXPECT_EQ(to_skip, (std::vector<std::string>{"2020-01-06 11:58:00.000", "2020-01-06 11:59:00.000"}));
  // A reversed span gives no minutes, even when it is off by just one.
  EXPECT_TRUE(Minutes({LocalMs("2020-01-06 10:00"), LocalMs("2020-01-06 09:59")}).empty());
}

// The clock change falls in the weekend the walk passes over. Monday must still open at 00:00,
// where counting 24 hours from Sunday's midnight would open it at 01:00.
TEST(MinuteWalk, WholeClockMinutesAcrossDaylightSaving) {
  ScopedZone zone("Europe/Berlin");
  // Friday 26 March 2021 23:58 to Monday 29 March 00:01, over the Sunday on
  // which the clocks went forward.
  EXPECT_EQ(Minutes({LocalMs("2021-03-26 23:58:00.000"), LocalMs("2021-03-29 00:01:00.000")}),
            (std::vector<std::string>{"2021-03-26 23:58:00.000", "2021-03-26 23:59:00.000",
                                      "2021-03-29 00:00:00.000", "2021-03-29 00:01:00.000"}));
}

TEST(MinuteWalk, ARepeatedClockHourIsWalkedOnce) {
  // Tehran's clocks went back on a weekday: Tuesday 21 September 2021, from
  // 24:00 to 23:00, so 23:00 to 23:59 came twice.
  ScopedZone zone("Asia/Tehran");
  const std::vector<std::string> minutes =
      Minutes({LocalMs("2021-09-21 22:58:00.000"), LocalMs("2021-09-22 00:01:00.000")});
  // The span lasts 123 minutes of real time, since the hour from 23:00 passes twice, but it holds
  // just 64 different minute texts. Walking the hour again would hand out the same 60 texts a
  // second time.
  ASSERT_EQ(minutes.size(), 2u + 60u + 2u);
  EXPECT_EQ(minutes.front(), "2021-09-21 22:58:00.000");
  EXPECT_EQ(minutes[2], "2021-09-21 23:00:00.000");
  EXPECT_EQ(minutes[61], "2021-09-21 23:59:00.000");
  EXPECT_EQ(minutes.back(), "2021-09-22 00:01:00.000");
}

}  // namespace
