#include "pipeprotocol/pipeHelper.h"

#include <gtest/gtest.h>
#include <nng/protocol/reqrep0/req.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peers/collector.h"
#include "peers/frame_server.h"
#include "peers/pipe_peers.h"
#include "test_env.h"

namespace {

using vqtest::PeerAction;
using vqtest::RawFrame;

// A pusher that keeps sending until told to be quiet: the kit's own pusher,
// as the quote relay pushes to a client's pull node. Once the node is gone
// its pushes fail at once (the dial is refused); it pauses between them.
//
// Quiet() before stopping the node: nothing new starts.
class BusyPeer {
 public:
  explicit BusyPeer(const std::string& url) : m_thread([this, url] { Loop(url); }) {}
  ~BusyPeer() {
    Quiet();
    m_thread.join();
  }
  void Quiet() { m_run = false; }

 private:
  void Loop(const std::string& url) {
    PipePusher pusher;
    if (pusher.startPushMode(url) != 0) {
      return;
    }
    const std::string frame = RawFrame("tick");
    while (m_run) {
      if (!pusher.pushMsg(frame)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  std::atomic<bool> m_run{true};
  std::thread m_thread;
};

// --- request mode -----------------------------------------------------------

class RequestNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(peer.error(), 0);
    node.bindResponseProcessor([this](std::string_view reply) { processed.Add(std::string(reply)); });
    ASSERT_EQ(node.startReqMode(url), 0);
  }

  std::string url = vqtest::UniqueIpcAddress("req");
  vqtest::PipeReplyPeer peer{url};
  PipeNode node;
  vqtest::Collector processed;
};

TEST_F(RequestNodeTest, ReplyReachesTheCallerAndTheProcessor) {
  peer.SetHandler([](const std::string& request) { return PeerAction::Reply(RawFrame("re:" + request)); });
  const std::string request = RawFrame(std::string("\x00\x01\xFFpayload", 10));
  std::string reply;
  ASSERT_EQ(node.requestMaster(request, reply), 0);
  EXPECT_EQ(reply, RawFrame("re:" + request));
  EXPECT_EQ(processed.Items(), std::vector<std::string>{reply});
  EXPECT_EQ(peer.requests().Items(), std::vector<std::string>{request});

  // A second exchange appends to what the caller's text already holds and
  // hands the processor only the new reply.
  ASSERT_EQ(node.requestMaster(RawFrame("b"), reply), 0);
  EXPECT_EQ(reply, RawFrame("re:" + request) + RawFrame("re:" + RawFrame("b")));
  EXPECT_EQ(processed.Items().back(), RawFrame("re:" + RawFrame("b")));
}

TEST_F(RequestNodeTest, EmptyReplyReturnsZeroAndCallsNothing) {
  peer.SetHandler([](const std::string&) { return PeerAction::Reply(""); });
  std::string reply;
  EXPECT_EQ(node.requestMaster(RawFrame("q"), reply), 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(processed.Count(), 0u);
}

TEST_F(RequestNodeTest, SilentPeerEndsInTheReceiveTimeOut) {
  peer.SetHandler([](const std::string&) { return PeerAction::Silence(); });
  std::string reply;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(node.requestMaster(RawFrame("q"), reply), NNG_ETIMEDOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "request time out!\n");
  // It waited for the time-out, not less.
  EXPECT_GE(waited, std::chrono::milliseconds(kPipeRequestTimeoutMs - 100));
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(processed.Count(), 0u);
}

// Several threads exchange over one node at once: each gets its own reply,
// and the round trips overlap. The peer holds every reply for longer than
// it takes all requests to be sent, so with overlapping round trips it has
// seen every request before the first reply reaches anyone; one at a time,
// it would have seen only one.
TEST_F(RequestNodeTest, ExchangesFromSeveralThreadsOverlapOnOneConnection) {
  constexpr int kThreads = 6;
  peer.SetHandler([](const std::string& request) {
    PeerAction action = PeerAction::Reply(RawFrame("re:" + request));
    action.delay = std::chrono::milliseconds(1500);
    return action;
  });
  std::atomic<std::size_t> seen_at_first_reply{0};
  PipeNode shared;
  shared.bindResponseProcessor([&](std::string_view reply) {
    std::size_t none = 0;
    seen_at_first_reply.compare_exchange_strong(none, peer.requests().Count());
    processed.Add(std::string(reply));
  });
  ASSERT_EQ(shared.startReqMode(url), 0);
  std::vector<std::string> replies(kThreads);
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string request = RawFrame("q" + std::to_string(i));
      if (i % 2 == 0) {
        results[i] = shared.requestMaster(request, replies[i]);
      } else {
        results[i] = shared.requestToProcessor(request.data(), request.size());
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(seen_at_first_reply.load(), static_cast<std::size_t>(kThreads));
  std::vector<std::string> expected;
  for (int i = 0; i < kThreads; ++i) {
    const std::string reply = RawFrame("re:" + RawFrame("q" + std::to_string(i)));
    expected.push_back(reply);
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(replies[i], i % 2 == 0 ? reply : std::string()) << i;
  }
  std::vector<std::string> got = processed.Items();
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

// A stop while exchanges wait for their replies ends them at once with
// NNG_ECLOSED, not by their time-out; no reply of theirs reaches the
// processor, and later exchanges fail the same way until a new start.
TEST_F(RequestNodeTest, StopEndsTheExchangesInFlight) {
  constexpr int kThreads = 4;
  peer.SetHandler([](const std::string& request) {
    PeerAction action = PeerAction::Reply(RawFrame("late:" + request));
    action.delay = std::chrono::milliseconds(3 * kPipeRequestTimeoutMs);
    return action;
  });
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const std::string request = RawFrame("q" + std::to_string(i));
      results[i] = node.requestToProcessor(request.data(), request.size());
    });
  }
  ASSERT_TRUE(peer.requests().WaitFor(kThreads));
  node.stop();
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], NNG_ECLOSED) << i;
  }
  EXPECT_EQ(processed.Count(), 0u);
  std::string reply;
  EXPECT_EQ(node.requestMaster(RawFrame("after"), reply), NNG_ECLOSED);
  EXPECT_EQ(peer.requests().Count(), static_cast<std::size_t>(kThreads));

  peer.SetHandler([](const std::string& request) { return PeerAction::Reply(request); });
  ASSERT_EQ(node.startReqMode(url), 0);
  EXPECT_EQ(node.requestMaster(RawFrame("again"), reply), 0);
  EXPECT_EQ(reply, RawFrame("again"));
}

// Exchanges that keep starting while the node stops: each ends with its
// reply or NNG_ECLOSED, none after the stop has returned hands anything on.
TEST_F(RequestNodeTest, StopRacingNewExchangesEndsQuietly) {
  std::atomic<bool> asking{true};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const std::string request = RawFrame("q");
      while (asking) {
        const int rv = node.requestToProcessor(request.data(), request.size());
        if (rv != 0 && rv != NNG_ECLOSED) {
          ++unexpected;
        }
      }
    });
  }
  ASSERT_TRUE(processed.WaitFor(20));
  node.stop();
  const std::size_t after = processed.Count();
  asking = false;
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(processed.Count(), after);
  EXPECT_EQ(unexpected.load(), 0);
}

// A response processor that throws passes its exception to the caller and
// leaves the node whole: the next exchange works and a stop does not wait
// for the one that threw.
TEST(PipeNodeRequest, AThrowingProcessorLeavesTheNodeWhole) {
  const std::string url = vqtest::UniqueIpcAddress("req");
  vqtest::PipeReplyPeer peer(url);
  ASSERT_EQ(peer.error(), 0);
  std::atomic<int> calls{0};
  PipeNode node;
  node.bindResponseProcessor([&](std::string_view) {
    if (calls++ == 0) {
      throw std::runtime_error("processor failed");
    }
  });
  ASSERT_EQ(node.startReqMode(url), 0);
  std::string reply;
  EXPECT_THROW(node.requestMaster(RawFrame("first"), reply), std::runtime_error);
  reply.clear();
  EXPECT_EQ(node.requestMaster(RawFrame("second"), reply), 0);
  EXPECT_EQ(reply, RawFrame("second"));
  node.stop();
  EXPECT_EQ(calls.load(), 2);
}

// Regression: once the server had gone, a send waited forever, and with it
// every later send on the link and the link's close.
TEST(PipeNodeRequest, SendAfterTheServerIsGoneEndsByTheTimeOut) {
  const std::string url = vqtest::UniqueIpcAddress("gone");
  std::unique_ptr<vqtest::PipeReplyPeer> peer(new vqtest::PipeReplyPeer(url));
  ASSERT_EQ(peer->error(), 0);
  PipeNode node;
  ASSERT_EQ(node.startReqMode(url), 0);
  peer.reset();

  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(node.requestMaster(RawFrame("q"), reply), NNG_ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kPipeRequestTimeoutMs));
  EXPECT_TRUE(reply.empty());
}

TEST(PipeNodeStart, RequestModeWithoutListenerFailsAtOnce) {
  PipeNode node;
  EXPECT_EQ(node.startReqMode(vqtest::UniqueIpcAddress("nobody")), NNG_ECONNREFUSED);
  std::string reply;
  EXPECT_NE(node.requestMaster("x", reply), 0);
}

// --- pull mode --------------------------------------------------------------

TEST(PullNode, ReceivesPushedFramesInOrderAlsoAfterIdleTime) {
  const std::string url = vqtest::UniqueIpcAddress("pull");
  vqtest::Collector pulled;
  PipeNode node;
  node.bindPullProcessor([&](std::string_view message) { pulled.Add(std::string(message)); });
  ASSERT_EQ(node.startPullMode(url), 0);

  vqtest::PipePushPeer pusher(url);
  ASSERT_EQ(pusher.error(), 0);
  std::vector<std::string> frames;
  for (int i = 0; i < 50; ++i) {
    frames.push_back(
        RawFrame(std::string(static_cast<std::size_t>(i) * 37, static_cast<char>('a' + i % 26))));
    ASSERT_EQ(pusher.Push(frames.back()), 0);
  }
  ASSERT_TRUE(pulled.WaitFor(frames.size()));
  EXPECT_EQ(pulled.Items(), frames);

  // Across more than one receive time-out of the node, nothing is lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(kPipePullTimeoutMs + 500));
  ASSERT_EQ(pusher.Push(RawFrame("late")), 0);
  ASSERT_TRUE(pulled.WaitFor(frames.size() + 1));
  EXPECT_EQ(pulled.Items().back(), RawFrame("late"));
  node.stop();
}

TEST(PullNode, AddressInUseFailsWithoutThread) {
  const std::string url = vqtest::UniqueIpcAddress("busy");
  PipeNode first;
  ASSERT_EQ(first.startPullMode(url), 0);
  PipeNode second;
  EXPECT_EQ(second.startPullMode(url), NNG_EADDRINUSE);
  second.stop();
}

TEST(PullNode, StopOnANodeNeverStartedReturnsAtOnce) {
  PipeNode node;
  node.stop();
  node.stop();
}

TEST(PullNode, MissingFolderFails) {
  PipeNode node;
  EXPECT_EQ(node.startPullMode("ipc://" + vqtest::TempHome() + "/no/such/folder/x.ipc"), NNG_ENOENT);
}

// Stopping the node while a peer keeps pushing: the receive thread ends, the
// processor is never called once stop() returned, and the address is free
// for the next node. Many rounds, since the fault this pins (the socket
// closed under a receive in progress) shows only now and then.
TEST(PullNode, StopWhileMessagesArriveEndsQuietly) {
  const std::string url = vqtest::UniqueIpcAddress("pull");
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> calls{0};
    PipeNode node;
    node.bindPullProcessor([&](std::string_view) { ++calls; });
    ASSERT_EQ(node.startPullMode(url), 0) << "round " << round;
    {
      BusyPeer pushers[] = {BusyPeer(url), BusyPeer(url)};
      while (calls < 20) {
        std::this_thread::yield();
      }
      for (BusyPeer& pusher : pushers) {
        pusher.Quiet();
      }
      node.stop();
      const int after = calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(calls, after) << "round " << round;
    }
  }
}

// --- reply server -----------------------------------------------------------

// Sends one request on a fresh request node and returns the reply.
std::string Ask(const std::string& url, const std::string& request) {
  PipeNode node;
  if (node.startReqMode(url) != 0) {
    return "<no connection>";
  }
  std::string reply;
  const int rv = node.requestMaster(request, reply);
  return rv == 0 ? reply : "<error " + std::to_string(rv) + ">";
}

TEST(PipeReper, TwoServersInOneProcessKeepTheirOwnHandlers) {
  const std::string urlA = vqtest::UniqueIpcAddress("repA");
  const std::string urlB = vqtest::UniqueIpcAddress("repB");
  PipeReper a;
  PipeReper b;
  a.bindReqProcessor([](const std::string& request, std::string& reply) { reply = "A:" + request; });
  b.bindReqProcessor([](const std::string& request, std::string& reply) { reply = "B:" + request; });
  ASSERT_EQ(a.startReqMode(urlA, 2), 0);
  ASSERT_EQ(b.startReqMode(urlB, 2), 0);
  EXPECT_EQ(Ask(urlA, "x"), "A:x");
  EXPECT_EQ(Ask(urlB, "y"), "B:y");
  EXPECT_EQ(Ask(urlA, "z"), "A:z");
}

TEST(PipeReper, WorkersServeConcurrentRequestsOnTheirOwnContexts) {
  const std::string url = vqtest::UniqueIpcAddress("rep");
  PipeReper server;
  server.bindReqProcessor([](const std::string& request, std::string& reply) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reply = request + request;
  });
  ASSERT_EQ(server.startReqMode(url, 4), 0);
  std::vector<std::string> replies(8);
  std::vector<std::thread> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] { replies[i] = Ask(url, std::to_string(i)); });
  }
  for (std::thread& t : clients) {
    t.join();
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(replies[i], std::to_string(i) + std::to_string(i));
  }
}

TEST(PipeReper, StopIsAQuietEndAndTheAddressIsFreeAgain) {
  const std::string url = vqtest::UniqueIpcAddress("rep");
  PipeReper server;
  server.bindReqProcessor([](const std::string& request, std::string& reply) { reply = request; });
  ASSERT_EQ(server.startReqMode(url, 2), 0);
  EXPECT_EQ(Ask(url, "ping"), "ping");
  server.stop();
  server.stop();
  EXPECT_EQ(Ask(url, "ping"), "<no connection>");

  PipeReper again;
  again.bindReqProcessor([](const std::string&, std::string& reply) { reply = "again"; });
  EXPECT_EQ(again.startReqMode(url, 1), 0);
  EXPECT_EQ(Ask(url, "ping"), "again");
}

TEST(PipeReper, StartFailuresReturnNngCodes) {
  PipeReper none;
  EXPECT_EQ(none.startReqMode(vqtest::UniqueIpcAddress("rep"), 0), NNG_EINVAL);

  const std::string url = vqtest::UniqueIpcAddress("rep");
  PipeReper first;
  ASSERT_EQ(first.startReqMode(url, 1), 0);
  PipeReper second;
  EXPECT_EQ(second.startReqMode(url, 3), NNG_EADDRINUSE);
}

}  // namespace
