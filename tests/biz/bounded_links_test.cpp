// What a peer can do to a request client over a real TCP link, and the
// bounds that hold against it: a link that drops under a waiting request
// ends the request at once; a pushed packet that carries a waiting
// request's id is not taken as its reply; a flood of frames that do not
// decode costs bounded memory and a bounded log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/result_codes.h"
#include "loghelper/LogHelp.h"
#include "server_request.h"
#include "test_env.h"

namespace {

using vqtest::Held;
using vqtest::PeerAction;
using vqtest::WriteStyle;

class BoundedLink : public vqtest::ServerRequest {
 protected:
  Held<DataArray<Tick> > Quote() {
    return Held<DataArray<Tick> >(api->ReqQuoteGetQuote(strategy.get(), {"SHSE.600000"}));
  }
};

TEST_F(BoundedLink, RequestOnALinkThatDropsEndsAtOnceWithTheLostLinkCode) {
  // The peer takes the request and hangs up without answering.
  script.On("quote", "getQuote", [](envelope::Packet&) {
    PeerAction hang_up;
    hang_up.close_after = true;
    return hang_up;
  });
  ConnectTcp();
  Held<DataArray<Tick> > ticks = Quote();
  ASSERT_NE(ticks, nullptr);
  // Not the time-out's 81083: the request learnt that its link went down.
  EXPECT_EQ(ticks->status(), VQApi::kErrNoTerminalService);
  EXPECT_EQ(ticks->count(), 0);
}

TEST_F(BoundedLink, PushCarryingTheRequestsIdIsNotTakenAsItsReply) {
  script.On("quote", "getQuote", [](envelope::Packet& request) {
    // First a real-time push that happens to carry the request's id, then,
    // a few pauses later, the reply itself.
    envelope::Packet push = vqtest::ReplyTo(request);
    push.setServantName(S_PUSHSERVER);
    push.setFuncName(S_PUSHSERVER_F_REALTIME);
    BEC::QuoteRsp pushed;
    pushed.quotes.resize(1);
    pushed.quotes[0].code = "0101600000";
    pushed.quotes[0].price = 1.0f;
    push.put("rsp", pushed);
    envelope::Packet reply = vqtest::ReplyTo(request);
    BEC::QuoteRsp answer;
    answer.quotes.resize(1);
    answer.quotes[0].code = "0101600000";
    answer.quotes[0].price = 12.5f;
    reply.put("rsp", answer);

    PeerAction action;
    action.frames = {vqtest::EncodeFrame(push), vqtest::EncodeFrame(reply)};
    action.style = WriteStyle::kSplit;
    const std::size_t push_size = action.frames[0].size();
    for (std::size_t i = 0; i < 10; ++i) action.cuts.push_back(push_size + i);
    return action;
  });
  ConnectTcp();
  Held<DataArray<Tick> > ticks = Quote();
  ASSERT_NE(ticks, nullptr);
  ASSERT_EQ(ticks->status(), 0);
  ASSERT_EQ(ticks->count(), 1);
  EXPECT_EQ(ticks->at(0).price, 12.5f);
}

// Holds the response worker until released, so received frames queue up.
class WorkerLatch {
 public:
  void Hold(VQApi::GlobalQueueMgr& manager) {
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    manager.PushRsp([this, &holding] {
      holding.set_value();
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return m_released; });
    });
    held.wait();
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }
  ~WorkerLatch() { Release(); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
};

long long FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

TEST_F(BoundedLink, FloodOfFramesThatDoNotDecodeCostsBoundedMemoryAndLog) {
  ConnectTcp();
  std::shared_ptr<VQApi::GlobalQueueMgr> manager = VQApi::GQueueMgrWrap::GetGlobalQueueMgr();
  ASSERT_NE(manager, nullptr);
  WorkerLatch latch;
  latch.Hold(*manager);

  // 2 MB of 4-byte frames (a length and no envelope).
  constexpr std::size_t kFlood = 500000;
  std::string flood;
  flood.reserve(kFlood * 4);
  for (std::size_t i = 0; i < kFlood; ++i) flood.append("\0\0\0\4", 4);
  const long long before = static_cast<long long>(vqtest::HeapInUse());
  server.WriteRaw(flood);
  flood.clear();
  flood.shrink_to_fit();
  ASSERT_TRUE(vqtest::Eventually([&] { return manager->QueuedFrames() + manager->DroppedFrames() >= kFlood; },
                                 std::chrono::seconds(60)));
  server.Sync();
  const long long grown = static_cast<long long>(vqtest::HeapInUse()) - before;

  EXPECT_LE(manager->QueuedFrames(), VQApi::kMaxQueuedFrames);
  EXPECT_GE(manager->DroppedFrames(), kFlood - VQApi::kMaxQueuedFrames);
  // Each queued frame costs a few hundred bytes of bookkeeping; the whole
  // flood queued would cost some hundred megabytes.
  EXPECT_LT(grown, 24LL * 1024 * 1024) << "heap grew by " << grown << " bytes";

  latch.Release();
  EXPECT_TRUE(vqtest::Eventually([&] { return manager->QueuedFrames() == 0; }, std::chrono::seconds(60)))
      << manager->QueuedFrames() << " frames still queued";
  manager.reset();
  // The last strategy's release writes every queued log line.
  api.reset();
  strategy.reset();
  const long long log_size = FileSize(get_log_file() + "running.log");
  EXPECT_GT(log_size, 0);
  // One line per frame would be tens of megabytes.
  EXPECT_LT(log_size, 64 * 1024) << "log of " << log_size << " bytes";
}

}  // namespace
