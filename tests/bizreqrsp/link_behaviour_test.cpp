// One behaviour suite over every link kind of the kit: the TCP connector,
// the request pipe, the reply server, the pull node, the pusher (the SDK's
// and the quote relay's) and the quote relay's upstream connector. Each kind
// is driven through the same small adapter over loopback TCP, and every
// scenario runs for every kind: an open that nobody answers, a peer that
// says nothing, a peer that writes garbage, a length no message may have, a
// connection closed in the middle of a message, a message that stalls
// halfway (for the kinds that bound a message's progress), and a stop while
// traffic flows. Whatever the peer did, nothing it sent reaches the link's
// user, nothing hangs, and the link works again with a good peer.
//
// The faults are written by a raw TCP peer (peers/raw_tcp.h) that speaks
// each kind's framing by hand: the kit's 4-byte frame length, or nng's SP
// greeting and 8-byte message length.
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/pipeline0/push.h>
#include <nng/protocol/reqrep0/req.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bizreqrsp/connectTCP.h"
#include "peers/collector.h"
#include "peers/frame_server.h"
#include "peers/pipe_peers.h"
#include "peers/raw_tcp.h"
#include "peers/tcp_ports.h"
#include "pipeprotocol/pipeHelper.h"
#include "pipeprotocol/reply_server.h"
#include "quant/windows/connect.h"
#include "test_env.h"

// nng 1.5.2 leaks a message a socket handed to a connection when that
// connection dies under it: nng owns it then and never frees it (a closed
// connection drops the send without a word). That happens to the raw push
// peer whose pull node stops while it pushes, and to the raw client whose
// reply server stops while it asks. The leak checker leaves out exactly the
// messages those two sends made; the kit's pusher hands nng no message.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vqtest::PipePushPeer::Push\n"
         "leak:ReplyServerLink::Ask\n";
}

namespace {

using namespace std::chrono_literals;
using vqtest::RawFrame;
using vqtest::RawSocket;

// The read-progress bound the TCP kinds are given here (their default is
// 15 s).
constexpr std::chrono::milliseconds kStall{1000};

const std::string kPing = RawFrame("ping");
const std::string kTick = RawFrame("tick");

std::string Url(std::uint16_t port) { return "tcp://127.0.0.1:" + std::to_string(port); }

// nng's SP greeting of a peer speaking `protocol`.
std::string SpGreeting(std::uint16_t protocol) {
  return std::string("\0SP\0", 4) + static_cast<char>(protocol >> 8) + static_cast<char>(protocol & 0xFF) +
         std::string(2, '\0');
}

std::string BigEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return out;
}

// nng's protocol numbers.
constexpr std::uint16_t kReq0 = 0x30;
constexpr std::uint16_t kRep0 = 0x31;
constexpr std::uint16_t kPush0 = 0x50;
constexpr std::uint16_t kPull0 = 0x51;

// A link of the kit, driven the same way whatever its kind. Messages the link
// hands its user are counted; those that are not the good exchange's or the
// traffic's are junk, which no fault may produce.
class Link {
 public:
  virtual ~Link() = default;
  // Whether the link dials (its peer listens) or listens (its peer dials).
  virtual bool Dials() const = 0;
  // Starts the link at 127.0.0.1:port; false when it did not start. Returns
  // within a bounded time whatever sits at the other end.
  virtual bool Start(std::uint16_t port) = 0;
  // What a conforming peer writes first, and the header of a message of
  // `length` bytes.
  virtual std::string Greeting() const = 0;
  virtual std::string Header(std::uint64_t length) const = 0;
  // A good peer at the port, for a dialling link.
  virtual void StartGoodPeer(std::uint16_t port) {}
  // One good exchange; true when it went through.
  virtual bool Exchange() = 0;
  // Traffic that flows until the link stops (for a dialling link through
  // the good peer).
  virtual void StartTraffic() = 0;
  // Lets no new message start; those sent stay in flight. nng 1.5.2 can hang
  // for good when a socket closes at the very instant a new message is being
  // read, so a stop never races a peer that keeps starting messages.
  virtual void Quiet() {}
  // Stops the link; once it returns the user gets nothing more.
  virtual void Stop() = 0;
  // Ends the traffic (after Stop).
  virtual void EndTraffic() {}
  // How long a message may make no progress before the link drops its
  // connection; zero for kinds that leave that to their users' time-outs.
  virtual std::chrono::milliseconds StallBound() const { return std::chrono::milliseconds(0); }
  // Whether a peer that starts a message and stalls loses its connection:
  // through the progress bound, or at its first byte where the peer may
  // write nothing at all (a pusher's pull peer).
  virtual bool DropsAStalledMessage() const { return StallBound() > std::chrono::milliseconds(0); }

  int Delivered() const { return m_delivered; }
  int Junk() const { return m_junk; }

 protected:
  // Whether more than `count` messages were delivered, waiting up to 3 s.
  bool DeliveredBeyond(int count) const {
    return vqtest::Eventually([&] { return Delivered() > count; }, 3s);
  }

  void Deliver(const std::string& message) {
    ++m_delivered;
    if (message != kPing && message != kTick && message != "echo:" + kPing) {
      ++m_junk;
    }
  }

  std::uint16_t m_port = 0;

 private:
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_junk{0};
};

// Runs `work` on `threads` threads at once until the flag drops.
class Loop {
 public:
  void Run(std::function<void()> work, int threads = 1) {
    for (int i = 0; i < threads; ++i) {
      m_threads.emplace_back([this, work] {
        while (m_on) {
          work();
        }
      });
    }
  }
  // Nothing new starts; what was sent stays in flight.
  void Quiet() { m_on = false; }
  void End() {
    m_on = false;
    for (std::thread& t : m_threads) {
      t.join();
    }
    m_threads.clear();
  }
  ~Loop() { End(); }

 private:
  std::atomic<bool> m_on{true};
  std::vector<std::thread> m_threads;
};

// --- the kinds ----------------------------------------------------------------

// What the two TCP connectors share: they dial, a frame carries a 4-byte
// big-endian length, and their good peer echoes every frame.
class FramedTcpLink : public Link {
 public:
  bool Dials() const override { return true; }
  std::string Greeting() const override { return std::string(); }
  std::string Header(std::uint64_t length) const override {
    return BigEndian(length > 0xFFFFFFFFu ? 0xFFFFFFFFu : length, 4);
  }
  void StartGoodPeer(std::uint16_t port) override {
    m_server = std::make_unique<vqtest::FrameServer>(port);
    m_server->SetHandler([](const std::string& frame) { return vqtest::PeerAction::Reply(frame); });
  }
  void StartTraffic() override {
    m_traffic.Run([this] {
      m_server->Push(vqtest::PeerAction::Reply(kTick));
      std::this_thread::sleep_for(100us);
    });
  }
  void Quiet() override { m_traffic.Quiet(); }
  void EndTraffic() override { m_traffic.End(); }
  std::chrono::milliseconds StallBound() const override { return kStall; }

 protected:
  std::unique_ptr<vqtest::FrameServer> m_server;
  Loop m_traffic;
};

class TcpConnectorLink : public FramedTcpLink {
 public:
  ~TcpConnectorLink() override {
    EndTraffic();
    Stop();
  }
  bool Start(std::uint16_t port) override {
    Stop();
    m_port = port;
    VQApi::ConnectorLimits limits;
    limits.connect_timeout = 2000ms;
    limits.stall_timeout = kStall;
    m_con = std::make_unique<VQApi::Connector>("127.0.0.1", port, limits);
    m_con->bindResp([this](const std::string& frame) { Deliver(frame); });
    if (!m_con->WaitForCon()) {
      return false;
    }
    m_network = std::thread([this] { m_con->run(); });
    return true;
  }
  bool Exchange() override {
    if (!m_con) {
      return false;
    }
    const int before = Delivered();
    auto* frame = new std::vector<char>(kPing.begin(), kPing.end());
    const int rv = m_con->PostSend(frame);
    delete frame;
    if (rv != VQApi::Connector::kSent) {
      return false;
    }
    return DeliveredBeyond(before);
  }
  void Stop() override {
    if (m_con) {
      m_con->stop();
    }
    if (m_network.joinable()) {
      m_network.join();
    }
  }

 private:
  std::unique_ptr<VQApi::Connector> m_con;
  std::thread m_network;
};

// The quote relay's upstream connector, with its owner's part: a link that
// ended is replaced by a new connector before the next exchange, as the
// relay's reconnect thread does.
class RelayConnectorLink : public FramedTcpLink {
 public:
  ~RelayConnectorLink() override {
    EndTraffic();
    Stop();
  }
  bool Start(std::uint16_t port) override {
    Stop();
    m_port = port;
    vqrelay::RelayLinkLimits limits;
    limits.stall_timeout = kStall;
    m_con = std::make_unique<vqrelay::Connector>("reqserver", limits);
    m_con->setFrameCallback([this](const std::string& frame) { Deliver(frame); });
    if (!m_con->connect("127.0.0.1", port, 2000ms)) {
      return false;
    }
    m_reader = std::thread([this] { m_con->run(); });
    return true;
  }
  bool Exchange() override {
    if ((!m_con || !m_con->connected()) && !Start(m_port)) {
      return false;
    }
    const int before = Delivered();
    return m_con->send(kPing) && DeliveredBeyond(before);
  }
  void Stop() override {
    if (m_con) {
      m_con->stop();
    }
    if (m_reader.joinable()) {
      m_reader.join();
    }
    m_con.reset();  // waits for its dispatch thread: nothing is delivered later
  }

 private:
  std::unique_ptr<vqrelay::Connector> m_con;
  std::thread m_reader;
};

class RequestPipeLink : public Link {
 public:
  ~RequestPipeLink() override {
    Stop();
    EndTraffic();
  }
  bool Dials() const override { return true; }
  bool Start(std::uint16_t port) override {
    m_port = port;
    if (!m_node) {
      m_node = std::make_unique<PipeNode>();
      m_node->bindResponseProcessor([this](std::string_view reply) { Deliver(std::string(reply)); });
    }
    return m_node->startReqMode(Url(port)) == 0;
  }
  std::string Greeting() const override { return SpGreeting(kRep0); }
  std::string Header(std::uint64_t length) const override { return BigEndian(length, 8); }
  void StartGoodPeer(std::uint16_t port) override {
    m_peer = std::make_unique<vqtest::PipeReplyPeer>(Url(port));
  }
  bool Exchange() override {
    std::string reply;
    return m_node && m_node->requestMaster(kPing, reply) == 0 && reply == kPing;
  }
  // Several threads exchange over the one node at once, so the stop meets
  // exchanges in flight.
  void StartTraffic() override {
    m_traffic.Run(
        [this] {
          std::string reply;
          m_node->requestMaster(kTick, reply);
        },
        3);
  }
  void Stop() override {
    if (m_node) {
      m_node->stop();
    }
  }
  void Quiet() override { m_traffic.Quiet(); }
  void EndTraffic() override { m_traffic.End(); }

 private:
  std::unique_ptr<vqtest::PipeReplyPeer> m_peer;
  std::unique_ptr<PipeNode> m_node;
  Loop m_traffic;
};

class ReplyServerLink : public Link {
 public:
  ~ReplyServerLink() override {
    Stop();
    EndTraffic();
  }
  bool Dials() const override { return false; }
  bool Start(std::uint16_t port) override {
    m_port = port;
    vqpipe::ReplyServer::Config config;
    config.url = Url(port);
    config.workers = 4;
    m_server = std::make_unique<vqpipe::ReplyServer>(
        config, [this](const char* data, std::size_t size, std::string* reply) {
          Deliver(std::string(data, size));
          *reply = "echo:" + std::string(data, size);
        });
    return m_server->Start() == 0;
  }
  std::string Greeting() const override { return SpGreeting(kReq0); }
  // A request carries req0's 4-byte request id before its body.
  std::string Header(std::uint64_t length) const override { return BigEndian(length, 8); }
  bool Exchange() override { return Ask(kPing, 3000) == "echo:" + kPing; }
  void StartTraffic() override {
    m_traffic.Run([this] { Ask(kTick, 300); }, 3);
  }
  void Stop() override {
    if (m_server) {
      m_server->Stop();
    }
  }
  void Quiet() override { m_traffic.Quiet(); }
  void EndTraffic() override { m_traffic.End(); }

 private:
  std::string Ask(const std::string& request, int timeout_ms) {
    nng_socket sock;
    if (nng_req0_open(&sock) != 0) {
      return std::string();
    }
    nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, timeout_ms);
    nng_socket_set_ms(sock, NNG_OPT_SENDTIMEO, timeout_ms);
    std::string out;
    if (nng_dial(sock, Url(m_port).c_str(), nullptr, 0) == 0 &&
        nng_send(sock, const_cast<char*>(request.data()), request.size(), 0) == 0) {
      char* buf = nullptr;
      std::size_t size = 0;
      if (nng_recv(sock, &buf, &size, NNG_FLAG_ALLOC) == 0) {
        out.assign(buf, size);
        nng_free(buf, size);
      }
    }
    nng_close(sock);
    return out;
  }

  std::unique_ptr<vqpipe::ReplyServer> m_server;
  Loop m_traffic;
};

class PullNodeLink : public Link {
 public:
  ~PullNodeLink() override {
    Stop();
    EndTraffic();
  }
  bool Dials() const override { return false; }
  bool Start(std::uint16_t port) override {
    m_port = port;
    m_node = std::make_unique<PipeNode>();
    m_node->bindPullProcessor([this](std::string_view message) { Deliver(std::string(message)); });
    return m_node->startPullMode(Url(port)) == 0;
  }
  std::string Greeting() const override { return SpGreeting(kPush0); }
  std::string Header(std::uint64_t length) const override { return BigEndian(length, 8); }
  bool Exchange() override {
    const int before = Delivered();
    vqtest::PipePushPeer pusher(Url(m_port));
    if (pusher.error() != 0 || pusher.Push(kPing) != 0) {
      return false;
    }
    return DeliveredBeyond(before);
  }
  void StartTraffic() override {
    m_traffic.Run([this] {
      vqtest::PipePushPeer pusher(Url(m_port));
      for (int i = 0; i < 50 && pusher.error() == 0 && pusher.Push(kTick) == 0; ++i) {
      }
    });
  }
  void Stop() override {
    if (m_node) {
      m_node->stop();
    }
  }
  void Quiet() override { m_traffic.Quiet(); }
  void EndTraffic() override { m_traffic.End(); }

 private:
  std::unique_ptr<PipeNode> m_node;
  Loop m_traffic;
};

// The pusher of the SDK and of the quote relay.
class PusherLink : public Link {
 public:
  ~PusherLink() override {
    EndTraffic();
    Stop();
  }
  bool Dials() const override { return true; }
  bool Start(std::uint16_t port) override {
    m_port = port;
    return m_pusher.startPushMode(Url(port)) == 0;
  }
  std::string Greeting() const override { return SpGreeting(kPull0); }
  std::string Header(std::uint64_t length) const override { return BigEndian(length, 8); }
  // A pull peer never writes: its first byte ends the connection.
  bool DropsAStalledMessage() const override { return true; }
  void StartGoodPeer(std::uint16_t port) override {
    m_peer = std::make_unique<vqtest::PipePullPeer>(Url(port));
  }
  bool Exchange() override {
    if (!m_peer || !m_pusher.pushMsg(kPing)) {
      return false;
    }
    const std::size_t before = m_peer->messages().Count();
    return m_peer->messages().WaitFor(before == 0 ? 1 : before, 3s);
  }
  // One thread at a time pushes: the traffic runs on the stopping thread.
  void StartTraffic() override {
    for (int i = 0; i < 50; ++i) {
      m_pusher.pushMsg(kTick);
    }
  }
  void Stop() override { m_pusher.stop(); }

 private:
  std::unique_ptr<vqtest::PipePullPeer> m_peer;
  PipePusher m_pusher;
  Loop m_traffic;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Link>()> make;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"TcpConnector", [] { return std::unique_ptr<Link>(new TcpConnectorLink); }},
    {"RequestPipe", [] { return std::unique_ptr<Link>(new RequestPipeLink); }},
    {"ReplyServer", [] { return std::unique_ptr<Link>(new ReplyServerLink); }},
    {"PullNode", [] { return std::unique_ptr<Link>(new PullNodeLink); }},
    {"Pusher", [] { return std::unique_ptr<Link>(new PusherLink); }},
    {"RelayConnector", [] { return std::unique_ptr<Link>(new RelayConnectorLink); }},
};

// --- the scenarios ------------------------------------------------------------

class LinkBehaviour : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { link = GetParam().make(); }

  // Plays a faulty peer: writes `bytes` after the link's greeting, then
  // closes at once (`close_after`) or waits for the link to close the
  // connection; true when the link closed it. For a dialling link the peer
  // listens at `port` and the link is started against it; for a listening
  // link the link is started first and the peer dials.
  bool Fault(const std::string& bytes, bool close_after, bool* started) {
    if (link->Dials()) {
      vqtest::RawListener listener(port);
      EXPECT_TRUE(listener.ok());
      bool closed = false;
      std::thread peer([&] {
        RawSocket s = listener.Accept(10s);
        if (!s.ok()) {
          return;
        }
        s.Read(64, 500ms);  // the link's own greeting, if it sends one
        s.Write(bytes);
        closed = close_after || s.WaitForClose(15s);
      });
      *started = link->Start(port);
      peer.join();
      listener.Close();
      return closed;
    }
    *started = link->Start(port);
    EXPECT_TRUE(*started);
    RawSocket s = vqtest::RawConnect(port);
    EXPECT_TRUE(s.ok());
    s.Write(bytes);
    if (close_after) {
      return true;
    }
    return s.WaitForClose(15s);
  }

  // After a fault: nothing reached the user, and with a good peer the link
  // (started again when the first start failed) works.
  void ExpectRecovered(bool started) {
    EXPECT_EQ(link->Junk(), 0);
    if (link->Dials()) {
      link->StartGoodPeer(port);
      if (!started) {
        ASSERT_TRUE(link->Start(port));
      }
    }
    bool ok = false;
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
      ok = link->Exchange();
    }
    EXPECT_TRUE(ok);
    link->Stop();
    EXPECT_EQ(link->Junk(), 0);
  }

  std::uint16_t port = vqtest::FreePort();
  std::unique_ptr<Link> link;
};

TEST_P(LinkBehaviour, NobodyAtTheOtherEndFailsTheStartCleanly) {
  if (link->Dials()) {
    EXPECT_FALSE(link->Start(vqtest::RefusedPort()));
  } else {
    vqtest::RawListener taken(port);
    ASSERT_TRUE(taken.ok());
    EXPECT_FALSE(link->Start(port));
  }
  link->Stop();
  EXPECT_EQ(link->Delivered(), 0);
}

TEST_P(LinkBehaviour, ASilentPeerNeitherHangsNorBlocksTheLink) {
  if (link->Dials()) {
    vqtest::RawListener listener(port);
    ASSERT_TRUE(listener.ok());
    RawSocket silent;
    std::thread peer([&] { silent = listener.Accept(10s); });
    const bool started = link->Start(port);
    peer.join();
    // Whatever the start said, an exchange with a peer that never answers
    // fails within its time-out.
    EXPECT_FALSE(started && link->Exchange());
    silent.Close();
    listener.Close();
    ExpectRecovered(started);
  } else {
    ASSERT_TRUE(link->Start(port));
    RawSocket silent = vqtest::RawConnect(port);
    ASSERT_TRUE(silent.ok());
    // Others are served while the silent peer holds its connection, and the
    // stop does not wait for it.
    EXPECT_TRUE(link->Exchange());
    link->Stop();
    EXPECT_EQ(link->Junk(), 0);
  }
}

TEST_P(LinkBehaviour, GarbageClosesThePeersConnection) {
  bool started = false;
  const std::string garbage = "HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(200, '\xFF');
  EXPECT_TRUE(Fault(garbage, false, &started));
  ExpectRecovered(started);
}

TEST_P(LinkBehaviour, AnOversizeLengthClosesTheConnectionWithoutAllocating) {
  bool started = false;
  EXPECT_TRUE(Fault(link->Greeting() + link->Header(std::uint64_t{1} << 40) + "abc", false, &started));
  ExpectRecovered(started);
}

TEST_P(LinkBehaviour, AConnectionClosedInTheMiddleOfAMessageDeliversNothing) {
  bool started = false;
  Fault(link->Greeting() + link->Header(100) + std::string(10, 'x'), true, &started);
  ExpectRecovered(started);
}

// A peer that starts a message and then sends nothing more, holding its
// connection open: a kind that bounds a message's progress drops that
// connection within its bound (the pusher at the peer's first byte), and
// nothing reaches the user.
TEST_P(LinkBehaviour, AMessageThatStallsHalfwayDropsTheConnection) {
  if (!link->DropsAStalledMessage()) {
    GTEST_SKIP() << "no read-progress bound: a stalled message ends with its user's time-out";
  }
  bool started = false;
  // The peer waits far longer than the bound for the link to close.
  EXPECT_TRUE(Fault(link->Greeting() + link->Header(100) + std::string(10, 'x'), false, &started));
  ExpectRecovered(started);
}

TEST_P(LinkBehaviour, StopWhileTrafficFlowsEndsQuietly) {
  if (link->Dials()) {
    link->StartGoodPeer(port);
  }
  ASSERT_TRUE(link->Start(port));
  ASSERT_TRUE(link->Exchange());
  const int before = link->Delivered();
  link->StartTraffic();
  // Some traffic arrives first (a pusher's user sees none: no wait).
  if (std::string(GetParam().name).find("Pusher") == std::string::npos) {
    EXPECT_TRUE(vqtest::Eventually([&] { return link->Delivered() >= before + 10; }, 5s));
  }
  link->Quiet();
  link->Stop();
  const int after = link->Delivered();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(link->Delivered(), after);
  link->EndTraffic();
  EXPECT_EQ(link->Junk(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LinkBehaviour, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
