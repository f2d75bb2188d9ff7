#include "bizreqrsp/connectTCP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/collector.h"
#include "peers/frame_server.h"
#include "peers/stalled_resolver.h"
#include "peers/tcp_ports.h"
#include "test_env.h"
#include "wire/frame.h"

namespace {

using VQApi::Connector;
using vqtest::Eventually;
using vqtest::PeerAction;
using vqtest::RawFrame;
using vqtest::WriteStyle;

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  }
  return s;
}

// A connector on its own network thread, connected to a FrameServer.
class ConnectorTest : public ::testing::Test {
 protected:
  void Open(std::chrono::milliseconds connectTimeout = VQApi::kTcpConnectTimeout) {
    VQApi::ConnectorLimits limits;
    limits.connect_timeout = connectTimeout;
    Open(limits);
  }
  void Open(const VQApi::ConnectorLimits& limits) {
    con = std::make_unique<Connector>("127.0.0.1", server.port(), limits);
    con->bindResp([this](const std::string& frame) {
      ++frames;
      if (keep_frames) received.Add(frame);
    });
    con->bindDown([this] { ++downs; });
    ASSERT_TRUE(con->WaitForCon());
    network = std::thread([this] { con->run(); });
  }

  void TearDown() override {
    if (con) {
      con->stop();
    }
    if (network.joinable()) {
      network.join();
    }
  }

  // Sends bytes as one frame; frees the frame when the connector left it.
  int Send(const std::string& bytes) {
    auto* frame = new std::vector<char>(bytes.begin(), bytes.end());
    const int rv = con->PostSend(frame);
    delete frame;
    return rv;
  }

  vqtest::FrameServer server;
  vqtest::Collector received;
  bool keep_frames = true;  // set before Open
  std::atomic<int> frames{0};
  std::atomic<int> downs{0};
  std::unique_ptr<Connector> con;
  std::thread network;
};

struct WriteCase {
  const char* name;
  WriteStyle style;
  std::vector<std::size_t> cuts;
};

TEST_F(ConnectorTest, EveryFrameArrivesOnceAndWholeHoweverTheBytesAreCut) {
  Open();
  ASSERT_TRUE(server.WaitForAccepted(1));
  // An empty frame, small ones and one larger than a single read.
  const std::vector<std::string> frames = {RawFrame(""), RawFrame("a"), RawFrame(Bytes(1000, 1)),
                                           RawFrame(Bytes(200 * 1024, 2)), RawFrame("")};
  const std::size_t second = frames[0].size();
  const std::size_t third = second + frames[1].size();
  const WriteCase cases[] = {
      {"one write per frame", WriteStyle::kSeparate, {}},
      {"all frames in one write", WriteStyle::kCoalesced, {}},
      {"prefix split 1+3", WriteStyle::kSplit, {1}},
      {"prefix split 3+1 and body split", WriteStyle::kSplit, {3, 6, second + 2, third + 500}},
      {"byte by byte through the first frames", WriteStyle::kSplit, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    received.Clear();
    PeerAction push;
    push.frames = frames;
    push.style = c.style;
    push.cuts = c.cuts;
    server.Push(push);
    ASSERT_TRUE(received.WaitFor(frames.size()));
    server.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(received.Items(), frames);
  }
  EXPECT_TRUE(con->IsConnected());
}

TEST_F(ConnectorTest, SentFramesArriveByteIdenticalAndRepliesComeBack) {
  server.SetHandler([](const std::string& frame) { return PeerAction::Reply(frame); });
  Open();
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  const std::vector<std::string> frames = {RawFrame(all), RawFrame(""), RawFrame(Bytes(3 << 20, 7))};
  for (const std::string& f : frames) {
    EXPECT_EQ(Send(f), Connector::kSent);
  }
  ASSERT_TRUE(server.frames().WaitFor(frames.size()));
  EXPECT_EQ(server.frames().Items(), frames);
  ASSERT_TRUE(received.WaitFor(frames.size()));
  EXPECT_EQ(received.Items(), frames);
}

TEST_F(ConnectorTest, NextSendReconnectsAfterTheServerRestarts) {
  server.SetHandler([](const std::string& frame) { return PeerAction::Reply(frame); });
  Open();
  ASSERT_EQ(Send(RawFrame("before")), Connector::kSent);
  ASSERT_TRUE(received.WaitFor(1));

  server.Stop();
  ASSERT_TRUE(Eventually([&] { return !con->IsConnected(); }));
  // While nobody listens the reconnect is refused and the frame is lost.
  EXPECT_EQ(Send(RawFrame("lost")), Connector::kNotSent);

  server.Restart();
  EXPECT_EQ(Send(RawFrame("after")), Connector::kSent);
  ASSERT_TRUE(received.WaitFor(2));
  EXPECT_EQ(received.Items().back(), RawFrame("after"));
  EXPECT_EQ(server.Accepted(), 2u);
  EXPECT_EQ(server.frames().Items(), (std::vector<std::string>{RawFrame("before"), RawFrame("after")}));
  EXPECT_TRUE(con->IsConnected());
}

TEST_F(ConnectorTest, LengthOutsideTheFrameBoundsDropsTheLinkWithoutAllocating) {
  Open();
  const std::uint32_t lengths[] = {0, 3, VQApi::kMaxFrameLength + 1, 0xFFFFFFFFu};
  std::size_t accepted = 1;
  for (std::uint32_t length : lengths) {
    SCOPED_TRACE(length);
    ASSERT_TRUE(server.WaitForAccepted(accepted));
    std::string header = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
    server.WriteRaw(header + "garbage after the header");
    ASSERT_TRUE(Eventually([&] { return !con->IsConnected(); }));
    EXPECT_EQ(received.Count(), 0u);
    // The link comes back with the next send.
    EXPECT_EQ(Send(RawFrame("again")), Connector::kSent);
    ++accepted;
  }
  ASSERT_TRUE(server.frames().WaitFor(4));
  EXPECT_EQ(server.frames().Items(), std::vector<std::string>(4, RawFrame("again")));
}

TEST_F(ConnectorTest, FrameThatStallsMidwayDropsTheLink) {
  VQApi::ConnectorLimits limits;
  limits.stall_timeout = std::chrono::milliseconds(300);
  limits.stall_progress = 64;
  Open(limits);
  ASSERT_TRUE(server.WaitForAccepted(1));
  // A 1000-byte frame of which the peer sends the header and then one byte
  // every 20 ms: it keeps sending, but never 64 bytes within 300 ms.
  server.WriteRaw(std::string("\x00\x00\x03\xE8", 4) + "abc");
  const bool dropped = Eventually([&] {
    server.WriteRaw("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !con->IsConnected();
  });
  ASSERT_TRUE(dropped);
  // The link reads as down before its down callback has run.
  EXPECT_TRUE(Eventually([&] { return downs.load() == 1; }));
  EXPECT_EQ(frames.load(), 0);
  // The next send brings the link back, with a fresh frame reader.
  EXPECT_EQ(Send(RawFrame("again")), Connector::kSent);
  server.Push(PeerAction::Reply(RawFrame("whole")));
  ASSERT_TRUE(received.WaitFor(1));
  EXPECT_EQ(received.Items().front(), RawFrame("whole"));
}

TEST_F(ConnectorTest, PeerClosingRunsTheLinkDownCallbackButStopDoesNot) {
  Open();
  ASSERT_TRUE(server.WaitForAccepted(1));
  server.CloseClients();
  ASSERT_TRUE(Eventually([&] { return downs.load() == 1; }));
  EXPECT_EQ(Send(RawFrame("again")), Connector::kSent);
  con->stop();
  EXPECT_EQ(downs.load(), 1);
}

TEST_F(ConnectorTest, LargeFrameGivesItsReceiveStorageBackOnceDelivered) {
  keep_frames = false;
  Open();
  ASSERT_TRUE(server.WaitForAccepted(1));
  constexpr std::size_t kLarge = 32u * 1024u * 1024u;
  std::string frame = RawFrame(std::string(kLarge - 4, 'b'));
  const long long before = static_cast<long long>(vqtest::HeapInUse());
  server.Push(PeerAction::Reply(std::move(frame)));
  ASSERT_TRUE(Eventually([&] { return frames.load() == 1; }, std::chrono::seconds(60)));
  server.Sync();  // the server has written and freed its copy
  // Small frames still go through the shrunken buffer.
  server.Push(PeerAction::Reply(RawFrame("small")));
  ASSERT_TRUE(Eventually([&] { return frames.load() == 2; }));
  const long long grown = static_cast<long long>(vqtest::HeapInUse()) - before;
  // Without shrinking, the receive buffer and the delivered frame's copy
  // would keep twice the frame (64 MiB) for the life of the link.
  EXPECT_LT(grown, 4LL * 1024 * 1024) << "heap grew by " << grown << " bytes";
  EXPECT_TRUE(con->IsConnected());
}

TEST_F(ConnectorTest, FailedReconnectsCloseTheLinkForGoodAndSendsFailAtOnce) {
  Open();
  server.Stop();
  ASSERT_TRUE(Eventually([&] { return !con->IsConnected(); }));

  testing::internal::CaptureStderr();
  for (int attempt = 1; attempt <= VQApi::kMaxReconnects; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(Send(RawFrame("x")), Connector::kNotSent);
    EXPECT_FALSE(con->IsClosedForGood());
  }
  EXPECT_EQ(Send(RawFrame("x")), Connector::kClosed);
  EXPECT_TRUE(con->IsClosedForGood());
  EXPECT_TRUE(con->WaitForConnClose());
  // Even with the server back, the closed link stays closed and says so once.
  server.Restart();
  EXPECT_EQ(Send(RawFrame("x")), Connector::kClosed);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string text = "network try times out ,close !";
  const std::size_t first = err.find(text);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find(text, first + 1), std::string::npos) << err;
  EXPECT_EQ(server.Accepted(), 1u);
}

TEST_F(ConnectorTest, SendDuringAReconnectLeavesTheFrameWithTheCaller) {
  Open(std::chrono::milliseconds(1500));
  const std::uint16_t port = server.port();
  server.Stop();
  ASSERT_TRUE(Eventually([&] { return !con->IsConnected(); }));
  vqtest::UnansweredPort hole(port);
  ASSERT_TRUE(hole.ok());

  int first = 0;
  std::thread reconnecting([&] { first = Send(RawFrame("first")); });
  ASSERT_TRUE(Eventually([&] { return con->IsReconnecting(); }));
  auto* frame = new std::vector<char>(4, '\0');
  frame->at(3) = 4;
  EXPECT_EQ(con->PostSend(frame), Connector::kBusy);
  EXPECT_NE(frame, nullptr);
  delete frame;
  reconnecting.join();
  EXPECT_EQ(first, Connector::kNotSent);
}

TEST_F(ConnectorTest, StopEndsTheLoopAndASecondStopIsHarmless) {
  Open();
  con->stop();
  EXPECT_TRUE(con->WaitForConnClose());
  network.join();
  con->stop();
  EXPECT_FALSE(con->IsConnected());
  EXPECT_EQ(Send(RawFrame("late")), Connector::kClosed);
}

TEST(ConnectorStart, RefusedPortLeavesAnUnconnectedConnectorWhoseLoopReturnsAtOnce) {
  Connector con("127.0.0.1", vqtest::RefusedPort());
  EXPECT_FALSE(con.WaitForCon());
  con.run();  // returns at once
  EXPECT_TRUE(con.WaitForConnClose());
  con.stop();
}

TEST(ConnectorStart, UnresolvableHostLeavesAnUnconnectedConnector) {
  Connector con("no-such-host.invalid", 55556);
  EXPECT_FALSE(con.WaitForCon());
}

// A name server that never answers costs the connect time-out, and the
// connector is simply not connected; address texts never ask it.
TEST(ConnectorStart, HostLookupThatNeverEndsGivesUpAtTheConnectTimeout) {
  vqtest::StalledResolver names;
  names.Stall();
  VQApi::ConnectorLimits limits;
  limits.connect_timeout = std::chrono::milliseconds(300);
  limits.resolver = names.resolver();
  Connector con("stalled-lookup.example", 55556, limits);
  EXPECT_FALSE(con.WaitForCon());
  EXPECT_FALSE(con.IsConnected());
  EXPECT_EQ(names.calls(), 1);
  vqtest::FrameServer server;
  Connector direct("127.0.0.1", server.port(), limits);
  EXPECT_TRUE(direct.WaitForCon());
  EXPECT_EQ(names.calls(), 1);
}

// A connector whose lookup stalls (being built on another thread) holds up
// neither the frames nor the stop of a link that is already up.
TEST_F(ConnectorTest, AStalledLookupHoldsUpNoOtherLink) {
  server.SetHandler([](const std::string& frame) { return PeerAction::Reply(frame); });
  Open();
  vqtest::StalledResolver names;
  names.Stall();
  VQApi::ConnectorLimits limits;
  limits.connect_timeout = std::chrono::minutes(5);  // the test's time limit ends first
  limits.resolver = names.resolver();
  std::thread builder([&limits] { Connector stalled("stalled-lookup.example", 55556, limits); });
  EXPECT_TRUE(names.WaitForStalled(1));

  EXPECT_EQ(Send(RawFrame("ping")), Connector::kSent);
  EXPECT_TRUE(received.WaitFor(1));
  con->stop();
  network.join();

  names.Release();  // only now does the stalled connector's lookup end
  builder.join();
}

TEST(ConnectorStart, ConnectToAHostThatNeverAnswersEndsAtTheTimeout) {
  vqtest::UnansweredPort hole;
  ASSERT_TRUE(hole.ok());
  // Without the bound this would wait for the system's TCP time-out (minutes)
  // and outlast the test's limit.
  Connector con("127.0.0.1", hole.port(), std::chrono::milliseconds(300));
  EXPECT_FALSE(con.WaitForCon());
  EXPECT_FALSE(con.IsConnected());
}

}  // namespace
