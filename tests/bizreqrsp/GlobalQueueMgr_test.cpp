/*
 * Tests the sending side of the links and the life of the machinery behind them. GlobalQueueMgr
 * holds a connector handle per kind of link and sends frames on it, while GQueueMgrWrap counts its
 * starts and releases and keeps the engines, pools and request client in process-wide state. A
 * test that starts the machinery must therefore release it as often, or later tests inherit it.
 * Real peers show which frames went out and when.
 */
#include "bizreqrsp/GlobalQueueMgr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "peers/frame_server.h"
#include "peers/pipe_peers.h"
#include "test_env.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

TEST(GlobalQueueMgr, ConnectorIsSetOnlyWhileNoneIs) {
  GlobalQueueMgr manager;
  manager.SetBasicConnector(4);
  // Ignored, because 4 is already set: a handle can be replaced only after ClearConnectors has put
  // it back to 0, the value for no link.
  manager.SetBasicConnector(9);
  manager.SetMarketConnector(5);
  EXPECT_EQ(manager.GetBasicConnector(), 4);
  EXPECT_EQ(manager.GetMarketConnector(), 5);
  EXPECT_EQ(manager.GetTradeConnector(), 0);
  manager.ClearConnectors();
  EXPECT_EQ(manager.GetBasicConnector(), 0);
  EXPECT_EQ(manager.GetMarketConnector(), 0);
}

TEST(GlobalQueueMgr, SendWithoutHandleDropsTheFrame) {
  vqtest::FrameServer server;
  GlobalQueueMgr manager;
  auto frame = std::make_shared<VQApi::Frame>(vqtest::RawFrame("x").size());
  // The frame is moved into the send, so the weak pointer expires only if the manager kept no
  // reference, such as a queued copy of the pointer for a later link.
  std::weak_ptr<VQApi::Frame> watch = frame;
  manager.send_basic_msg(std::move(frame));
  EXPECT_TRUE(watch.expired());
  // A link opened afterwards carries only what is sent on it then.
  const int handle = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), &VQApi::TcpCon);
  ASSERT_NE(handle, 0);
  manager.SetBasicConnector(handle);
  const std::string raw = vqtest::RawFrame("body");
  manager.send_basic_msg(std::make_shared<VQApi::Frame>(raw.begin(), raw.end()));
  ASSERT_TRUE(server.frames().WaitFor(1));
  // Exactly one frame: the "x" sent before the link existed is not delivered late.
  EXPECT_EQ(server.frames().Items(), std::vector<std::string>{raw});
  VQApi::close_connect(handle);
}

TEST(GQueueMgrWrap, StartCountsAndTheLastReleaseTearsDown) {
  GQueueMgrWrap::StartGQueueMgrWrap();
  GQueueMgrWrap::StartGQueueMgrWrap();
  ASSERT_NE(GQueueMgrWrap::GetUserApi(), nullptr);
  ASSERT_NE(GlobalQueueMgr::basic_engine, nullptr);
  ASSERT_NE(GlobalQueueMgr::market_engine, nullptr);
  ASSERT_NE(GlobalQueueMgr::trade_engine, nullptr);
  ASSERT_NE(GlobalQueueMgr::queue_req_pool, nullptr);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
  // Two starts need two releases: the first leaves the engines running for the remaining user, and
  // the second takes them down.
  EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
  EXPECT_EQ(GlobalQueueMgr::basic_engine, nullptr);
  EXPECT_EQ(GlobalQueueMgr::queue_rsp_pool, nullptr);
  // The request client stays allocated after the release.
  EXPECT_NE(GQueueMgrWrap::GetUserApi(), nullptr);
}

TEST(GQueueMgrWrap, ReleaseDoesNotWaitOutTheHeartbeatSleeps) {
  GQueueMgrWrap::StartGQueueMgrWrap();
  // Both heartbeat threads are asleep now (3 s and 7 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // About 200 ms into the sleeps, the longer one still has some 6.8 s to go, so a release that
  // waited it out would exceed the 3 s limit.
  const auto begin = std::chrono::steady_clock::now();
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

TEST(GQueueMgrWrap, BaseLinkThatCannotOpenIsReportedAndLeavesNoHandle) {
  GQueueMgrWrap::StartGQueueMgrWrap();
  testing::internal::CaptureStderr();
  EXPECT_EQ(GQueueMgrWrap::BaseCon("", VQApi::kConnReqPipe), 81098);
  const std::string err = testing::internal::GetCapturedStderr();
  // " base 数据连接中断", written in the terminal's UTF-8.
  EXPECT_NE(err.find(" base \xE6\x95\xB0\xE6\x8D\xAE\xE8\xBF\x9E\xE6\x8E\xA5\xE4\xB8\xAD\xE6\x96\xAD"),
            std::string::npos)
      << err;
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
  // With no base handle a login is refused with an error code.
  EXPECT_EQ(GQueueMgrWrap::GetUserApi()->ReqLogin(), 81087);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
}

// Sends on a request pipe go out several at a time, up to
// kPipeRequestsInFlight: the peer holds each request until that many have
// arrived, so the first ones all arrive before any is answered, and the one
// after them only once an answer has gone out.
TEST(GQueueMgrWrap, RequestPipeCarriesAFewRequestsAtOnce) {
  constexpr int kInFlight = VQApi::kPipeRequestsInFlight;
  std::mutex mtx;
  std::condition_variable arrived_cv;
  int arrived = 0;
  int answered = 0;
  std::vector<int> answered_before;  // per arrival: answers sent before it
  const std::string url = vqtest::UniqueIpcAddress("inflight");
  // Declared after the mutex, condition variable and counters that its handler captures by
  // reference, so it is destroyed before them.
  vqtest::PipeReplyPeer peer(url);
  ASSERT_EQ(peer.error(), 0);
  peer.SetHandler([&](const std::string& request) {
    std::unique_lock<std::mutex> lock(mtx);
    answered_before.push_back(answered);
    ++arrived;
    arrived_cv.notify_all();
    // Waiting gives up the mutex, which lets the other handler calls record their arrival. The
    // five second limit means that too few parallel sends show up as wrong counts below instead of
    // a test that hangs.
    arrived_cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= kInFlight; });
    ++answered;
    return vqtest::PeerAction::Reply(request);
  });
  GQueueMgrWrap::StartGQueueMgrWrap();
  ASSERT_EQ(GQueueMgrWrap::BaseCon(url.c_str(), VQApi::kConnReqPipe), 0);
  std::shared_ptr<GlobalQueueMgr> manager = GQueueMgrWrap::GetGlobalQueueMgr();
  // The bound is inclusive: one request more than may be in flight, so the last has to wait for an
  // answer.
  for (int i = 0; i <= kInFlight; ++i) {
    const std::string raw = vqtest::RawFrame("q" + std::to_string(i));
    manager->send_basic_msg(std::make_shared<VQApi::Frame>(raw.begin(), raw.end()));
  }
  {
    // The lock is held through the checks, as handler calls write the same vector and counters.
    std::unique_lock<std::mutex> lock(mtx);
    ASSERT_TRUE(arrived_cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived > kInFlight; }));
    for (int i = 0; i < kInFlight; ++i) EXPECT_EQ(answered_before[i], 0) << i;
    // With a limit of 4, for example, entries 0 to 3 must be 0 and entry 4 at least 1. More than
    // one answer may have gone out by then, hence no exact count.
    EXPECT_GE(answered_before[kInFlight], 1);
  }
  // Gives up the test's own share of the manager, so that it does not keep the object alive
  // through the stop and the release.
  manager.reset();
  GQueueMgrWrap::Stop(true);
  GQueueMgrWrap::ReleaseGQueueMgrWrap();
}

}  // namespace
