// The K-line range requests end to end against a data server that holds a
// holiday table: the by-date request and the two section roads, which count
// trading days back from a fixed "today".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "cutil/util_time_clock.h"
#include "peers/holiday_table.h"
#include "server_request.h"

namespace {

using vqtest::Held;
using vqtest::LocalMs;
using Bars = Held<DataArray<Bar>>;
using Texts = std::vector<std::string>;

// The server receives this symbol in its standard form, so the tests look for "0101600000" in the
// requests.
constexpr char kSymbol[] = "SHSE.600000";

// A daily bar of a yyyymmdd day.
BEC::KLineDesc Daily(int day) {
  BEC::KLineDesc desc;
  desc.date = day;
  desc.time = day;
  desc.barDate = day;
  desc.open = 10.5f;
  desc.close = 11.25f;
  desc.high = 12.0f;
  desc.low = 10.0f;
  desc.volume = 1000;
  // The amount is the volume times the close, 1000 * 11.25.
  desc.amount = 11250;
  desc.preClose = 10.25f;
  desc.position = 7;
  return desc;
}

std::vector<BEC::KLineDesc> DailyBars(const std::vector<int>& days) {
  std::vector<BEC::KLineDesc> bars;
  for (int day : days) bars.push_back(Daily(day));
  return bars;
}

// The date texts of the bars' begins.
Texts BarDays(DataArray<Bar>& bars) {
  Texts days;
  // Each bar's begin is turned back into a calendar day, so expectations can be written as plain
  // dates.
  for (int i = 0; i < bars.count(); ++i) days.push_back(VQApi::DayText(VQApi::DayOfBarBegin(bars.at(i).bob)));
  return days;
}

// The usual order in a test is to pin the clock, set the answers on the script, connect, and then
// compare two things: the bars handed back and the requests the server received. The second check
// matters because a refusal and an empty answer both come back as an array without bars.
class KLineRange : public vqtest::ServerRequest {
 protected:
  void SetUp() override {
    ServerRequest::SetUp();
    // Both roads need the holidays before they ask for bars, so the table is served for the whole
    // fixture. Without a calendar a request ends with the calendar's failure code, as the relay
    // test shows.
    vqtest::HolidayTable::Mainland(0).Serve(script);
  }

  // Answers by-date requests with these bars.
  void ServeByDate(const std::vector<int>& days) {
    const std::vector<BEC::KLineDesc> bars = DailyBars(days);
    // The bars are captured by value because the handler answers later, when this function's
    // vector is gone.
    script.On(S_KLINE, S_KLINE_F_GETKLINEBYDATE, [bars](envelope::Packet& request) {
      BEC::KLineDateRsp rsp;
      rsp.bars = bars;
      rsp.frequency = BEC::E_KLT_DAY;
      return vqtest::ReplyWith(request, rsp);
    });
  }
  // Answers count requests with these bars, or with a result code.
  void ServeLastN(const std::vector<int>& days, int code = 0) {
    const std::vector<BEC::KLineDesc> bars = DailyBars(days);
    // Whatever count and offset a request names, it gets the same bars, so a test can see which of
    // them the kit drops itself. With a nonzero code the bars still travel in the reply.
    script.On(S_QUOTE, S_QUOTE_F_GETKLINE, [bars, code](envelope::Packet& request) {
      BEC::KLineRsp rsp;
      rsp.bars = bars;
      rsp.frequency = BEC::E_KLT_DAY;
      return vqtest::ReplyWith(request, rsp, code);
    });
  }

  Bars ByDate(const char* start, const char* end, const char* frequency = "1d",
              const char* symbol = kSymbol) {
    return Bars(api->ReqKLineGetKlineByDate(nullptr, symbol, start, end, frequency, 1));
  }
  Bars Section(const char* start, const char* end, const char* frequency = "1d",
               const char* symbol = kSymbol) {
    return Bars(api->ReqQuoteGetKlineSection(nullptr, symbol, start, end, frequency, 1));
  }

  // The count requests sent so far.
  std::vector<BEC::KLineReq> CountRequests() {
    // The list covers the whole test so far, not the last call, so a test that sends several
    // requests has to look at the last entry or keep its own tally.
    std::vector<BEC::KLineReq> found;
    for (envelope::Packet& request : RequestsOf(S_QUOTE_F_GETKLINE))
      found.push_back(request.get<BEC::KLineReq>("req"));
    return found;
  }
};

// Friday 2020-06-05 during the session.
const char kFridayMorning[] = "2020-06-05 10:00:00";

TEST_F(KLineRange, ByDateDropsWeekendHolidayAndFutureBars) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  // 05-01 is a holiday, 05-02 a Saturday, 06-08 lies after today.
  ServeByDate({20200430, 20200501, 20200502, 20200506, 20200605, 20200608});
  ConnectTcp();
  Bars bars = ByDate("2020-04-30", "2020-06-10");
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->status(), 0);
  // Three of the six served bars remain. Today's own bar is kept, and 05-06 shows that the first
  // trading day after the holiday is not lost with it.
  EXPECT_EQ(BarDays(*bars), (Texts{"2020-04-30", "2020-05-06", "2020-06-05"}));
  const Bar& bar = bars->at(0);
  EXPECT_STREQ(bar.symbol, kSymbol);
  EXPECT_STREQ(bar.frequency, "1d");
  EXPECT_FLOAT_EQ(bar.close, 11.25f);
  EXPECT_DOUBLE_EQ(bar.amount, 11250.0);
  EXPECT_EQ(bar.position, 7);

  std::vector<envelope::Packet> requests = RequestsOf(S_KLINE_F_GETKLINEBYDATE);
  ASSERT_EQ(requests.size(), 1u);
  const auto req = requests[0].get<BEC::KLineDateReq>("req");
  EXPECT_EQ(req.code, "0101600000");
  EXPECT_EQ(req.beginDate, "20200430");
  // The end goes out as given, although 06-10 lies after today; the future bar is taken out on
  // this side, after the reply.
  EXPECT_EQ(req.endDate, "20200610");
  EXPECT_EQ(req.frequency, BEC::E_KLT_DAY);
  EXPECT_TRUE(req.bool5);
}

TEST_F(KLineRange, ByDateRefusals) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  ServeByDate({20200601});
  ConnectTcp();
  struct Case {
    const char* start;
    const char* frequency;
    const char* symbol;
    int status;
  };
  // The codes tell the reasons apart: 81084 for the frequency, 81085 for the date and 81081 for
  // the symbol. Each row departs from a good request in one field. A start after today is refused,
  // while the end of 2020-06-10, also after today, is accepted.
  const Case cases[] = {
      {"2020-06-01", "5m", kSymbol, 81084}, {"2020-06-01", "1m", kSymbol, 81084},
      {"2020-06-01", "2d", kSymbol, 81084}, {"2020-06-08", "1d", kSymbol, 81085},  // after today
      {"June", "1d", kSymbol, 81085},       {"2020-06-01", "1d", "MARS.600000", 81081},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.frequency + " " + c.symbol);
    Bars bars = ByDate(c.start, "2020-06-10", c.frequency, c.symbol);
    // A refusal still hands back an array, empty and carrying the status, so callers can read the
    // status without a null check first.
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->status(), c.status);
    EXPECT_EQ(bars->count(), 0);
  }
  EXPECT_TRUE(RequestsOf(S_KLINE_F_GETKLINEBYDATE).empty());

  // A month is no minute.
  Bars months = ByDate("2020-06-01", "2020-06-10", "1M");
  ASSERT_NE(months, nullptr);
  EXPECT_EQ(months->status(), 0);
  EXPECT_EQ(RequestsOf(S_KLINE_F_GETKLINEBYDATE).size(), 1u);
}

TEST_F(KLineRange, SectionCountsTradingDaysBackFromToday) {
  // The trading days from the start are 06-01 to 06-05; 06-05 is today.
  ServeLastN({20200529, 20200601, 20200602, 20200603, 20200604, 20200605});
  ConnectTcp();
  struct Case {
    const char* clock;
    const char* end;
    int count;
    int offset;
  };
  // The count is the number of trading days from start to end. At 10:00 with end 06-03, the days
  // 06-01, 06-02 and 06-03 give 3, and 06-04 and 06-05 after the end give the offset 2. With start
  // and end both 06-01 the count is 1, and four later days give 4. The two rows at 09:00:01 are
  // one millisecond apart: the limit itself still belongs to the earlier side.
  const Case cases[] = {
      {"2020-06-05 10:00:00", "2020-06-03", 3, 2},
      {"2020-06-05 10:00:00", "2020-06-06", 5, -1},
      {"2020-06-05 08:00:00", "2020-06-03", 3, 3},
      {"2020-06-05 08:00:00", "2020-06-06", 5, 0},
      // Today's bar counts only after 09:00:01.500.
      {"2020-06-05 09:00:01.500", "2020-06-05", 5, 1},
      {"2020-06-05 09:00:01.501", "2020-06-05", 5, 0},
      // Start and end on the same past trading day.
      {"2020-06-05 10:00:00", "2020-06-01", 1, 4},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + " end " + c.end);
    // The clock is set anew for each row and given back when the iteration ends, because the
    // offset depends on the time of day as well as on the date.
    BaseUtilT::ScopedClockOverride clock(LocalMs(c.clock));
    Bars bars = Section("2020-06-01", c.end);
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->status(), 0);
    // The bar before the start is dropped.
    EXPECT_EQ(BarDays(*bars), (Texts{"2020-06-01", "2020-06-02", "2020-06-03", "2020-06-04", "2020-06-05"}));
    const std::vector<BEC::KLineReq> requests = CountRequests();
    // One more request per row is expected. The assert also leaves the test before back() could be
    // read from an empty list.
    ASSERT_EQ(requests.size(), ++sent);
    EXPECT_EQ(requests.back().count, c.count);
    EXPECT_EQ(requests.back().offset, c.offset);
    EXPECT_EQ(requests.back().code, "0101600000");
    EXPECT_EQ(requests.back().frequency, BEC::E_KLT_DAY);
  }
}

TEST_F(KLineRange, SectionOnASaturdayOfThatSaturdayAsksForNothing) {
  BaseUtilT::ScopedClockOverride clock(LocalMs("2020-06-06 10:00:00"));
  ServeLastN({});
  ConnectTcp();
  Bars bars = Section("2020-06-06", "2020-06-06");
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(bars->count(), 0);
  const std::vector<BEC::KLineReq> requests = CountRequests();
  // No trading day lies in the range, yet one request goes out, with a count of zero. Returning
  // early for an empty range would break this check.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].count, 0);
  EXPECT_EQ(requests[0].offset, 0);
}

TEST_F(KLineRange, SectionRefusesWhatItCannotCount) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  ServeLastN({20200601});
  ConnectTcp();
  struct Case {
    const char* start;
    const char* end;
    const char* frequency;
    const char* symbol;
    int status;
  };
  // This road refuses the week too, and gives 81090 for the unknown market where the by-date road
  // gives 81081. In the last row the end sorts after the start as text, because "2020-6" is
  // greater than "2020-0", but as a day it is two days earlier.
  const Case cases[] = {
      {"2020-06-01", "2020-06-03", "5m", kSymbol, 81084},  // counted in days, not minutes
      {"2020-06-01", "2020-06-03", "1w", kSymbol, 81084},
      {"2020-06-01", "2020-06-03", "2d", kSymbol, 81084},
      {"2020-06-01", "2020-06-03", "1d", "MARS.600000", 81090},
      {"2020-06-03", "2020-06-01", "1d", kSymbol, 81085},
      {"2020-06-01", "someday", "1d", kSymbol, 81085},
      {"2020-06-08", "2020-06-09", "1d", kSymbol, 81085},  // after today, from the calendar
      {"2020-06-03", "2020-6-1", "1d", kSymbol, 81085},    // dates, not texts, are compared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end + " " + c.frequency + " " + c.symbol);
    Bars bars = Section(c.start, c.end, c.frequency, c.symbol);
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->status(), c.status);
    EXPECT_EQ(bars->count(), 0);
  }
  EXPECT_TRUE(CountRequests().empty());

  // Unpadded dates that would sort wrongly as texts.
  Bars unpadded = Section("2020-6-1", "2020-06-03");
  ASSERT_NE(unpadded, nullptr);
  EXPECT_EQ(unpadded->status(), 0);
  EXPECT_EQ(BarDays(*unpadded), (Texts{"2020-06-01"}));
}

TEST_F(KLineRange, SectionPassesOnTheCountRequestsStatusAndKeepsItsBars) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  // More than 1000 trading days: the first page of 1000 is answered, the
  // rest fails with the server's code.
  const std::vector<BEC::KLineDesc> page = DailyBars({20200603, 20200604, 20200605});
  script.On(S_QUOTE, S_QUOTE_F_GETKLINE, [page](envelope::Packet& request) {
    BEC::KLineRsp rsp;
    rsp.frequency = BEC::E_KLT_DAY;
    // The count tells the pages apart: a full page asks for 1000, the remainder for another
    // number.
    if (request.get<BEC::KLineReq>("req").count != 1000) return vqtest::ReplyWith(request, rsp, 1019);
    rsp.bars = page;
    return vqtest::ReplyWith(request, rsp);
  });
  ConnectTcp();
  Bars bars = Section("2016-01-04", "2020-06-05");
  ASSERT_NE(bars, nullptr);
  // A failure on a later page sets the status but keeps the bars of the page before it, so a
  // caller has to check the status even when bars are present.
  EXPECT_EQ(bars->status(), 1019);
  EXPECT_EQ(BarDays(*bars), (Texts{"2020-06-03", "2020-06-04", "2020-06-05"}));
  const std::vector<BEC::KLineReq> requests = CountRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].count, 1000);
  EXPECT_EQ(requests[0].offset, 0);
  // Paging runs from the newest days to the older ones: the first page starts at offset 0 because
  // the end is today, and the second skips the 1000 days already asked for.
  EXPECT_EQ(requests[1].offset, 1000);
}

TEST_F(KLineRange, SecondSectionRoadSendsOneRequest) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  ServeLastN({20200529, 20200601, 20200602, 20200603});
  ConnectTcp();
  // This range is also longer than 1000 trading days, but this road puts the whole count into one
  // request instead of splitting it into pages.
  Bars bars(api->ReqQuoteGetKlineSection2(nullptr, kSymbol, "2016-01-04", "2020-06-03", "1d", 0));
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(BarDays(*bars), (Texts{"2020-05-29", "2020-06-01", "2020-06-02", "2020-06-03"}));
  const std::vector<BEC::KLineReq> requests = CountRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_GT(requests[0].count, 1000);
  EXPECT_EQ(requests[0].offset, 2);

  // Setting the handler again replaces the earlier answer, so from here on count requests fail
  // with 1019.
  ServeLastN({20200603}, 1019);
  Bars failed(api->ReqQuoteGetKlineSection2(nullptr, kSymbol, "2020-06-01", "2020-06-03", "1d", 0));
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->status(), 1019);
  Bars minutes(api->ReqQuoteGetKlineSection2(nullptr, kSymbol, "2020-06-01", "2020-06-03", "1m", 0));
  ASSERT_NE(minutes, nullptr);
  EXPECT_EQ(minutes->status(), 81084);
}

TEST_F(KLineRange, CalendarTimeOutFailsBothRoadsWithItsCode) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kFridayMorning));
  ConnectRelay();
  // The handler does not look at the request, so the calendar request, which has to come first,
  // already gets the time-out.
  relay->SetUpstream([](const envelope::Packet&) {
    vqtest::RelayAnswer answer;
    answer.code = 2;  // the far side timed out
    return answer;
  });
  // The output is captured only to keep it out of the test log; nothing in it is checked.
  testing::internal::CaptureStderr();
  Bars by_date = ByDate("2020-06-01", "2020-06-05");
  Bars section = Section("2020-06-01", "2020-06-05");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(by_date, nullptr);
  EXPECT_EQ(by_date->status(), 81083);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->status(), 81083);
  // No bars were asked for: only the holidays (and heartbeats) were sent.
  for (const std::string& frame : relay->requests().Items()) {
    envelope::Packet request;
    ASSERT_TRUE(vqtest::DecodeFrame(frame, request));
    EXPECT_NE(request.getFuncName(), S_QUOTE_F_GETKLINE);
    EXPECT_NE(request.getFuncName(), S_KLINE_F_GETKLINEBYDATE);
  }
}

TEST_F(KLineRange, WithoutALinkNothingIsSent) {
  Bars by_date = ByDate("2020-06-01", "2020-06-05");
  ASSERT_NE(by_date, nullptr);
  // No connect call was made, so the request ends with 81098 at once. The server's accept count
  // confirms that no connection was opened on the way.
  EXPECT_EQ(by_date->status(), 81098);
  Bars section = Section("2020-06-01", "2020-06-05");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->status(), 81098);
  EXPECT_EQ(server.Accepted(), 0u);
}

}  // namespace
