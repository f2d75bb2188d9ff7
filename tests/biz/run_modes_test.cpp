// The run modes of a strategy: a live run over a real request pipe and pull
// pipe delivers pushed ticks to on_tick until stop (or the runtime's
// release) ends it; other modes return at once; a failing run leaves the
// machinery to the strategy's destructor.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/result_codes.h"
#include "link_fixture.h"
#include "peers/relay_peer.h"
#include "recording_strategy.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;
using Calls = std::vector<std::string>;

// A live strategy that subscribes two symbols in on_init.
class LiveStrategy : public RecordingStrategy {
 public:
  LiveStrategy() : RecordingStrategy("user", "token", "strategy-1", 1) {}
  void on_init() override {
    RecordingStrategy::on_init();
    subscribe("SH.600000,SZ.000001", "tick", false);
  }
};

// A relay on the request pipe that pushes a quote for every subscribed code.
class LiveRun : public ::testing::Test {
 protected:
  void SetUp() override {
    VQApi::SetLinkSettings(linktest::TestLinks());
    ASSERT_EQ(relay.error(), 0);
    relay.PushQuotesOnSubscribe(linktest::PipePrefix(), &linktest::QuoteOf);
  }
  void TearDown() override { VQApi::ResetLinkSettings(); }

  // Runs `strategy` on a thread of its own; the future holds run's result.
  std::future<int> RunInBackground(Strategy& strategy) {
    set_serv_addr(url.c_str());
    return std::async(std::launch::async, [&strategy] { return strategy.run(); });
  }

  const std::string url = vqtest::UniqueIpcAddress("relay");
  vqtest::RelayPeer relay{url};
};

TEST_F(LiveRun, PushedTicksReachOnTickUntilStopEndsTheRun) {
  LiveStrategy strategy;
  std::future<int> run = RunInBackground(strategy);
  ASSERT_TRUE(strategy.ticks.WaitFor(2));
  EXPECT_EQ(strategy.ticks.Items(), (Calls{"SH.600000/1", "SZ.000001/1"}));
  // The live loop still runs.
  EXPECT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  strategy.stop();
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected", "init", "base disconnected",
                                           "market disconnected"}));
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);

  // A later run links again and runs until the next stop.
  strategy.calls.Clear();
  run = RunInBackground(strategy);
  ASSERT_TRUE(strategy.ticks.WaitFor(4));
  strategy.stop();
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(strategy.calls.Items(), (Calls{"base connected", "market connected", "init", "base disconnected",
                                           "market disconnected"}));
  // A tick callback may still be finishing on the market engine: removing
  // the strategy waits for it before the strategy's records go.
  GQueueMgrWrap::GetUserApi()->RemoveStrategy(&strategy);
}

TEST_F(LiveRun, ReleasingTheRuntimeEndsTheRun) {
  LiveStrategy strategy;
  std::future<int> run = RunInBackground(strategy);
  ASSERT_TRUE(strategy.ticks.WaitFor(2));
  GQueueMgrWrap::GetUserApi()->RemoveStrategy(&strategy);
  EXPECT_EQ(run.get(), 0);
  // Released: the strategy takes nothing more.
  EXPECT_EQ(strategy.run(), 81091);
}

TEST(RunModes, OtherModesReturnWithoutALiveLoop) {
  struct Row {
    int mode;
    bool links_kept;
    int result;
    Calls calls;
  };
  // Mode 0 runs nothing; the backtest, without dates configured, calls
  // on_init, fails with -1 and stops the links.
  const Row rows[] = {{0, true, 0, {"base connected", "market connected"}},
                      {2, false, -1, {"base connected", "market connected", "init"}}};
  const std::string url = vqtest::UniqueIpcAddress("relay");
  vqtest::RelayPeer relay(url);
  ASSERT_EQ(relay.error(), 0);
  VQApi::LinkSettings links = linktest::TestLinks();
  VQApi::SetLinkSettings(links);
  for (const Row& row : rows) {
    SCOPED_TRACE("mode " + std::to_string(row.mode));
    RecordingStrategy strategy("user", "token", "strategy-1", row.mode);
    set_serv_addr(url.c_str());
    EXPECT_EQ(strategy.run(), row.result);
    EXPECT_EQ(strategy.calls.Items(), row.calls);
    EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load() != 0, row.links_kept);
    strategy.stop();
  }
  VQApi::ResetLinkSettings();
}

// A live strategy whose on_init throws.
class ThrowingStrategy : public RecordingStrategy {
 public:
  ThrowingStrategy() : RecordingStrategy("user", "token", "strategy-1", 1) {}
  void on_init() override { throw std::runtime_error("boom"); }
};

TEST(RunModes, FailingRunLeavesTheMachineryToTheDestructor) {
  const std::string url = vqtest::UniqueIpcAddress("relay");
  vqtest::RelayPeer relay(url);
  ASSERT_EQ(relay.error(), 0);
  VQApi::SetLinkSettings(linktest::TestLinks());
  Strategy other;
  {
    ThrowingStrategy failing;
    set_serv_addr(url.c_str());
    testing::internal::CaptureStderr();
    // The run ends at the error, logged, and is not reported as a success.
    EXPECT_EQ(failing.run(), VQApi::kErrStrategyServiceCall);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "run ended by an error: a callback threw: boom\n");
    EXPECT_EQ(GQueueMgrWrap::bunique.load(), 2);
  }
  // One release for the failed strategy: the other still has the machinery.
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
  EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
  EXPECT_NE(GQueueMgrWrap::GetUserApi()->GetImplement(&other), nullptr);
  VQApi::ResetLinkSettings();
}

TEST(RunModes, LiveRunWithoutARequestClientReturnsMinusOne) {
  VQApi::ImplementInterface runtime(nullptr);
  runtime.set_mode(1);
  EXPECT_EQ(runtime.RunLive(), -1);
  EXPECT_EQ(runtime.Run(), 0);
}

}  // namespace
