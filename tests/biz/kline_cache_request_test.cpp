// The K-line range request through the local cache, end to end: a data
// server of the test's own with a holiday table and daily bars on loopback
// TCP, and the real vqserver-term started as a child process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../dataserver/term_process.h"
#include "bizreqrsp/CalendarDay.h"
#include "cutil/util_time_clock.h"
#include "peers/holiday_table.h"
#include "pipeprotocol/PProtocolQry.h"
#include "server_request.h"

namespace {

using vqtest::Held;
using vqtest::LocalMs;
using Bars = Held<DataArray<Bar>>;
using Texts = std::vector<std::string>;

// Friday 2020-06-05 during the session: today's bar exists but is not final.
const char kToday[] = "2020-06-05 10:00:00";

BEC::KLineDesc Daily(int day) {
  BEC::KLineDesc desc;
  desc.date = day;
  desc.time = day;
  desc.barDate = day;
  desc.open = 10;
  desc.close = static_cast<float>(day % 10000);  // tells the days apart
  desc.high = 12;
  desc.low = 9;
  desc.volume = 1000;
  desc.amount = 11250;
  desc.preClose = 10;
  desc.position = 7;
  return desc;
}

Texts BarDays(DataArray<Bar>& bars) {
  Texts days;
  for (int i = 0; i < bars.count(); ++i) days.push_back(VQApi::DayText(VQApi::DayOfBarBegin(bars.at(i).bob)));
  return days;
}

std::vector<float> Closes(DataArray<Bar>& bars) {
  std::vector<float> closes;
  for (int i = 0; i < bars.count(); ++i) closes.push_back(bars.at(i).close);
  return closes;
}

class KLineCache : public vqtest::ServerRequest {
 protected:
  void SetUp() override {
    ServerRequest::SetUp();
    ASSERT_TRUE(term.WaitReady()) << term.Stderr();
    VQApi::pp_internal::Endpoints endpoints;
    endpoints.term = term_url;
    VQApi::pp_internal::SetEndpoints(endpoints);
    vqtest::HolidayTable::Mainland(0).Serve(script);
    ServeAllWeekdays(0);
    ConnectTcp();
  }

  // Every count request is answered with a bar for each weekday of 2020 up
  // to today, or with a failing result code; the road keeps what it asked.
  void ServeAllWeekdays(int code) {
    std::vector<BEC::KLineDesc> bars;
    for (int day = 20200102; day <= 20200605; day = VQApi::AddDays(day, 1)) {
      if (!VQApi::IsWeekend(day)) bars.push_back(Daily(day));
    }
    script.On(S_QUOTE, S_QUOTE_F_GETKLINE, [bars, code](envelope::Packet& request) {
      BEC::KLineRsp rsp;
      rsp.bars = bars;
      rsp.frequency = BEC::E_KLT_DAY;
      return vqtest::ReplyWith(request, rsp, code);
    });
  }

  Bars Cached(const std::string& symbol, const char* start, const char* end) {
    return Bars(api->ReqQuoteGetKlineSectionPP(strategy.get(), symbol, start, end, "1d", 1));
  }
  std::size_t RemoteRequests() const { return RequestsOf(S_QUOTE_F_GETKLINE).size(); }

  // The trading days of the range by the calendar.
  Texts TradingDays(const char* start, const char* end) {
    Held<DataArray<TradingDate>> days(api->ReqQuoteGetTradingDay(nullptr, "SHSE", start, end));
    EXPECT_NE(days, nullptr);
    const Texts texts = days ? vqtest::DateTexts(*days) : Texts{};
    EXPECT_FALSE(texts.empty()) << start << " " << end;
    return texts;
  }

  // What the local data server holds for the range, asked directly.
  std::unique_ptr<PProtocol::QueryRsp> Stored(const std::string& symbol, const char* start, const char* end) {
    VQApi::PProtocolDeal deal(VQApi::TermCaller{});
    return std::unique_ptr<PProtocol::QueryRsp>(
        deal.QueryTerm(symbol, LocalMs(start), LocalMs(end), BEC::E_KLT_DAY, 1));
  }

  const std::string term_url = vqtest::UniqueIpcAddress("term");
  vqtest::TermProcess term{{"--token", "t"}, term_url};
};

TEST_F(KLineCache, SecondCallIsAnsweredFromTheStoreAlone) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  Bars first = Cached("SHSE.600000", "2020-04-27", "2020-05-15");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->status(), 0);
  // 05-01 to 05-05 are holidays, the weekends are dropped too.
  EXPECT_EQ(BarDays(*first), TradingDays("2020-04-27", "2020-05-15"));
  EXPECT_EQ(RemoteRequests(), 1u);

  Bars second = Cached("SHSE.600000", "2020-04-27", "2020-05-15");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->status(), 0);
  EXPECT_EQ(RemoteRequests(), 1u);
  EXPECT_EQ(BarDays(*second), BarDays(*first));
  EXPECT_EQ(Closes(*second), Closes(*first));
  EXPECT_STREQ(second->at(0).symbol, "SHSE.600000");
  EXPECT_STREQ(second->at(0).frequency, "1d");
}

TEST_F(KLineCache, FullyStoredMinuteRangeServesItsBars) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  // Three 1-minute bars of Wednesday 2020-06-03, stored for 09:30 to 10:00.
  std::vector<PProtocol::Bar> minutes;
  for (int i = 1; i <= 3; ++i) {
    PProtocol::Bar bar;
    bar.symbol = "SHSE.600000";
    bar.bob = static_cast<double>(LocalMs("2020-06-03 09:30:00.000") / 1000 + 60 * i);
    bar.eob = bar.bob + 60;
    bar.close = static_cast<float>(10 + i);
    bar.frequency = "1m";
    minutes.push_back(bar);
  }
  VQApi::PProtocolDeal deal(VQApi::TermCaller{});
  std::unique_ptr<PProtocol::QueryRsp> inserted(
      deal.InsertTerm("SHSE.600000", minutes, LocalMs("2020-06-03 09:30:00.000"),
                      LocalMs("2020-06-03 10:00:00.000"), BEC::E_KLT_1MIN, 1));
  ASSERT_EQ(inserted->error, 0);

  Bars bars(api->ReqQuoteGetKlineSectionPP(strategy.get(), "SHSE.600000", "2020-06-03 09:30:00",
                                           "2020-06-03 10:00:00", "1m", 1));
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(Closes(*bars), (std::vector<float>{11, 12, 13}));
  // Served from the store: nothing was asked remotely.
  EXPECT_EQ(RemoteRequests(), 0u);
}

// Each case stores one range first, then asks for another: the answer holds
// each trading day of the request once, in order; afterwards the store
// covers the request, so asking again makes no remote request.
TEST_F(KLineCache, OverlappingRangesGiveEveryDayOnce) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  struct Case {
    const char* name;
    const char* start;
    const char* end;
  };
  const char* stored_start = "2020-05-11";
  const char* stored_end = "2020-05-22";
  const Case cases[] = {
      {"inside", "2020-05-12", "2020-05-20"},
      {"same", "2020-05-11", "2020-05-22"},
      {"beginning inside, ending after", "2020-05-18", "2020-05-29"},
      {"beginning on the stored end", "2020-05-22", "2020-05-27"},
      {"beginning before, ending inside", "2020-04-28", "2020-05-14"},
      {"ending on the stored start", "2020-05-06", "2020-05-11"},
      {"covering", "2020-05-06", "2020-05-29"},
      {"entirely before", "2020-04-20", "2020-04-24"},
      {"entirely after", "2020-05-27", "2020-06-03"},
      {"one day", "2020-05-15", "2020-05-15"},
      {"with times of day", "2020-05-12 15:30:00", "2020-05-26 09:00:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string symbol = "SHSE.6000" + std::to_string(10 + n++);
    Bars seeded = Cached(symbol, stored_start, stored_end);
    ASSERT_EQ(seeded->status(), 0);
    EXPECT_EQ(BarDays(*seeded), TradingDays(stored_start, stored_end));

    Bars bars = Cached(symbol, c.start, c.end);
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->status(), 0);
    EXPECT_EQ(BarDays(*bars), TradingDays(c.start, c.end));

    const std::size_t remote = RemoteRequests();
    Bars again = Cached(symbol, c.start, c.end);
    EXPECT_EQ(RemoteRequests(), remote);
    EXPECT_EQ(BarDays(*again), BarDays(*bars));
  }
}

TEST_F(KLineCache, TodaysBarIsReturnedButNeverStored) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  Bars bars = Cached("SHSE.600000", "2020-06-01", "2020-06-05");
  ASSERT_EQ(bars->status(), 0);
  EXPECT_EQ(BarDays(*bars), (Texts{"2020-06-01", "2020-06-02", "2020-06-03", "2020-06-04", "2020-06-05"}));

  std::unique_ptr<PProtocol::QueryRsp> stored = Stored("SHSE.600000", "2020-06-01", "2020-06-05");
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->need_fetch);
  EXPECT_LT(stored->missing_begin, LocalMs("2020-06-05"));
  ASSERT_EQ(stored->bars.size(), 4u);
  EXPECT_LT(stored->bars.back().bob * 1000, LocalMs("2020-06-05"));

  // The next day today's bar is final and gets stored.
  BaseUtilT::ScopedClockOverride next_day(LocalMs("2020-06-08 10:00:00"));
  Bars later = Cached("SHSE.600000", "2020-06-01", "2020-06-05");
  EXPECT_EQ(BarDays(*later), BarDays(*bars));
  EXPECT_FALSE(Stored("SHSE.600000", "2020-06-01", "2020-06-05")->need_fetch);
}

TEST_F(KLineCache, FailedRemoteFetchStoresNothingAndShowsInTheStatus) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  ServeAllWeekdays(1001);
  Bars bars = Cached("SHSE.600000", "2020-05-11", "2020-05-15");
  ASSERT_NE(bars, nullptr);
  EXPECT_NE(bars->status(), 0);
  std::unique_ptr<PProtocol::QueryRsp> stored = Stored("SHSE.600000", "2020-05-11", "2020-05-15");
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->need_fetch);
  EXPECT_EQ(stored->missing_begin, LocalMs("2020-05-11"));
  EXPECT_TRUE(stored->bars.empty());

  // Once the server answers again the range is fetched and stored.
  ServeAllWeekdays(0);
  Bars retried = Cached("SHSE.600000", "2020-05-11", "2020-05-15");
  EXPECT_EQ(retried->status(), 0);
  EXPECT_EQ(BarDays(*retried), TradingDays("2020-05-11", "2020-05-15"));
  EXPECT_FALSE(Stored("SHSE.600000", "2020-05-11", "2020-05-15")->need_fetch);
}

TEST_F(KLineCache, WithoutTheLocalServerTheWholeRangeComesRemotely) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  term.Kill();
  Bars bars = Cached("SHSE.600000", "2020-05-11", "2020-05-22");
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(BarDays(*bars), TradingDays("2020-05-11", "2020-05-22"));
  EXPECT_EQ(RemoteRequests(), 1u);
}

TEST_F(KLineCache, RefusedArguments) {
  BaseUtilT::ScopedClockOverride clock(LocalMs(kToday));
  // Dates, not texts: "2020-5-9" sorts after "2020-05-10" as text.
  Bars dates = Cached("SHSE.600000", "2020-5-9", "2020-05-10");
  ASSERT_NE(dates, nullptr);
  EXPECT_EQ(dates->status(), 0);
  EXPECT_EQ(Cached("SHSE.600000", "2020-05-10", "2020-05-09"), nullptr);
  EXPECT_EQ(Cached("", "2020-05-10", "2020-05-12"), nullptr);
  EXPECT_EQ(Cached("SHSE.600000", "May", "2020-05-12")->status(), 81085);
  EXPECT_EQ(
      Bars(api->ReqQuoteGetKlineSectionPP(strategy.get(), "SHSE.600000", "2020-05-10", "2020-05-12", "2d", 1))
          ->status(),
      81084);
}

}  // namespace
