// The trading calendar end to end: holidays asked of a data server that
// holds a holiday table, the process-wide cache, trading days and the
// trading day before or after a date, and what a calendar that fails does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/holiday_table.h"
#include "server_request.h"

namespace {

// The years of a call are asked for together: they arrive in any order.
template <class T>
std::vector<T> Sorted(std::vector<T> items) {
  std::sort(items.begin(), items.end());
  return items;
}

using vqtest::DateTexts;
using vqtest::Held;
using Dates = vqtest::Held<DataArray<TradingDate>>;
using Texts = std::vector<std::string>;

// "SHSE" names no market enumeration and is sent as type 0, "SH" as type 1.
constexpr int kShseType = 0;
constexpr int kShType = 1;

class Calendar : public vqtest::ServerRequest {
 protected:
  void SetUp() override {
    ServerRequest::SetUp();
    holidays.Serve(script);
  }

  Dates Holidays(const char* market, int year) {
    return Dates(api->ReqQuoteGetHoliday(nullptr, market, year));
  }
  Dates Holidays(const char* market, const char* start, const char* end) {
    return Dates(api->ReqQuoteGetHoliday(nullptr, market, start, end));
  }
  Dates TradingDays(const char* market, const char* start, const char* end) {
    return Dates(api->ReqQuoteGetTradingDay(nullptr, market, start, end));
  }

  // A calendar answer with `status` and no dates.
  static void ExpectRefused(const Dates& dates, int status) {
    ASSERT_NE(dates, nullptr);
    EXPECT_EQ(dates->status(), status);
    EXPECT_EQ(dates->count(), 0);
  }

  vqtest::HolidayTable holidays = vqtest::HolidayTable::Mainland(kShseType);
};

TEST_F(Calendar, ThreadsMissingTheSameYearAtOnceAskOnce) {
  ConnectTcp();
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      Dates dates = Holidays("SHSE", 2019);
      if (dates != nullptr && dates->status() == 0 && dates->count() > 0) ++answered;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), 6);
  EXPECT_EQ(holidays.Asked().size(), 1u);
}

TEST_F(Calendar, YearFormAsksOnceAndThenAnswersFromTheCache) {
  holidays.Set(kShType, 2020, {20200101, 20200406});
  ConnectTcp();
  Dates first = Holidays("SHSE", 2020);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->status(), 0);
  ASSERT_EQ(first->count(), 19);
  EXPECT_STREQ(first->at(0).date, "2020-01-01");
  EXPECT_STREQ(first->at(18).date, "2020-10-08");

  Dates second = Holidays("SHSE", 2020);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->status(), 0);
  EXPECT_EQ(DateTexts(*second), DateTexts(*first));
  ASSERT_EQ(holidays.Asked().size(), 1u);

  // The request carried the market type and the year.
  std::vector<envelope::Packet> requests = RequestsOf(S_QUOTE_F_GETHOLIDAY);
  ASSERT_EQ(requests.size(), 1u);
  const auto req = requests[0].get<QUOTE::HoliDayReq>("req");
  EXPECT_EQ(static_cast<int>(req.market), kShseType);
  EXPECT_EQ(req.year, 2020);

  // Keys are exact market texts: each of these asks once more.
  Dates xshg = Holidays("XSHG", 2020);
  Dates sh = Holidays("SH", 2020);
  ASSERT_NE(sh, nullptr);
  EXPECT_EQ(DateTexts(*sh), (Texts{"2020-01-01", "2020-04-06"}));
  EXPECT_EQ(holidays.Asked(),
            (std::vector<std::pair<int, int>>{{kShseType, 2020}, {kShseType, 2020}, {kShType, 2020}}));
}

TEST_F(Calendar, RangeFormReturnsEveryHolidayOfEachYearTouched) {
  ConnectTcp();
  Dates dates = Holidays("SHSE", "2019-12-30", "2020-01-03");
  ASSERT_NE(dates, nullptr);
  ASSERT_EQ(dates->status(), 0);
  EXPECT_EQ(dates->count(), 17 + 19);
  EXPECT_STREQ(dates->at(0).date, "2019-01-01");
  EXPECT_STREQ(dates->at(dates->count() - 1).date, "2020-10-08");
  EXPECT_EQ(Sorted(holidays.Asked()),
            (std::vector<std::pair<int, int>>{{kShseType, 2019}, {kShseType, 2020}}));

  struct Case {
    const char* start;
    const char* end;
  };
  for (const Case& c :
       {Case{"2020-01-03", "2019-12-30"}, Case{"not a date", "2020-01-03"}, Case{"2020-01-01", ""}}) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    ExpectRefused(Holidays("SHSE", c.start, c.end), 81085);
  }
}

TEST_F(Calendar, TradingDaysSkipWeekendsAndHolidays) {
  ConnectTcp();
  struct Case {
    const char* start;
    const char* end;
    Texts days;
  };
  const Case cases[] = {
      {"2020-06-13", "2020-06-14", {}},  // Saturday to Sunday
      {"2020-06-08", "2020-06-12", {"2020-06-08", "2020-06-09", "2020-06-10", "2020-06-11", "2020-06-12"}},
      // A holiday on the start day, however the start is written.
      {"2020-10-01", "2020-10-12", {"2020-10-09", "2020-10-12"}},
      {"20201001", "2020-10-12", {"2020-10-09", "2020-10-12"}},
      {"2020-10-01 09:30:00", "2020/10/12", {"2020-10-09", "2020-10-12"}},
      // Unpadded dates are dates like any other.
      {"2020-1-15", "2020-01-20", {"2020-01-15", "2020-01-16", "2020-01-17", "2020-01-20"}},
      {"2020-1-23", "2020-2-3", {"2020-01-23", "2020-02-03"}},
      // Across a year's end, with the holidays of both years.
      {"2020-12-30", "2021-01-05", {"2020-12-30", "2020-12-31", "2021-01-04", "2021-01-05"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    Dates days = TradingDays("SHSE", c.start, c.end);
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days->status(), 0);
    EXPECT_EQ(DateTexts(*days), c.days);
  }
  // Each market and year was asked once.
  EXPECT_EQ(Sorted(holidays.Asked()),
            (std::vector<std::pair<int, int>>{{kShseType, 2020}, {kShseType, 2021}}));

  ExpectRefused(TradingDays("SHSE", "2020-06-12", "2020-06-08"), 81085);
  ExpectRefused(TradingDays("SHSE", "2020-06-08", "June"), 81085);
  EXPECT_EQ(TradingDays("MARS", "2020-06-08", "2020-06-12"), nullptr);
}

TEST_F(Calendar, PreviousAndNextTradingDay) {
  ConnectTcp();
  struct Case {
    const char* date;
    const char* previous;
    const char* next;
  };
  const Case cases[] = {
      {"2020-06-15", "2020-06-12", "2020-06-16"},  // Monday: the Friday before
      {"2020-06-12", "2020-06-11", "2020-06-15"},  // Friday: the Monday after
      {"2020-12-31", "2020-12-30", "2021-01-04"},  // into the next year's holidays
      {"2020-01-02", "2019-12-31", "2020-01-03"},        {"2020-09-30", "2020-09-29", "2020-10-09"},
      {"20201009 10:00:00", "2020-09-30", "2020-10-12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    char out[11] = "old";
    EXPECT_EQ(api->ReqQuoteGetPeviousTradingDay(nullptr, "SHSE", c.date, out), 0);
    EXPECT_STREQ(out, c.previous);
    EXPECT_EQ(api->ReqQuoteGetNextTradingDay(nullptr, "SHSE", c.date, out), 0);
    EXPECT_STREQ(out, c.next);
  }
  EXPECT_EQ(Sorted(holidays.Asked()),
            (std::vector<std::pair<int, int>>{{kShseType, 2019}, {kShseType, 2020}, {kShseType, 2021}}));

  // Refusals empty the output first.
  char out[11] = "old";
  EXPECT_EQ(api->ReqQuoteGetPeviousTradingDay(nullptr, "SHSE", "someday", out), 81085);
  EXPECT_STREQ(out, "");
  std::strcpy(out, "old");
  EXPECT_EQ(api->ReqQuoteGetNextTradingDay(nullptr, "MARS", "2020-06-12", out), 81084);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(api->ReqQuoteGetNextTradingDay(nullptr, "SHSE", "2020-06-12", nullptr), 81081);
}

TEST_F(Calendar, WithoutALinkNothingIsSent) {
  ExpectRefused(Holidays("SHSE", 2020), 81098);
  ExpectRefused(Holidays("SHSE", "2020-01-01", "2020-02-01"), 81098);
  ExpectRefused(TradingDays("SHSE", "2020-01-01", "2020-02-01"), 81098);
  char out[11] = "old";
  EXPECT_EQ(api->ReqQuoteGetPeviousTradingDay(nullptr, "SHSE", "2020-06-12", out), 81098);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(api->ReqQuoteGetNextTradingDay(nullptr, "SHSE", "2020-06-12", out), 81098);
  EXPECT_EQ(server.Accepted(), 0u);
}

// The relay answers the calendar with the routing status of a time-out for
// the years listed, as often as listed, and with the holiday table otherwise.
class FailingCalendar : public Calendar {
 protected:
  void TimeOut(std::vector<int> years) {
    {
      std::lock_guard<std::mutex> lock(mtx);
      pending = std::move(years);
    }
    relay->SetUpstream([this](const envelope::Packet& request) { return Answer(request); });
  }

  // The years asked, in arrival order.
  std::vector<int> Asked() {
    std::lock_guard<std::mutex> lock(mtx);
    return asked;
  }

 private:
  vqtest::RelayAnswer Answer(const envelope::Packet& request) {
    const auto req = envelope::Packet(request).get<QUOTE::HoliDayReq>("req");
    vqtest::RelayAnswer answer;
    std::lock_guard<std::mutex> lock(mtx);
    asked.push_back(req.year);
    const auto found = std::find(pending.begin(), pending.end(), req.year);
    if (found != pending.end()) {
      pending.erase(found);
      answer.code = 2;
      return answer;
    }
    answer.rsp = [req](envelope::Packet& reply) {
      QUOTE::HoliDayRsp rsp;
      if (req.year == 2020) rsp.dates = {20200101, 20200406};
      reply.put("rsp", rsp);
    };
    return answer;
  }

  std::mutex mtx;  // guards pending and asked; the relay's thread writes them
  std::vector<int> pending;
  std::vector<int> asked;
};

TEST_F(FailingCalendar, TimedOutYearFailsTheRangeWithItsCode) {
  ConnectRelay();
  TimeOut({2020, 2020});
  testing::internal::CaptureStderr();
  Dates days = TradingDays("SHSE", "2020-01-02", "2020-01-10");
  const std::string err = testing::internal::GetCapturedStderr();
  ExpectRefused(days, 81083);
  EXPECT_NE(err.find("[ holiday ] get time out retrying \n"), std::string::npos) << err;
  EXPECT_EQ(Asked(), (std::vector<int>{2020, 2020}));

  // Nothing was cached: the next call asks again and is answered.
  Dates again = TradingDays("SHSE", "2020-01-02", "2020-01-03");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->status(), 0);
  EXPECT_EQ(DateTexts(*again), (Texts{"2020-01-02", "2020-01-03"}));
}

TEST_F(FailingCalendar, OneRepeatIsSharedByTheYearsOfACall) {
  ConnectRelay();
  // 2019 times out once and is answered on its repeat; 2020's time-out then
  // finds the repeat spent.
  TimeOut({2019, 2020});
  testing::internal::CaptureStderr();
  Dates range = Holidays("SHSE", "2019-12-30", "2020-01-03");
  testing::internal::GetCapturedStderr();
  ExpectRefused(range, 81083);
  EXPECT_EQ(Sorted(Asked()), (std::vector<int>{2019, 2019, 2020}));
}

TEST_F(FailingCalendar, PreviousAndNextReportTheCalendarsCode) {
  ConnectRelay();
  TimeOut({2019, 2019, 2021, 2021});
  testing::internal::CaptureStderr();
  char out[11] = "old";
  EXPECT_EQ(api->ReqQuoteGetPeviousTradingDay(nullptr, "SHSE", "2020-06-15", out), 81083);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(api->ReqQuoteGetNextTradingDay(nullptr, "SHSE", "2020-06-15", out), 81083);
  EXPECT_STREQ(out, "");
  testing::internal::GetCapturedStderr();
}

TEST_F(FailingCalendar, ServerResultCodeOfAYearIsTheStatus) {
  ConnectRelay();
  relay->SetUpstream([](const envelope::Packet&) {
    vqtest::RelayAnswer answer;
    answer.result = 1019;
    return answer;
  });
  ExpectRefused(Holidays("SHSE", 2020), 1019);
  ExpectRefused(TradingDays("SHSE", "2020-01-02", "2020-01-10"), 1019);
}

TEST_F(Calendar, SilentServerTimesTheCalendarOut) {
  script.On(S_QUOTE, S_QUOTE_F_GETHOLIDAY, [](envelope::Packet&) { return vqtest::PeerAction::Silence(); });
  ConnectTcp();
  testing::internal::CaptureStderr();
  Dates days = TradingDays("SHSE", "2020-01-02", "2020-01-10");
  const std::string err = testing::internal::GetCapturedStderr();
  ExpectRefused(days, 81083);
  // Asked once and repeated once.
  EXPECT_EQ(RequestsOf(S_QUOTE_F_GETHOLIDAY).size(), 2u);
  EXPECT_NE(err.find("ReqQuoteGetHolidaytimeout !"), std::string::npos) << err;
}

TEST_F(Calendar, ThreadsShareTheCache) {
  ConnectTcp();
  constexpr int kThreads = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([this, &wrong, i] {
      for (int round = 0; round < 5; ++round) {
        Dates days = TradingDays("SHSE", i % 2 == 0 ? "2020-09-28" : "2019-12-31", "2020-10-09");
        if (days == nullptr || days->status() != 0 ||
            std::string(days->at(days->count() - 1).date) != "2020-10-09") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Both years are cached now; a later question sends nothing.
  const std::size_t asked = holidays.Asked().size();
  Dates days = TradingDays("SHSE", "2019-06-03", "2020-06-03");
  ASSERT_NE(days, nullptr);
  EXPECT_EQ(days->status(), 0);
  EXPECT_EQ(holidays.Asked().size(), asked);
}

}  // namespace
