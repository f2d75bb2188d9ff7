// The free functions of the native API: their fixed results without a
// request client and after the machinery's release, and the requests they
// make of a data server on a TCP link.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "biz/Strategy.h"
#include "cutil/util_time_clock.h"
#include "peers/holiday_table.h"
#include "server_request.h"

namespace {

using vqtest::Held;

// Every free function that returns a container, with fixed arguments, and
// whether it is one of the kit's stubs (null for any arguments).
struct Call {
  const char* name;
  std::function<void*()> call;  // the container, as returned
  std::function<int(void*)> status;
  std::function<void(void*)> release;
  bool stub;
};

template <class C>
Call Make(const char* name, std::function<C*()> call, bool stub = false) {
  return {name, [call]() -> void* { return call(); }, [](void* c) { return static_cast<C*>(c)->status(); },
          [](void* c) { static_cast<C*>(c)->release(); }, stub};
}

std::vector<Call> Calls() {
  return {
      Make<DataArray<Tick>>("current", [] { return current("SH.600000"); }),
      Make<DataArray<Bar>>("history_bars",
                           [] { return history_bars("SH.600000", "1d", "2020-01-02", "2020-01-10", 0); }),
      Make<DataArray<Bar>>("history_bars2",
                           [] { return history_bars2("SH.600000", "1d", "2020-01-02", "2020-01-10", 0); }),
      Make<DataArray<Bar>>("history_bars_n", [] { return history_bars_n("SH.600000", "1d", 10, 0, 0); }),
      Make<DataSet>(
          "get_fundamentals_data",
          [] { return get_fundamentals_data("SH.600000", "a", "b", "2020-01-02", "2020-01-10", 1, "c"); }),
      Make<DataSet>("get_constituents", [] { return get_constituents("SH.000016"); }),
      Make<DataSet>("get_plates", [] { return get_plates(1); }),
      Make<DataArray<Symbol>>("get_industry", [] { return get_industry("SH.880001"); }),
      Make<DataArray<Symbol>>("get_concept", [] { return get_concept("SH.880001"); }),
      Make<DataArray<TradingDate>>("get_trading_dates",
                                   [] { return get_trading_dates("SHSE", "2020-01-02", "2020-01-10"); }),
      Make<DataArray<Tick>>(
          "history_ticks", [] { return history_ticks("SH.600000", "a", "b", 1, "c", true, "d"); }, true),
      Make<DataArray<Tick>>(
          "history_ticks_n", [] { return history_ticks_n("SH.600000", 5, "a", 1, "b", false, "c"); }, true),
      Make<DataSet>(
          "get_fundamentals", [] { return get_fundamentals("a", "b", "c", "d", "e", "f", "g", 3); }, true),
      Make<DataSet>(
          "get_fundamentals_n", [] { return get_fundamentals_n("a", "b", "c", "d", 3, "e", "f"); }, true),
      Make<DataSet>(
          "get_instruments", [] { return get_instruments("a", "b", "c"); }, true),
      Make<DataSet>(
          "get_history_instruments", [] { return get_history_instruments("a", "b", "c", "d"); }, true),
      Make<DataSet>(
          "get_instrumentinfos", [] { return get_instrumentinfos("a", "b", "c", "d", "e"); }, true),
      Make<DataSet>(
          "get_dividend", [] { return get_dividend("a", "b", "c"); }, true),
      Make<DataSet>(
          "get_continuous_contracts", [] { return get_continuous_contracts("a", "b", "c"); }, true),
  };
}

TEST(FreeFunctions, WithoutARequestClientEveryFunctionGivesItsFixedResult) {
  ASSERT_EQ(VQApi::GQueueMgrWrap::GetUserApi(), nullptr);
  for (const Call& call : Calls()) EXPECT_EQ(call.call(), nullptr) << call.name;
  char day[16] = "untouched";
  EXPECT_EQ(get_previous_trading_date("SHSE", "2020-01-06", day), 0);
  EXPECT_EQ(get_next_trading_date("SHSE", "2020-01-06", day), 0);
  EXPECT_STREQ(day, "untouched");
  // Nothing to set: no effect, no failure.
  set_token("user", "secret");
  set_server_cache(0);
  set_pipe("ipc:///nowhere");
  set_serv_addr("ipc:///nowhere");
  EXPECT_STREQ(get_version(), "V1.1.5.1");
  EXPECT_EQ(VQApi::GQueueMgrWrap::GetUserApi(), nullptr);
}

TEST(FreeFunctions, AfterTheMachineryIsReleasedQueriesReport81098) {
  { Strategy strategy; }
  ASSERT_NE(VQApi::GQueueMgrWrap::GetUserApi(), nullptr);  // kept, but released
  ASSERT_EQ(VQApi::GQueueMgrWrap::bunique.load(), 0);
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.name);
    void* result = call.call();
    if (call.stub) {
      EXPECT_EQ(result, nullptr);
      continue;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(call.status(result), 81098);
    call.release(result);
  }
  char day[16] = "untouched";
  EXPECT_EQ(get_previous_trading_date("SHSE", "2020-01-06", day), 81098);
  EXPECT_STREQ(day, "");
  std::strcpy(day, "untouched");
  EXPECT_EQ(get_next_trading_date("SHSE", "2020-01-06", day), 81098);
  EXPECT_STREQ(day, "");
  set_serv_addr("ipc:///nowhere");  // ignored: the client no longer serves
  EXPECT_EQ(VQApi::GQueueMgrWrap::GetUserApi()->get_serv_addr(), "");
}

// A data server that answers every request with a failure code at once, so
// each function's request is seen without waiting for a time-out.
class FreeRequests : public vqtest::ServerRequest {
 protected:
  void SetUp() override {
    vqtest::ServerRequest::SetUp();
    script.Otherwise([](envelope::Packet& request) {
      envelope::Packet reply = vqtest::ReplyTo(request, 81092);
      return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
    });
    ConnectTcp();
  }

  // "servant/function" of the requests made by `call`, heartbeats left out.
  std::vector<std::string> RequestsMadeBy(const std::function<void()>& call) {
    const std::size_t before = script.Requests().size();
    call();
    std::vector<std::string> made;
    const std::vector<envelope::Packet> requests = script.Requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].getFuncName() != "heartbeat")
        made.push_back(requests[i].getServantName() + "/" + requests[i].getFuncName());
    }
    return made;
  }
};

template <class C>
void Release(C* container) {
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->status(), 81092);
  container->release();
}

TEST_F(FreeRequests, ListsAskWithTheirFixedNumbers) {
  Release(get_plates(1));
  Release(get_constituents("SH.000016"));
  Release(get_industry("SH.880001"));
  Release(get_concept("SH.880001"));
  std::vector<envelope::Packet> plates = RequestsOf("getPCQuoteSort");
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].get<QUOTE::VJQuoteSortReq>("req").plateType, 101);
  std::vector<envelope::Packet> index = RequestsOf("getPCQuoteIndexStockListSort");
  ASSERT_EQ(index.size(), 1u);
  // The fixed type 5 (index) goes into the standard code.
  EXPECT_EQ(index[0].get<QUOTE::VJQuoteIndexStockListReq>("req").code, "0105000016");
  // Industry and concept send the same request, with the fixed type 20.
  std::vector<envelope::Packet> members = RequestsOf("getPCQuotePlateStockListSort");
  ASSERT_EQ(members.size(), 2u);
  const QUOTE::VJQuotePlateStockListReq industry = members[0].get<QUOTE::VJQuotePlateStockListReq>("req");
  const QUOTE::VJQuotePlateStockListReq concept_ = members[1].get<QUOTE::VJQuotePlateStockListReq>("req");
  EXPECT_EQ(industry.code, "0120880001");
  envelope::Packet a = members[0];
  envelope::Packet b = members[1];
  a.setRequestId(0);
  b.setRequestId(0);
  EXPECT_EQ(vqtest::EncodeFrame(a), vqtest::EncodeFrame(b));
  EXPECT_EQ(concept_.code, industry.code);
}

TEST_F(FreeRequests, HistoryBarsFollowTheServerCacheFlag) {
  // Both roads keep trading days only: the calendar answers, and "today" is
  // fixed shortly after the range.
  vqtest::HolidayTable::Mainland(0).Serve(script);
  BaseUtilT::ScopedClockOverride today(vqtest::LocalMs("2020-01-20 10:00:00.000"));
  const auto bars = [](DataArray<Bar>* (*function)(const char*, const char*, const char*, const char*, int)) {
    return [function] { Release(function("SH.600000", "1d", "2020-01-02", "2020-01-10", 1)); };
  };
  // The K-line requests each call makes, the calendar's left out.
  const auto klines = [this](const std::function<void()>& call) {
    std::vector<std::string> made;
    for (const std::string& request : RequestsMadeBy(call)) {
      if (request != "quote/getHoliDay") made.push_back(request);
    }
    return made;
  };
  using Made = std::vector<std::string>;
  EXPECT_EQ(klines(bars(&history_bars)), (Made{"kline/getKLineByDate"}));
  std::vector<envelope::Packet> by_date = RequestsOf("getKLineByDate");
  ASSERT_EQ(by_date.size(), 1u);
  EXPECT_EQ(by_date[0].get<BEC::KLineDateReq>("req").code, "0101600000");

  // Any other flag asks for a count of trading days.
  set_server_cache(0);
  EXPECT_EQ(klines(bars(&history_bars)), (Made{"quote/getKLine"}));
  // history_bars2 always counts, history_bars_n always asks for a count.
  set_server_cache(1);
  EXPECT_EQ(klines(bars(&history_bars2)), (Made{"quote/getKLine"}));
  EXPECT_EQ(klines([] { Release(history_bars_n("SH.600000", "1d", 10, 0, 1)); }), (Made{"quote/getKLine"}));
}

TEST_F(FreeRequests, QuotesCalendarsAndFactorsReachTheirServants) {
  EXPECT_EQ(RequestsMadeBy([] { Release(current("SH.600000,SZ.000001")); }),
            (std::vector<std::string>{"quote/getQuote"}));
  EXPECT_EQ(RequestsMadeBy([] {
              DataSet* set = get_fundamentals_data("SH.600000", "a", "b", "2020-01-02", "2020-01-10", 1, "c");
              ASSERT_NE(set, nullptr);
              set->release();
            }).front(),
            "FinaFactorServer/getFinaFactorData");
  char day[16] = "";
  const std::vector<std::string> previous =
      RequestsMadeBy([&day] { EXPECT_NE(get_previous_trading_date("SHSE", "2020-01-06", day), 0); });
  ASSERT_FALSE(previous.empty());
  EXPECT_EQ(previous.front(), "quote/getHoliDay");
}

}  // namespace
