// The relay's upstream connector against a framed TCP server on loopback.
#include "quant/windows/connect.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log_capture.h"
#include "peers/collector.h"
#include "peers/frame_server.h"
#include "peers/tcp_ports.h"
#include "quant/windows/relay_pipes.h"
#include "test_env.h"
#include "wire/frame.h"

namespace {

using vqrelay::Connector;
using vqtest::Eventually;
using vqtest::PeerAction;
using vqtest::RawFrame;
using vqtest::WriteStyle;

std::string LengthOnly(std::uint32_t length) {
  std::string s(4, '\0');
  s[0] = static_cast<char>(length >> 24);
  s[1] = static_cast<char>(length >> 16);
  s[2] = static_cast<char>(length >> 8);
  s[3] = static_cast<char>(length);
  return s;
}

// A connector connected to a FrameServer, its read loop on a reader thread
// as the relay core runs it.
class RelayConnectorTest : public ::testing::Test {
 protected:
  void Open() {
    con = std::make_unique<Connector>("reqserver", limits);
    con->setFrameCallback([this](const std::string& frame) { received.Add(frame); });
    const std::size_t before = server.Accepted();
    ASSERT_TRUE(con->connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.WaitForAccepted(before + 1));
    reader = std::thread([this] {
      con->run();
      readerDone.Add("done");
    });
  }

  // Opens a "subserver" connector whose frame callback records a frame and
  // then holds the dispatch thread until Release().
  void OpenHeld() {
    con = std::make_unique<Connector>("subserver");
    con->setFrameCallback([this](const std::string& frame) {
      received.Add(frame);
      std::unique_lock<std::mutex> lock(holdMutex);
      holdCv.wait(lock, [this] { return released; });
    });
    ASSERT_TRUE(con->connect("127.0.0.1", server.port()));
    ASSERT_TRUE(server.WaitForAccepted(1));
    reader = std::thread([this] { con->run(); });
  }

  void Release() {
    {
      std::lock_guard<std::mutex> lock(holdMutex);
      released = true;
    }
    holdCv.notify_all();
  }

  void TearDown() override {
    Release();  // a held dispatch thread would keep the connector's end waiting
    if (con) {
      con->stop();
    }
    if (reader.joinable()) {
      reader.join();
    }
    con.reset();
  }

  vqtest::LogCapture log;
  vqrelay::RelayLinkLimits limits;
  vqtest::FrameServer server;
  vqtest::Collector received;
  vqtest::Collector readerDone;
  std::unique_ptr<Connector> con;
  std::thread reader;
  std::mutex holdMutex;
  std::condition_variable holdCv;
  bool released = false;
};

TEST_F(RelayConnectorTest, FramesReachTheCallbackWholeAndInOrderHoweverTheyAreCut) {
  Open();
  const std::string a = RawFrame("first packet");
  const std::string empty = RawFrame("");  // length field 4: no packet bytes
  const std::string b = RawFrame(std::string(70000, 'b'));
  PeerAction coalesced;
  coalesced.frames = {a, empty, b};
  coalesced.style = WriteStyle::kCoalesced;
  server.Push(coalesced);
  PeerAction split;
  split.frames = {b, a};
  split.style = WriteStyle::kSplit;
  split.cuts = {2, 3, 4, 100, b.size() + 1};
  server.Push(split);

  ASSERT_TRUE(received.WaitFor(5));
  const std::vector<std::string> got = received.Items();
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], empty);
  EXPECT_EQ(got[1].size(), 4u);
  EXPECT_EQ(got[2], b);
  EXPECT_EQ(got[3], b);
  EXPECT_EQ(got[4], a);
  EXPECT_TRUE(con->connected());
}

TEST_F(RelayConnectorTest, SendWritesTheWholeFrame) {
  Open();
  const std::string frame = RawFrame(std::string(300000, 'x'));
  EXPECT_TRUE(con->send(frame));
  ASSERT_TRUE(server.frames().WaitFor(1));
  EXPECT_EQ(server.frames().Items()[0], frame);
}

// A length below 4 and one above the bound end the link without a callback
// and without sizing anything by the length.
TEST_F(RelayConnectorTest, BadLengthsEndTheLink) {
  for (std::uint32_t length : {0u, 3u, VQApi::kMaxFrameLength + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Open();
    server.WriteRaw(LengthOnly(length) + "tail");
    ASSERT_TRUE(readerDone.WaitFor(1));
    EXPECT_FALSE(con->connected());
    EXPECT_EQ(received.Count(), 0u);
    EXPECT_TRUE(log.Has("[reqserver] network exception: frame length " + std::to_string(length)));
    EXPECT_FALSE(con->send(RawFrame("after")));
    TearDown();
    readerDone.Clear();
  }
}

// A frame that stops arriving ends the link once it made no progress for
// the stall time-out; one that trickles in fast enough does not.
TEST_F(RelayConnectorTest, AStalledFrameEndsTheLink) {
  limits.stall_timeout = std::chrono::milliseconds(300);
  limits.stall_progress = 16;
  Open();
  server.WriteRaw(LengthOnly(100) + std::string(10, 'x'));
  ASSERT_TRUE(readerDone.WaitFor(1, std::chrono::seconds(5)));
  EXPECT_FALSE(con->connected());
  EXPECT_EQ(received.Count(), 0u);
  EXPECT_TRUE(log.Has("[reqserver] network exception: a frame made no progress for 300 ms after 14 bytes"));
  TearDown();
  readerDone.Clear();

  Open();
  const std::string slow = RawFrame(std::string(200, 's'));
  for (std::size_t at = 0; at < slow.size(); at += 20) {
    server.WriteRaw(slow.substr(at, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(received.WaitFor(1));
  EXPECT_EQ(received.Items()[0], slow);
  EXPECT_TRUE(con->connected());
}

// Frames that the dispatch thread cannot take as fast as they come are
// bounded: past the bound they are dropped, and the drops are logged in a
// few lines, not one each.
TEST_F(RelayConnectorTest, AFloodOfTinyFramesIsBounded) {
  vqrelay::InstallPipeLog();
  OpenHeld();
  const std::size_t flood = kMaxQueuedFrames + 5000;
  std::string frames;
  for (std::size_t i = 0; i < flood; ++i) {
    frames += LengthOnly(4);
  }
  server.WriteRaw(frames);
  ASSERT_TRUE(Eventually([&] { return log.Count("[subserver] receive queue full") > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(con->queuedFrames(), kMaxQueuedFrames);
  EXPECT_LE(log.Count("[subserver] receive queue full"), static_cast<std::size_t>(LogLimiter::kDefaultBurst));
  Release();
  EXPECT_TRUE(Eventually([&] { return con->queuedFrames() == 0; }));
  EXPECT_LT(received.Count(), flood);
}

// The storage of a large frame is given back once the frame was received.
TEST_F(RelayConnectorTest, ALargeFramesStorageIsGivenBack) {
  Open();
  server.Push(PeerAction::Reply(RawFrame(std::string(8 * 1024 * 1024, 'L'))));
  ASSERT_TRUE(received.WaitFor(1));
  server.Push(PeerAction::Reply(RawFrame("small")));
  ASSERT_TRUE(received.WaitFor(2));
  con->stop();
  reader.join();
  EXPECT_LE(con->receiveCapacity(), vqrelay::kRelayKeepBuffer);
}

TEST_F(RelayConnectorTest, PeerCloseEndsTheReadLoop) {
  Open();
  server.CloseClients();
  ASSERT_TRUE(readerDone.WaitFor(1));
  EXPECT_FALSE(con->connected());
  EXPECT_TRUE(log.Has("[reqserver] catch network exception:"));
  EXPECT_FALSE(con->send(RawFrame("after")));
}

// Frames received before the peer closed are still delivered.
TEST_F(RelayConnectorTest, FramesBeforeAPeerCloseAreDelivered) {
  Open();
  PeerAction last = PeerAction::Reply(RawFrame("last words"));
  last.close_after = true;
  server.Push(last);
  ASSERT_TRUE(readerDone.WaitFor(1));
  ASSERT_TRUE(received.WaitFor(1));
  EXPECT_EQ(received.Items()[0], RawFrame("last words"));
}

TEST_F(RelayConnectorTest, StopDropsTheQueuedFrames) {
  OpenHeld();
  PeerAction three;
  three.frames = {RawFrame("1"), RawFrame("2"), RawFrame("3")};
  three.style = WriteStyle::kCoalesced;
  server.Push(three);
  ASSERT_TRUE(received.WaitFor(1));  // the callback holds the first frame
  con->stop();
  reader.join();
  Release();
  con.reset();  // waits for the dispatch thread
  EXPECT_EQ(received.Count(), 1u);
}

// Once the peer is gone a send fails (the first write may still be taken by
// the kernel) and the link is down; every later send fails at once.
TEST_F(RelayConnectorTest, FailedSendReportsFailureAndTakesTheLinkDown) {
  con = std::make_unique<Connector>("reqserver");
  ASSERT_TRUE(con->connect("127.0.0.1", server.port()));
  ASSERT_TRUE(server.WaitForAccepted(1));
  server.CloseClients();  // nobody runs the read loop: only sends notice
  ASSERT_TRUE(Eventually([&] { return !con->send(RawFrame(std::string(1000, 's'))); }));
  EXPECT_FALSE(con->connected());
  EXPECT_FALSE(con->isOpen());
  EXPECT_FALSE(con->send(RawFrame("again")));
}

TEST(RelayConnector, FailedConnectsReturnFalseAndSendsFailSilently) {
  vqtest::LogCapture log;
  struct Case {
    const char* what;
    std::string host;
    int port;
  };
  vqtest::UnansweredPort unanswered;
  ASSERT_TRUE(unanswered.ok());
  const Case cases[] = {
      {"refused", "127.0.0.1", vqtest::RefusedPort()},
      {"unanswered", "127.0.0.1", unanswered.port()},
      {"empty host", "", 55556},
      {"unknown host", "no-such-host.invalid", 55556},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connector con("reqserver");
    EXPECT_FALSE(con.connect(c.host, c.port, std::chrono::milliseconds(500)));
    EXPECT_FALSE(con.connected());
    const std::size_t lines = log.Lines().size();
    EXPECT_FALSE(con.send(RawFrame("x")));
    EXPECT_EQ(log.Lines().size(), lines);
    con.run();  // returns at once
  }
  EXPECT_TRUE(log.Has("[reqserver] network error, code:"));
  EXPECT_TRUE(log.Has("[reqserver] connectiong to: 127.0.0.1:"));
}

}  // namespace
