// The push client of the kit's pipes, against nng's own pull socket and
// against a raw pull peer of the test that reads only when told.
#include "pipeprotocol/pipe_pusher.h"

#include <gtest/gtest.h>
#include <nng/nng.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/frame_server.h"
#include "peers/pipe_peers.h"
#include "peers/raw_ipc_client.h"
#include "test_env.h"

namespace {

using vqtest::RawFrame;

constexpr std::uint16_t kPull0 = 0x51;

TEST(PipePusher, PushesOnlyWhileStarted) {
  PipePusher pusher;
  EXPECT_FALSE(pusher.pushMsg("never started"));
  EXPECT_EQ(pusher.startPushMode(vqtest::UniqueIpcAddress("nobody")), NNG_ECONNREFUSED);
  EXPECT_FALSE(pusher.pushMsg("failed start"));

  const std::string url = vqtest::UniqueIpcAddress("push");
  vqtest::PipePullPeer puller(url);
  ASSERT_EQ(puller.error(), 0);
  ASSERT_EQ(pusher.startPushMode(url), 0);
  EXPECT_TRUE(pusher.pushMsg(RawFrame("one")));
  EXPECT_TRUE(pusher.pushMsg(RawFrame("two")));
  ASSERT_TRUE(puller.messages().WaitFor(2));
  EXPECT_EQ(puller.messages().Items(), (std::vector<std::string>{RawFrame("one"), RawFrame("two")}));
  pusher.stop();
  EXPECT_FALSE(pusher.pushMsg("stopped"));
}

// Pushes from several threads take turns on the one connection: each is
// written whole, none is refused because another was being written.
TEST(PipePusher, PushesFromSeveralThreadsAreAllWritten) {
  const std::string url = vqtest::UniqueIpcAddress("push");
  vqtest::PipePullPeer puller(url);
  ASSERT_EQ(puller.error(), 0);
  PipePusher pusher;
  ASSERT_EQ(pusher.startPushMode(url), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::atomic<int> written{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        written += pusher.pushMsg(RawFrame(std::to_string(t) + ":" + std::to_string(i))) ? 1 : 0;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(written.load(), kThreads * kEach);
  ASSERT_TRUE(puller.messages().WaitFor(kThreads * kEach));
  std::vector<std::string> got = puller.messages().Items();
  std::vector<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) want.push_back(RawFrame(std::to_string(t) + ":" + std::to_string(i)));
  }
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A pusher started against a raw pull peer that took its connection and
// then reads nothing unless told.
class PusherToRawPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(puller.listening());
    bool accepted = false;
    std::thread accept([&] { accepted = puller.Accept(10000); });
    const int started = pusher.startPushMode(url);
    accept.join();
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(accepted);
  }

  const std::string url = vqtest::UniqueIpcAddress("push");
  vqtest::RawIpcListener puller{url, 81};  // pull0
  PipePusher pusher;
};

// A connection that has stopped taking data while it still looks alive
// (its reads see nothing): nng's own push socket took such a message,
// reported the send done, then failed to write it and dropped it. The push
// reports the loss.
TEST_F(PusherToRawPeer, AMessageTheConnectionDroppedIsReportedLost) {
  puller.StopReading();
  EXPECT_FALSE(pusher.pushMsg(RawFrame("lost")));
}

// A stop from another thread while a push waits in its write (far more than
// the connection buffers, to a peer that reads nothing) ends that push, and
// neither touches what the other frees.
TEST_F(PusherToRawPeer, AStopEndsAPushWaitingInItsWrite) {
  bool pushed = true;
  const std::string big(std::size_t{8} << 20, 'x');
  std::thread push([&] { pushed = pusher.pushMsg(big); });
  ASSERT_TRUE(puller.WaitForBytes(10000));  // the push is in its write
  pusher.stop();
  push.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(pusher.pushMsg(RawFrame("after the stop")));
}

// A push whose write failed may have left part of its message on the
// connection: the next push goes out on a new connection and arrives whole,
// instead of being written behind the broken one (where it would be
// reported written and never arrive).
TEST_F(PusherToRawPeer, AFailedWriteIsNeverFollowedOnItsConnection) {
  const std::string big(std::size_t{8} << 20, 'x');
  EXPECT_FALSE(pusher.pushMsg(big));  // the peer reads nothing: time-out
  EXPECT_GT(puller.Drain(200), 0u);   // now it takes what was written
  bool pushed = false;
  std::thread push([&] { pushed = pusher.pushMsg(RawFrame("next")); });
  const bool redialled = puller.Accept(kPipePushTimeoutMs + 1000);
  std::string message;
  const bool read = redialled && puller.ReadMessage(&message, 5000);
  push.join();
  EXPECT_TRUE(redialled) << "the next push did not dial anew";
  EXPECT_TRUE(pushed);
  EXPECT_TRUE(read);
  EXPECT_EQ(message, RawFrame("next"));
}

// The greeting names the peer's protocol; only a pull socket may take
// pushed messages. Anything else fails the start, and nothing is pushed.
TEST(PipePusherStart, APeerThatIsNotAPullSocketIsRefused) {
  struct Case {
    const char* name;
    std::uint16_t protocol;
  };
  for (const Case& c : {Case{"push0", 0x50}, Case{"rep0", 0x31}, Case{"req0", 0x30}, Case{"pair0", 0x10}}) {
    SCOPED_TRACE(c.name);
    const std::string url = vqtest::UniqueIpcAddress("push");
    vqtest::RawIpcListener peer(url, c.protocol);
    ASSERT_TRUE(peer.listening());
    std::thread accept([&] { peer.Accept(5000); });
    PipePusher pusher;
    const char* step = "";
    EXPECT_EQ(pusher.startPushMode(url, &step), NNG_EPROTO);
    accept.join();
    EXPECT_STREQ(step, "greeting");
    EXPECT_FALSE(pusher.pushMsg(RawFrame("refused")));
  }
}

// A stop racing pushes that end at that very moment (their connection's
// peer closes it under them) never touches a connection the push has
// freed: many short rounds, for the sanitizers to see.
TEST(PipePusherStop, AStopRacingAPushThatFailsTouchesNothingFreed) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string url = vqtest::UniqueIpcAddress("push");
    auto peer = std::make_unique<vqtest::RawIpcListener>(url, kPull0);
    ASSERT_TRUE(peer->listening());
    std::thread accept([&] { peer->Accept(5000); });
    PipePusher pusher;
    ASSERT_EQ(pusher.startPushMode(url), 0);
    accept.join();
    const std::string big(std::size_t{1} << 20, 'x');
    std::thread push([&] { pusher.pushMsg(big); });
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 20)));
    peer.reset();  // the connection goes under the push
    std::this_thread::sleep_for(std::chrono::microseconds(37 * (round % 13)));
    pusher.stop();
    push.join();
  }
}

}  // namespace
