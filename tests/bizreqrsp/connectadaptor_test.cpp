#include "bizreqrsp/connectadaptor.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bizreqrsp/connectTCP.h"
#include "peers/collector.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "peers/tcp_ports.h"
#include "test_env.h"

// Every test case runs in a process of its own, so handle numbers start at 1.
namespace {

using vqtest::PeerAction;
using vqtest::RawFrame;

vqtest::Collector g_received;

void Receive(const char* data, int length) {
  g_received.Add(std::string(data, static_cast<std::size_t>(length)));
}

int Send(int handle, const std::string& bytes) {
  return VQApi::send(handle, bytes.data(), static_cast<int>(bytes.size()));
}

// Threads of this process.
std::size_t ThreadCount() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      n += e->d_name[0] != '.';
    }
    ::closedir(dir);
  }
  return n;
}

// nng starts its own worker threads on first use and keeps them; open and
// close one pipe so that later counts see only the registry's threads.
void WarmUpNng() { vqtest::PipeReplyPeer peer(vqtest::UniqueIpcAddress("warm")); }

TEST(Registry, HandlesCountUpFromOneAndFailedOpensUseNone) {
  vqtest::FrameServer server;
  const std::string pullUrl = vqtest::UniqueIpcAddress("pull");
  const std::string reqUrl = vqtest::UniqueIpcAddress("req");
  vqtest::PipeReplyPeer peer(reqUrl);
  ASSERT_EQ(peer.error(), 0);

  const std::string refused = "127.0.0.1:" + std::to_string(vqtest::RefusedPort());
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, refused.c_str(), Receive), 0);
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnReqPipe, vqtest::UniqueIpcAddress("none").c_str(), Receive), 0);
  EXPECT_EQ(VQApi::create_connect(7, server.address().c_str(), Receive), 0);

  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive), 1);
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnPullPipe, pullUrl.c_str(), Receive), 2);
  // The address is taken now: a second pull pipe on it fails.
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnPullPipe, pullUrl.c_str(), Receive), 0);
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnReqPipe, reqUrl.c_str(), Receive), 3);

  EXPECT_EQ(VQApi::get_con_mode(1), VQApi::kConnTcp);
  EXPECT_EQ(VQApi::get_con_mode(2), VQApi::kConnPullPipe);
  EXPECT_EQ(VQApi::get_con_mode(3), VQApi::kConnReqPipe);

  // A closed handle is gone for good and never handed out again.
  EXPECT_EQ(VQApi::close_connect(2), 0);
  EXPECT_EQ(VQApi::close_connect(2), -1);
  EXPECT_EQ(VQApi::get_con_mode(2), 0);
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnPullPipe, pullUrl.c_str(), Receive), 4);
  for (int h : {1, 3, 4}) {
    EXPECT_EQ(VQApi::close_connect(h), 0);
  }
}

TEST(Registry, UnknownHandlesAreRefused) {
  for (int h : {0, -1, 1, 99}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(Send(h, "x"), -1);
    EXPECT_EQ(VQApi::close_connect(h), -1);
    EXPECT_EQ(VQApi::get_con_mode(h), 0);
  }
}

TEST(Registry, MalformedTcpAddressesOpenNothing) {
  vqtest::FrameServer server;
  const std::string port = std::to_string(server.port());
  const std::string bad[] = {"",
                             "127.0.0.1",
                             "127.0.0.1:",
                             ":" + port,
                             "127.0.0.1:abc",
                             "127.0.0.1:0",
                             "127.0.0.1:70000",
                             "127.0.0.1:-1"};
  for (const std::string& address : bad) {
    SCOPED_TRACE(address);
    EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, address.c_str(), Receive), 0);
  }
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, nullptr, Receive), 0);
  EXPECT_EQ(server.Accepted(), 0u);
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, ("127.0.0.1:" + port).c_str(), Receive), 1);
  EXPECT_EQ(VQApi::close_connect(1), 0);
}

TEST(Registry, TcpAddressWithAndWithoutSchemeReachTheSameServer) {
  vqtest::FrameServer server;
  server.SetHandler([](const std::string& frame) { return PeerAction::Reply(frame); });
  const int plain = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive);
  const int scheme = VQApi::create_connect(VQApi::kConnTcp, ("tcp://" + server.address()).c_str(), Receive);
  ASSERT_EQ(plain, 1);
  ASSERT_EQ(scheme, 2);
  EXPECT_TRUE(server.WaitForAccepted(2));

  EXPECT_EQ(Send(plain, RawFrame("via plain")), 0);
  EXPECT_EQ(Send(scheme, RawFrame("via scheme")), 0);
  ASSERT_TRUE(g_received.WaitFor(2));
  std::vector<std::string> got = g_received.Items();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{RawFrame("via plain"), RawFrame("via scheme")}));
  EXPECT_EQ(VQApi::close_connect(plain), 0);
  EXPECT_EQ(VQApi::close_connect(scheme), 0);
}

TEST(Registry, RequestPipeDeliversTheReplyThroughTheCallbackBeforeSendReturns) {
  const std::string url = vqtest::UniqueIpcAddress("req");
  vqtest::PipeReplyPeer peer(url);
  peer.SetHandler(
      [](const std::string& request) { return PeerAction::Reply(RawFrame("reply to " + request)); });
  const int h = VQApi::create_connect(VQApi::kConnReqPipe, url.c_str(), Receive);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Send(h, RawFrame("q1")), 0);
  EXPECT_EQ(g_received.Items(), std::vector<std::string>{RawFrame("reply to " + RawFrame("q1"))});
  EXPECT_EQ(VQApi::close_connect(h), 0);
}

// A request pipe (handle 1) to a peer that answers every request with
// `prefix` and the request, after `delay`.
class HeldReplies : public ::testing::Test {
 protected:
  void Open(const std::string& prefix, std::chrono::milliseconds delay) {
    ASSERT_EQ(peer.error(), 0);
    peer.SetHandler([prefix, delay](const std::string& request) {
      PeerAction action = PeerAction::Reply(RawFrame(prefix + request));
      action.delay = delay;
      return action;
    });
    ASSERT_EQ(VQApi::create_connect(VQApi::kConnReqPipe, url.c_str(), Receive), h);
  }

  const std::string url = vqtest::UniqueIpcAddress("req");
  vqtest::PipeReplyPeer peer{url};
  const int h = 1;
};

// One thread per entry of `results`, each sending "q<i>" on the link and
// storing send's result; `after` (if any) runs next on that thread. The
// threads are joined when it goes: a case that a failed assertion leaves
// early closes the link first, so that the sends still waiting end.
class Senders {
 public:
  Senders(int h, std::vector<int>& results, const std::function<void(int)>& after = {}) : h_(h) {
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads_.emplace_back([h, &results, after, i] {
        results[i] = Send(h, RawFrame("q" + std::to_string(i)));
        if (after) after(static_cast<int>(i));
      });
    }
  }
  ~Senders() {
    for (const std::thread& t : threads_) {
      if (t.joinable()) {
        VQApi::close_connect(h_);
        break;
      }
    }
    Join();
  }
  Senders(const Senders&) = delete;
  Senders& operator=(const Senders&) = delete;

  void Join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  int h_;
  std::vector<std::thread> threads_;
};

// Sends from several threads on one request pipe run side by side: every
// reply reaches the callback, and the peer has seen every request before
// it answers the first (each reply is held well beyond the time it takes to
// send them all).
TEST_F(HeldReplies, RequestPipeSendsFromSeveralThreadsOverlap) {
  constexpr int kThreads = 6;
  Open("reply to ", std::chrono::milliseconds(1500));
  std::vector<int> results(kThreads, -2);
  std::vector<std::size_t> seen(kThreads, 0);
  Senders senders(h, results, [&](int i) { seen[i] = peer.requests().Count(); });
  senders.Join();
  std::vector<std::string> expected;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(seen[i], static_cast<std::size_t>(kThreads)) << i;
    expected.push_back(RawFrame("reply to " + RawFrame("q" + std::to_string(i))));
  }
  std::vector<std::string> got = g_received.Items();
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(VQApi::close_connect(h), 0);
}

// Closing a request pipe while sends wait for their replies ends them at
// once: they return -1, and no late reply reaches the callback.
TEST_F(HeldReplies, ClosingARequestPipeEndsTheSendsInFlight) {
  constexpr int kThreads = 4;
  Open("late ", std::chrono::milliseconds(20000));
  std::vector<int> results(kThreads, 0);
  Senders senders(h, results);
  ASSERT_TRUE(peer.requests().WaitFor(kThreads));
  EXPECT_EQ(VQApi::close_connect(h), 0);
  senders.Join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], -1) << i;
  }
  EXPECT_EQ(Send(h, RawFrame("after")), -1);
  EXPECT_EQ(g_received.Count(), 0u);
}

TEST(Registry, PullPipeReceivesPushesAndSendsNothing) {
  const std::string url = vqtest::UniqueIpcAddress("pull");
  const int h = VQApi::create_connect(VQApi::kConnPullPipe, url.c_str(), Receive);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Send(h, RawFrame("ignored")), 0);
  vqtest::PipePushPeer pusher(url);
  ASSERT_EQ(pusher.error(), 0);
  ASSERT_EQ(pusher.Push(RawFrame("tick")), 0);
  ASSERT_TRUE(g_received.WaitFor(1));
  EXPECT_EQ(g_received.Items(), std::vector<std::string>{RawFrame("tick")});
  EXPECT_EQ(VQApi::close_connect(h), 0);
}

TEST(Registry, NoThreadIsLeftAfterTheLastClose) {
  WarmUpNng();
  const std::size_t before = ThreadCount();
  vqtest::FrameServer server;  // a thread of its own, counted here
  const std::size_t baseline = ThreadCount();
  ASSERT_EQ(baseline, before + 1);

  const int tcp1 = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive);
  const int tcp2 = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive);
  const int pull =
      VQApi::create_connect(VQApi::kConnPullPipe, vqtest::UniqueIpcAddress("p").c_str(), Receive);
  ASSERT_GT(tcp1, 0);
  ASSERT_GT(tcp2, 0);
  ASSERT_GT(pull, 0);
  EXPECT_EQ(ThreadCount(), baseline + 3);

  EXPECT_EQ(VQApi::close_connect(tcp2), 0);
  EXPECT_EQ(ThreadCount(), baseline + 2);
  EXPECT_EQ(VQApi::close_connect(pull), 0);
  EXPECT_EQ(VQApi::close_connect(tcp1), 0);
  EXPECT_EQ(ThreadCount(), baseline);
}

TEST(Registry, RefusedOrUnansweredPortGivesHandleZeroAndNoThread) {
  const std::size_t before = ThreadCount();
  const std::string refused = "127.0.0.1:" + std::to_string(vqtest::RefusedPort());
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, refused.c_str(), Receive), 0);
  EXPECT_EQ(ThreadCount(), before);

  // A host that never answers ends at the connect time-out, not at the
  // system's (this test's time limit is far below the latter).
  vqtest::UnansweredPort hole;
  ASSERT_TRUE(hole.ok());
  const std::string silent = "127.0.0.1:" + std::to_string(hole.port());
  EXPECT_EQ(VQApi::create_connect(VQApi::kConnTcp, silent.c_str(), Receive), 0);
  EXPECT_EQ(ThreadCount(), before);
}

TEST(Registry, TcpLinkClosedForGoodAnswersSendsWithMinusTwo) {
  vqtest::FrameServer server;
  const int h = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive);
  ASSERT_EQ(h, 1);
  server.Stop();
  testing::internal::CaptureStderr();
  int rv = 0;
  int sends = 0;
  while (rv == 0 && sends < 100) {
    rv = Send(h, RawFrame("x"));
    ++sends;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rv, -2);
  // Ten attempts to reconnect; the next send finds the link closed. A first
  // send may still be written to the dead socket before the drop is seen.
  EXPECT_GE(sends, VQApi::kMaxReconnects + 1);
  EXPECT_LE(sends, VQApi::kMaxReconnects + 2);
  EXPECT_EQ(Send(h, RawFrame("x")), -2);
  EXPECT_EQ(VQApi::close_connect(h), 0);
}

std::string Request(int id, const char* servant, const char* func) {
  envelope::Packet packet;
  packet.setRequestId(id);
  packet.setServantName(servant);
  packet.setFuncName(func);
  packet.put("req", 1);
  return vqtest::EncodeFrame(packet);
}

envelope::Packet Decode(const std::string& frame) {
  envelope::Packet packet;
  std::size_t length = frame.size();
  packet.decode(frame.data(), length);
  EXPECT_EQ(length, frame.size());
  return packet;
}

// The same scripted exchange over a TCP link and over a request pipe.
TEST(Registry, ScriptedPeersAnswerEnvelopesOnEveryLinkKind) {
  for (int mode : {VQApi::kConnTcp, VQApi::kConnReqPipe}) {
    SCOPED_TRACE(mode);
    g_received.Clear();
    vqtest::PacketScript script;
    script.On("quote", "heartbeat", [](envelope::Packet& req) { return vqtest::ReplyWith(req, 42); });
    script.On("kline", "getKLineByDate", [](envelope::Packet& req) {
      PeerAction late = vqtest::ReplyWith(req, req.get<int>("req") + 6, 81083);
      late.delay = std::chrono::milliseconds(100);
      return late;
    });
    vqtest::FrameServer server;
    const std::string url = vqtest::UniqueIpcAddress("script");
    vqtest::PipeReplyPeer peer(url);
    server.SetHandler(script.Handler());
    peer.SetHandler(script.Handler());
    const std::string address = mode == VQApi::kConnTcp ? server.address() : url;
    const int h = VQApi::create_connect(mode, address.c_str(), Receive);
    ASSERT_GT(h, 0);

    EXPECT_EQ(Send(h, Request(5, "quote", "heartbeat")), 0);
    EXPECT_EQ(Send(h, Request(6, "kline", "getKLineByDate")), 0);
    ASSERT_TRUE(g_received.WaitFor(2));
    std::vector<std::string> replies = g_received.Items();
    envelope::Packet first = Decode(replies[0]);
    EXPECT_EQ(first.getRequestId(), 5);
    EXPECT_EQ(first.getServantName(), "quote");
    EXPECT_EQ(first.getFuncName(), "heartbeat");
    EXPECT_EQ(first.get<int>(""), 0);
    EXPECT_EQ(first.get<int>("rsp"), 42);
    envelope::Packet second = Decode(replies[1]);
    EXPECT_EQ(second.getRequestId(), 6);
    EXPECT_EQ(second.get<int>(""), 81083);
    EXPECT_EQ(second.get<int>("rsp"), 7);
    EXPECT_EQ(script.Calls(), (std::vector<std::string>{"quote/heartbeat", "kline/getKLineByDate"}));
    EXPECT_EQ(script.Undecodable(), 0u);
    EXPECT_EQ(VQApi::close_connect(h), 0);
  }
}

TEST(Registry, TcpServerPushesUnsolicitedFramesAndIgnoresUnscriptedCalls) {
  vqtest::PacketScript script;
  vqtest::FrameServer server;
  server.SetHandler(script.Handler());
  const int h = VQApi::create_connect(VQApi::kConnTcp, server.address().c_str(), Receive);
  ASSERT_EQ(h, 1);
  EXPECT_EQ(Send(h, Request(9, "quote", "getQuote")), 0);
  EXPECT_EQ(Send(h, RawFrame("not an envelope")), 0);
  ASSERT_TRUE(server.frames().WaitFor(2));

  envelope::Packet push;
  push.setServantName("doRealtimePush");
  push.setFuncName("push");
  push.put("rsp", 3);
  vqtest::PeerAction unsolicited;
  unsolicited.frames = {vqtest::EncodeFrame(push), vqtest::EncodeFrame(push)};
  unsolicited.style = vqtest::WriteStyle::kCoalesced;
  server.Push(unsolicited);
  ASSERT_TRUE(g_received.WaitFor(2));
  for (const std::string& frame : g_received.Items()) {
    EXPECT_EQ(Decode(frame).getServantName(), "doRealtimePush");
  }
  EXPECT_EQ(script.Calls(), std::vector<std::string>{"quote/getQuote"});
  EXPECT_EQ(script.Undecodable(), 1u);
  EXPECT_EQ(VQApi::close_connect(h), 0);
}

TEST(Registry, BindFuncPassesBytesAndLength) {
  const std::string message("a\0b", 3);
  VQApi::bindFunc(message, Receive);
  VQApi::bindFunc(message, nullptr);
  EXPECT_EQ(g_received.Items(), std::vector<std::string>{message});
}

}  // namespace
