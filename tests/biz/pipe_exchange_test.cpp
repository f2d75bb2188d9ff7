// Where an exchange on a request pipe runs: its send goes straight to the
// pipe pool, so it does not wait for the request pool, where a TCP link's
// sends stay in queue order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "peers/daily_bar_peer.h"
#include "peers/holiday_table.h"
#include "server_request.h"

namespace {

using vqtest::Held;
using Bars = Held<DataArray<Bar>>;

constexpr char kSymbol[] = "SHSE.600000";
// The pool stays blocked for this whole wait, so an exchange that needed the pool would use it up.
constexpr auto kInTime = std::chrono::seconds(3);

class PipeExchange : public vqtest::ServerRequest {
 protected:
  void SetUp() override {
    ServerRequest::SetUp();
    manager = VQApi::GQueueMgrWrap::GetGlobalQueueMgr();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // Release comes first so that a test which ended early does not leave the worker blocked while
    // the base class tears down.
    Release();
    manager.reset();
    ServerRequest::TearDown();
  }

  // Keeps the request pool's one worker busy until Release.
  void OccupyRequestPool() {
    // A shared_future can be copied along with the lambda, which a plain future cannot. get_future
    // works once per promise, so a test can occupy the pool one time.
    std::shared_future<void> released = m_release.get_future().share();
    manager->PushReq([released] { released.wait(); });
    m_occupied = true;
  }
  void Release() {
    // A second set_value would throw; the flag lets TearDown call Release again after a test has
    // done so.
    if (m_occupied) m_release.set_value();
    m_occupied = false;
  }

  // The by-date request of two June days, on a thread of its own.
  std::future<Bars> AskByDate() {
    return std::async(std::launch::async, [this] {
      return Bars(api->ReqKLineGetKlineByDate(nullptr, kSymbol, "2020-06-01", "2020-06-02", "1d", 1));
    });
  }

  std::shared_ptr<VQApi::GlobalQueueMgr> manager;
  // As a member the override lasts for the whole test, and it puts both requested June days in the
  // past.
  BaseUtilT::ScopedClockOverride today{vqtest::LocalMs("2020-06-05 10:00:00.000")};

 private:
  std::promise<void> m_release;
  bool m_occupied = false;
};

TEST_F(PipeExchange, ARequestPipesExchangeIsAnsweredWhileTheRequestPoolIsBusy) {
  const std::string url = vqtest::UniqueIpcAddress("bars");
  vqtest::DailyBarPeer peer(url);
  ASSERT_EQ(peer.error(), 0);
  peer.SetBars(CustomerCodeToStandardCodeBySecurity(kSymbol),
               {vqtest::DailyBar(20200601, 10.5f), vqtest::DailyBar(20200602, 11.25f)});
  ASSERT_EQ(VQApi::GQueueMgrWrap::BaseCon(url.c_str(), VQApi::kConnReqPipe), 0);

  OccupyRequestPool();
  std::future<Bars> answer = AskByDate();
  // The outcome is stored, not asserted, because Release must run first: a future from std::async
  // waits for its thread when it is destroyed, so an early return here would hang on the blocked
  // pool.
  const bool in_time = answer.wait_for(kInTime) == std::future_status::ready;
  Release();
  ASSERT_TRUE(in_time) << "the exchange waited for the request pool";
  const Bars bars = answer.get();
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  ASSERT_EQ(bars->count(), 2);
  EXPECT_FLOAT_EQ(bars->at(0).close, 10.5f);
  EXPECT_FLOAT_EQ(bars->at(1).close, 11.25f);
}

TEST_F(PipeExchange, ATcpLinksRequestStillWaitsForTheRequestPool) {
  vqtest::HolidayTable::Mainland(0).Serve(script);
  script.On(S_KLINE, S_KLINE_F_GETKLINEBYDATE, [](envelope::Packet& request) {
    BEC::KLineDateRsp rsp;
    rsp.bars = {vqtest::DailyBar(20200601, 10.5f)};
    rsp.frequency = BEC::E_KLT_DAY;
    return vqtest::ReplyWith(request, rsp);
  });
  ConnectTcp();

  OccupyRequestPool();
  std::future<Bars> answer = AskByDate();
  // This is an EXPECT for the same reason, so that Release is reached even when the check fails.
  // The answer arriving after Release shows that the pool was what held the request up.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "a TCP link's send left the request pool's order";
  Release();
  ASSERT_EQ(answer.wait_for(kInTime), std::future_status::ready);
  const Bars bars = answer.get();
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(bars->count(), 1);
}

}  // namespace
