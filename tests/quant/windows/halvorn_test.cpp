// The relay in the test's process, between two framed TCP servers playing
// the vendor's data and subscription servers and clients playing the SDK on
// its request pipe.
#include "quant/windows/halvorn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_client.h"
#include "peers/relay_peer.h"
#include "peers/stalled_resolver.h"
#include "peers/tcp_ports.h"
#include "test_env.h"

namespace {

using vqtest::PeerAction;
using vqtest::RelayClient;

// The frame of a heartbeat as the relay must send it on either link.
std::string ExpectedHeartbeat(int id) {
  QUOTE::Heartbeat heartbeat;
  envelope::Packet packet;
  packet.setRequestId(id);
  packet.setServantName("quote");
  packet.setFuncName("heartbeat");
  packet.put("req", heartbeat);
  return vqtest::EncodeFrame(packet);
}

// A decoded reply of the relay.
struct Reply {
  envelope::Packet packet;
  BEC::ResponseDetail detail;
  int result = -1;
};

Reply Decode(const std::optional<std::string>& frame) {
  Reply reply;
  EXPECT_TRUE(frame.has_value());
  if (frame && vqtest::DecodeFrame(*frame, reply.packet)) {
    reply.packet.get("ipc", reply.detail);
    reply.packet.get("", reply.result);
  } else {
    ADD_FAILURE() << "reply does not decode";
  }
  return reply;
}

// A reply envelope that answers `request` with `result` under "" and a
// marker structure under "rsp".
PeerAction Answer(envelope::Packet& request, int result, int marker) {
  QUOTE::SubInfoRsp rsp;
  rsp.int0 = marker;
  return vqtest::ReplyWith(request, rsp, result);
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.SetHandler(dataScript.Handler());
    sub.SetHandler(subScript.Handler());
    settings.dataHost = "127.0.0.1";
    settings.dataPort = data.port();
    settings.subHost = "127.0.0.1";
    settings.subPort = sub.port();
    settings.listenUrl = vqtest::UniqueIpcAddress("reqmode");
    settings.pushPrefix = "ipc://" + vqtest::TempHome() + "/";
  }

  void Start(int workers = 4) {
    relay = std::make_unique<vqrelay::Halvorn>(settings);
    relay->setWorkers(workers);
    ASSERT_TRUE(relay->start());
  }

  std::unique_ptr<RelayClient> Client() {
    return std::make_unique<RelayClient>(settings.listenUrl, settings.pushPrefix);
  }

  // A query of the given subtype with a Heartbeat as its "req".
  std::string Query(RelayClient& client, int subType, int id, const std::string& servant,
                    const std::string& func) {
    QUOTE::Heartbeat req;
    return client.Frame(vqrelay::kTypeQuery, subType, id, servant, func, &req);
  }

  // The decoded requests the data server received for servant/function.
  std::vector<envelope::Packet> Upstream(const std::string& func) {
    std::vector<envelope::Packet> out;
    for (const envelope::Packet& p : dataScript.Requests()) {
      if (p.getFuncName() == func) {
        out.push_back(p);
      }
    }
    return out;
  }

  vqtest::LogCapture log;
  vqtest::PacketScript dataScript;
  vqtest::PacketScript subScript;
  vqtest::FrameServer data;
  vqtest::FrameServer sub;
  vqrelay::RelaySettings settings;
  std::unique_ptr<vqrelay::Halvorn> relay;  // destroyed first
};

TEST(RelayHeartbeat, DueMoreThanThreeSecondsAfterTheLastAttempt) {
  struct Case {
    std::int64_t now, last;
    bool due;
  };
  for (const Case& c : {Case{1000, 0, true}, Case{1003, 1000, false}, Case{1004, 1000, true},
                        Case{1000, 1000, false}, Case{999, 1000, false}}) {
    EXPECT_EQ(vqrelay::HeartbeatDue(c.now, c.last), c.due) << c.now << " " << c.last;
  }
}

// The first pair leaves at once, the subscription link's first; the next
// pair follows at the next due tick. Every heartbeat takes a fresh id.
TEST_F(RelayTest, HeartbeatsLeaveOnBothLinksByteExact) {
  Start();
  ASSERT_TRUE(data.frames().WaitFor(2));
  ASSERT_TRUE(sub.frames().WaitFor(2));
  const std::vector<std::string> subFrames = sub.frames().Items();
  const std::vector<std::string> dataFrames = data.frames().Items();
  EXPECT_EQ(subFrames[0], ExpectedHeartbeat(0));
  EXPECT_EQ(dataFrames[0], ExpectedHeartbeat(1));
  EXPECT_EQ(subFrames[1], ExpectedHeartbeat(2));
  EXPECT_EQ(dataFrames[1], ExpectedHeartbeat(3));
}

TEST_F(RelayTest, ProxiedQueryKeepsTheServersResultAndRestoresTheClientsId) {
  dataScript.Otherwise([](envelope::Packet& request) { return Answer(request, 7, 42); });
  Start();
  auto client = Client();
  for (int subType : {2, 3, 4, 5, 8, 9, 10, 11}) {
    SCOPED_TRACE(subType);
    const int id = 5000 + subType;
    Reply reply = Decode(client->Send(Query(*client, subType, id, "quote", "getKLine")));
    EXPECT_EQ(reply.packet.getRequestId(), id);
    EXPECT_EQ(reply.packet.getServantName(), "quote");
    EXPECT_EQ(reply.packet.getFuncName(), "getKLine");
    EXPECT_EQ(reply.result, 7);  // the server's code, not the relay's 0
    EXPECT_EQ(reply.detail.type, 1);
    EXPECT_EQ(reply.detail.subType, subType);
    EXPECT_EQ(reply.detail.code, 0);
    QUOTE::SubInfoRsp rsp;
    reply.packet.get("rsp", rsp);
    EXPECT_EQ(rsp.int0, 42);
  }
  // The server saw the relay's own ids and the client's routing and request.
  const std::vector<envelope::Packet> upstream = Upstream("getKLine");
  ASSERT_EQ(upstream.size(), 8u);
  for (envelope::Packet p : upstream) {
    EXPECT_LT(p.getRequestId(), 5000);
    BEC::RequestDetail detail;
    p.get("ipc", detail);
    EXPECT_EQ(detail.clientId, client->id());
    QUOTE::Heartbeat req;
    EXPECT_NO_THROW(p.get("req", req));
  }
}

// The first request's answer comes after the wait ran out: the client gets
// the time-out reply, and the late answer reaches nobody, not even the next
// request, which is in flight when it arrives.
TEST_F(RelayTest, SilentUpstreamGivesTheTimeOutReplyAndTheLateAnswerIsDropped) {
  std::atomic<int> calls{0};
  dataScript.On("quote", "getQuote", [&](envelope::Packet& request) {
    const int n = ++calls;
    PeerAction action = Answer(request, 0, n);
    action.delay = std::chrono::milliseconds(n == 1 ? 3500 : 1000);
    return action;
  });
  Start();
  auto client = Client();
  Reply late = Decode(client->Send(Query(*client, 11, 1, "quote", "getQuote")));
  EXPECT_EQ(late.detail.code, 2);
  EXPECT_EQ(late.detail.message.rfind(vqrelay::kTimeoutText, 0), 0u) << late.detail.message;
  EXPECT_EQ(late.result, 0);
  EXPECT_EQ(late.packet.attributes.count("rsp"), 0u);
  EXPECT_TRUE(log.Has("get async message timeout, key: " + client->id() + "0"));

  Reply next = Decode(client->Send(Query(*client, 11, 2, "quote", "getQuote")));
  EXPECT_EQ(next.detail.code, 0);
  QUOTE::SubInfoRsp rsp;
  next.packet.get("rsp", rsp);
  EXPECT_EQ(rsp.int0, 2);
  EXPECT_EQ(next.packet.getRequestId(), 2);
}

// An answer whose header names the request but whose attributes do not
// decode; an answer that does not decode at all cannot be matched and only
// runs the request into its time-out.
TEST_F(RelayTest, UndecodableUpstreamAnswerGivesCode3) {
  dataScript.On("quote", "getHoliDay", [](envelope::Packet& request) {
    vqbase::RequestPacket header;
    header.version = 3;
    header.requestId = request.getRequestId();
    header.servantName = "quote";
    header.funcName = "getHoliDay";
    header.buffer = {'\xFF', '\xFF', '\x01'};
    Orvex::protocol::BaseOutputStream out;
    header.write(out);
    return PeerAction::Reply(vqtest::RawFrame(std::string(out.getBuffer(), out.getLength())));
  });
  Start();
  auto client = Client();
  Reply reply = Decode(client->Send(Query(*client, 5, 9, "quote", "getHoliDay")));
  EXPECT_EQ(reply.detail.code, 3);
  EXPECT_EQ(reply.packet.getRequestId(), 9);
  EXPECT_EQ(reply.result, 0);
  EXPECT_TRUE(log.Has("decode proxy ret pack failed"));
}

// Requests the relay answers itself, without the data server.
TEST_F(RelayTest, RequestsAnsweredByTheRelayItself) {
  Start();
  auto client = Client();
  envelope::Packet noIpc;
  noIpc.setRequestId(3);
  noIpc.setServantName("quote");
  noIpc.setFuncName("getQuote");

  // The error reply to a frame that does not decode, byte for byte.
  envelope::Packet error;
  error.setServantName("NULL");
  error.setFuncName("NULL");
  error.put("", 0);
  BEC::ResponseDetail errorDetail;
  errorDetail.type = 1;
  errorDetail.subType = 1;
  errorDetail.code = 1;
  errorDetail.message =
      "\xBD\xE2\xB0\xFC\xCA\xA7\xB0\xDC \xC7\xEB\xB2\xBB\xD2\xAA\xB7\xA2\xC0\xB1\xBC\xA6\xB0"
      "\xFC\xB9\xFD\xC0\xB4\xA3\xA1";  // 解包失败 请不要发辣鸡包过来！
  error.put("ipc", errorDetail);
  const std::string errorFrame = vqtest::EncodeFrame(error);

  EXPECT_EQ(client->Send(""), std::optional<std::string>(""));
  EXPECT_EQ(client->Send("garbage"), std::optional<std::string>(errorFrame));
  EXPECT_EQ(client->Send(vqtest::EncodeFrame(noIpc)), std::optional<std::string>(errorFrame));
  EXPECT_TRUE(log.Has(errorDetail.message));

  const QUOTE::Heartbeat* none = nullptr;
  EXPECT_EQ(client->Send(client->Frame(5, 1, 4, "quote", "getQuote", none)), std::optional<std::string>(""));

  struct Case {
    int type, subType, code;
  };
  for (const Case& c : {Case{1, 6, 1}, Case{1, 0, 1}, Case{1, 7, 1}, Case{1, 12, 1}, Case{1, -1, 1},
                        Case{2, 8, 0}, Case{2, 3, 0}}) {
    SCOPED_TRACE(std::to_string(c.type) + "," + std::to_string(c.subType));
    const Reply reply =
        Decode(client->Send(client->Frame(c.type, c.subType, 77, "quote", "heartbeat", none)));
    EXPECT_EQ(reply.packet.getRequestId(), 77);
    EXPECT_EQ(reply.packet.getServantName(), "quote");
    EXPECT_EQ(reply.packet.getFuncName(), "heartbeat");
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.detail.type, c.type);
    EXPECT_EQ(reply.detail.subType, c.subType);
    EXPECT_EQ(reply.detail.code, c.code);
    EXPECT_EQ(reply.detail.message, "");
  }
  EXPECT_TRUE(Upstream("getQuote").empty());
}

// A dropped link is replaced within about a second and proxying works again;
// the subscription link likewise.
TEST_F(RelayTest, UpstreamDropIsFollowedByANewLink) {
  dataScript.Otherwise([](envelope::Packet& request) { return Answer(request, 0, 1); });
  Start();
  ASSERT_TRUE(data.WaitForAccepted(1));
  ASSERT_TRUE(sub.WaitForAccepted(1));
  data.CloseClients();
  sub.CloseClients();
  ASSERT_TRUE(data.WaitForAccepted(2));
  ASSERT_TRUE(sub.WaitForAccepted(2));
  ASSERT_TRUE(log.WaitFor("restart reqconnection thread done"));
  ASSERT_TRUE(log.WaitFor("restart subconnection thread done"));
  EXPECT_TRUE(log.Has("start reconnecting to reqserver"));
  EXPECT_TRUE(log.Has("reconnect to subserver succeed"));
  auto client = Client();
  Reply reply = Decode(client->Send(Query(*client, 10, 8, "quote", "getKLine")));
  EXPECT_EQ(reply.detail.code, 0);
  EXPECT_EQ(reply.packet.getRequestId(), 8);
}

// The reconnect thread and a sender whose send found the data link down both
// ask for the link to be replaced: it is replaced once, and the sender's
// query goes out on the new link and is answered. The seams order the race:
// the reconnect thread, having found the link broken, waits until the
// query's send has failed; the query's thread then waits until the
// reconnect thread's connection was accepted before it asks for its own
// replacement. Heartbeats after the first are kept out of the scenario.
TEST_F(RelayTest, TheReconnectThreadAndAFailedSenderReplaceTheLinkOnce) {
  dataScript.Otherwise([](envelope::Packet& request) { return Answer(request, 0, 1); });
  settings.heartbeatGapSeconds = 3600;
  std::promise<void> brokenSeen;
  std::promise<void> sendFailed;
  std::shared_future<void> sendFailedSeen = sendFailed.get_future().share();
  std::atomic<int> brokenCalls{0};
  std::atomic<int> failedCalls{0};
  settings.linkBroken = [&](const std::string& link) {
    if (link == "reqserver" && brokenCalls++ == 0) {
      brokenSeen.set_value();
      sendFailedSeen.wait_for(std::chrono::seconds(30));
    }
  };
  settings.sendFailed = [&](const std::string& link) {
    if (link == "reqserver" && failedCalls++ == 0) {
      sendFailed.set_value();
      data.WaitForAccepted(2);
    }
  };
  Start();
  ASSERT_TRUE(data.WaitForAccepted(1));
  ASSERT_TRUE(data.frames().WaitFor(1));  // the first heartbeat
  data.CloseClients();
  ASSERT_EQ(brokenSeen.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto client = Client();
  Reply reply = Decode(client->Send(Query(*client, 10, 8, "quote", "getKLine")));
  EXPECT_EQ(reply.detail.code, 0);
  EXPECT_EQ(reply.packet.getRequestId(), 8);
  EXPECT_EQ(failedCalls.load(), 1);
  EXPECT_EQ(data.Accepted(), 2u);
  EXPECT_EQ(log.Count("start reconnecting to reqserver"), 1u);
}

// The data server's name stops resolving (its name server no longer
// answers) as its link drops: each reconnect gives up on the name at the
// connect bound with a line naming it, the subscription link's heartbeats go
// on (a failed data-link heartbeat runs a reconnect on the heartbeat thread,
// which costs it the bound at most), and the relay stops without waiting for
// the name server.
TEST_F(RelayTest, AStalledNameLookupHoldsUpNeitherTheOtherLinkNorTheStop) {
  vqtest::StalledResolver names(
      boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), data.port()));
  settings.dataHost = "data-server.example";
  settings.linkLimits.resolver = names.resolver();
  Start();
  ASSERT_TRUE(data.WaitForAccepted(1));
  names.Stall();
  data.CloseClients();
  ASSERT_TRUE(names.WaitForStalled(1));
  const std::size_t beats = sub.frames().Count();
  EXPECT_TRUE(sub.frames().WaitFor(beats + 1));
  EXPECT_TRUE(log.WaitFor("host lookup of data-server.example did not end within 3000 ms"));
  relay.reset();
  EXPECT_FALSE(log.Has("reconnect to reqserver succeed"));
}

// A frame from the data server that stops halfway no longer holds the link:
// it is dropped after the read-progress bound and replaced, and queries go
// through again.
TEST_F(RelayTest, AStalledUpstreamFrameGetsTheLinkReplaced) {
  dataScript.Otherwise([](envelope::Packet& request) { return Answer(request, 0, 1); });
  settings.linkLimits.stall_timeout = std::chrono::milliseconds(500);
  Start();
  ASSERT_TRUE(data.WaitForAccepted(1));
  data.WriteRaw(std::string("\0\0\0\x64", 4) + std::string(10, 'x'));
  ASSERT_TRUE(data.WaitForAccepted(2));
  ASSERT_TRUE(log.WaitFor("restart reqconnection thread done"));
  EXPECT_TRUE(log.Has("[reqserver] network exception: a frame made no progress for 500 ms"));
  auto client = Client();
  Reply reply = Decode(client->Send(Query(*client, 10, 8, "quote", "getKLine")));
  EXPECT_EQ(reply.detail.code, 0);
}

// A flood of frames that do not decode writes a few limited lines, not one
// each.
TEST_F(RelayTest, AFloodOfUndecodableFramesKeepsTheLogShort) {
  Start();
  ASSERT_TRUE(sub.WaitForAccepted(1));
  const std::string tiny("\0\0\0\x04", 4);
  std::string flood;
  for (int i = 0; i < 50000; ++i) {
    flood += tiny;
  }
  sub.WriteRaw(flood);
  const auto burst = static_cast<std::size_t>(LogLimiter::kDefaultBurst);
  ASSERT_TRUE(vqtest::Eventually([&] { return log.Count("[subserver] decode failed") >= burst; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the rest of the flood meanwhile
  EXPECT_LE(log.Count("[subserver] decode failed"), burst);
}

// While the data server is down, a proxied request fails at once (it was
// never sent) and the relay keeps trying to reconnect.
TEST_F(RelayTest, RequestWhileTheDataServerIsDownFails) {
  Start();
  data.Stop();
  ASSERT_TRUE(log.WaitFor("try reconnect to reqserver failed"));
  auto client = Client();
  Reply reply = Decode(client->Send(Query(*client, 10, 8, "quote", "getKLine")));
  EXPECT_EQ(reply.detail.code, 1);
  data.Restart();
  ASSERT_TRUE(log.WaitFor("reconnect to reqserver succeed"));
}

// N workers hold N requests at once: the server answers none until all N
// arrived, so every one succeeds only when they were served in parallel.
TEST_F(RelayTest, NWorkersServeNSlowRequestsInParallel) {
  constexpr int kWorkers = 4;
  Start(kWorkers);
  std::vector<std::unique_ptr<RelayClient>> clients;
  std::vector<std::optional<std::string>> replies(kWorkers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWorkers; ++i) {
    clients.push_back(Client());
  }
  for (int i = 0; i < kWorkers; ++i) {
    threads.emplace_back(
        [&, i] { replies[i] = clients[i]->Send(Query(*clients[i], 10, 100 + i, "quote", "getKLine")); });
  }
  ASSERT_TRUE(vqtest::Eventually([&] { return Upstream("getKLine").size() == kWorkers; }));
  PeerAction answers;
  for (envelope::Packet& request : Upstream("getKLine")) {
    answers.frames.push_back(Answer(request, 0, request.getRequestId()).frames[0]);
  }
  data.Push(answers);
  for (std::thread& t : threads) {
    t.join();
  }
  for (int i = 0; i < kWorkers; ++i) {
    Reply reply = Decode(replies[i]);
    EXPECT_EQ(reply.detail.code, 0);
    EXPECT_EQ(reply.packet.getRequestId(), 100 + i);
  }
}

TEST_F(RelayTest, StartFailsWhenTheDataServerIsUnreachableAndLeavesTheOtherUntried) {
  settings.dataPort = vqtest::RefusedPort();
  relay = std::make_unique<vqrelay::Halvorn>(settings);
  relay->setWorkers(2);
  EXPECT_FALSE(relay->start());
  EXPECT_TRUE(log.Has("[start] connect to server failed"));
  EXPECT_EQ(sub.Accepted(), 0u);
}

TEST_F(RelayTest, StartFailsWhenTheRequestPipeIsTaken) {
  vqtest::PipeReplyPeer squatter(settings.listenUrl);
  ASSERT_EQ(squatter.error(), 0);
  relay = std::make_unique<vqrelay::Halvorn>(settings);
  relay->setWorkers(2);
  EXPECT_FALSE(relay->start());
  EXPECT_EQ(data.Accepted(), 0u);
}

// Async keys: a client id followed by its sequence number; a key is
// registered once, and waiting on an unknown key fails at once.
TEST_F(RelayTest, ReplyWaitTableKeys) {
  relay = std::make_unique<vqrelay::Halvorn>(settings);
  EXPECT_TRUE(relay->setAsyncMessage("c0"));
  EXPECT_FALSE(relay->setAsyncMessage("c0"));
  EXPECT_TRUE(log.Has("set async message error, key already exist: c0"));
  std::string frame;
  EXPECT_FALSE(relay->getAsyncMessage("nokey", frame));
  EXPECT_TRUE(log.Has("get async message error, key not exist: nokey"));
}

}  // namespace

namespace {

const std::string kKind = "realtime";

std::string Key(const std::string& code) { return code + "_" + kKind; }

// GBK texts of the subscription replies.
const std::string kSubRejected = "\xB6\xA9\xD4\xC4\xB7\xB5\xBB\xD8\xBD\xE1\xB9\xFB\xB4\xED\xCE\xF3:";
const std::string kSubSetupFailed =
    "\xB6\xA9\xD4\xC4\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xB0\xD6\xC3\xC8\xCE\xCE\xF1\xD2\xEC\xB3\xA3:";
const std::string kUnsubNotFound = "\xB6\xA9\xD4\xC4\xCE\xB4\xD5\xD2\xB5\xBD:";

// The subscription server: accepts every (un)subscription except the codes
// in `reject`, after `delay`; records each as "code action".
class SubscriptionTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    subScript.On("Subscrible", "doSubscrible", [this](envelope::Packet& request) {
      QUOTE::SubInfoReq req;
      request.get("req", req);
      const std::string code = req.codes.empty() ? "" : req.codes[0];
      upstream.Add(code + " " + std::to_string(static_cast<int>(req.action)));
      QUOTE::SubInfoRsp rsp;
      std::lock_guard<std::mutex> lock(mtx);
      rsp.int0 = reject.count(code) != 0 ? 5 : 0;
      PeerAction action = vqtest::ReplyWith(request, rsp);
      action.delay = delay;
      return action;
    });
  }

  Reply Subscribe(RelayClient& client, const std::vector<std::string>& codes, int action = 0, int type = 3) {
    QUOTE::SubInfoReq req;
    req.codes = codes;
    req.action = static_cast<QUOTE::E_SUB_ACTION>(action);
    req.biz = kKind;
    return Decode(client.Send(client.Frame(type, 6, 40, "Subscrible", "doSubscrible", &req)));
  }

  // A real-time frame of the subscription server for a code.
  static std::string Realtime(const std::string& code, float price) {
    envelope::Packet packet;
    packet.setServantName("doRealtimePush");
    packet.setFuncName("realtime");
    packet.put("", 0);
    BEC::SecQuote quote;
    quote.code = code;
    quote.price = price;
    packet.put("rsp", quote);
    return vqtest::EncodeFrame(packet);
  }

  // The relay may still go upstream while it stops (a client dropped at the
  // end of a test is unsubscribed), and the subscription server's handler
  // uses this fixture's members, which die before the base's relay and
  // servers: the relay stops, and the handler is gone, before they do.
  void TearDown() override {
    relay.reset();
    sub.SetHandler(nullptr);
    sub.Stop();  // runs on the server's thread: a handler running there has returned
  }

  std::mutex mtx;  // guards reject and delay
  std::set<std::string> reject;
  std::chrono::milliseconds delay{0};
  vqtest::Collector upstream;
};

TEST_F(SubscriptionTest, TwoClientsShareOneUpstreamSubscriptionAndGetEveryFrame) {
  Start();
  auto a = Client();
  auto b = Client();
  EXPECT_EQ(Subscribe(*a, {"0101600000"}).detail.code, 0);
  EXPECT_EQ(Subscribe(*b, {"0101600000"}).detail.code, 0);
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"0101600000 0"}));
  EXPECT_EQ(log.Count("main sub: " + Key("0101600000")), 1u);
  const std::string first = Realtime("0101600000", 10.5f);
  const std::string second = Realtime("0101600000", 10.6f);
  PeerAction frames;
  frames.frames = {first, Realtime("0001000001", 1.0f), second};
  sub.Push(frames);
  ASSERT_TRUE(a->pushes().WaitFor(2));
  ASSERT_TRUE(b->pushes().WaitFor(2));
  EXPECT_EQ(a->pushes().Items(), (std::vector<std::string>{first, second}));
  EXPECT_EQ(b->pushes().Items(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(log.WaitFor("push message failed: " + Key("0001000001") + " can't find sub info"));
}

TEST_F(SubscriptionTest, ARejectedCodeStopsTheRequest) {
  reject = {"B"};
  Start();
  auto client = Client();
  const Reply reply = Subscribe(*client, {"A", "B", "C"});
  EXPECT_EQ(reply.detail.code, 1);
  EXPECT_EQ(reply.detail.message, kSubRejected + Key("B"));
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"A 0", "B 0"}));
  // A stays subscribed, but the client got no pusher from this request.
  sub.Push(PeerAction::Reply(Realtime("A", 1.0f)));
  EXPECT_TRUE(log.WaitFor("push message failed: " + Key("A") + " can't find pusher"));
  EXPECT_EQ(client->pushes().Count(), 0u);
}

// Unsubscribing goes upstream only when the key's last client leaves; the
// SDK's own unsubscribe (type 3, action 1) removes and is never stored.
TEST_F(SubscriptionTest, UnsubscribeGoesUpstreamOnlyForAnEmptiedKey) {
  Start();
  auto a = Client();
  auto b = Client();
  ASSERT_EQ(Subscribe(*a, {"X"}).detail.code, 0);
  ASSERT_EQ(Subscribe(*b, {"X"}).detail.code, 0);
  Reply left = Subscribe(*a, {"X"}, 0, 4);
  EXPECT_EQ(left.detail.code, 0);
  QUOTE::SubInfoRsp rsp;
  left.packet.get("rsp", rsp);
  EXPECT_EQ(rsp.int0, 0);
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"X 0"}));
  const Reply sdkUnsub = Subscribe(*b, {"X"}, 1);
  EXPECT_EQ(sdkUnsub.detail.code, 0);
  EXPECT_EQ(sdkUnsub.packet.attributes.count("rsp"), 0u);
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"X 0", "X 1"}));
  EXPECT_TRUE(log.Has("main unsub:" + Key("X")));

  Reply unknown = Subscribe(*a, {"X"}, 0, 4);
  EXPECT_EQ(unknown.detail.code, 1);
  EXPECT_EQ(unknown.detail.message, kUnsubNotFound + Key("X") + ";");
  unknown.packet.get("rsp", rsp);
  EXPECT_EQ(rsp.int0, 0);
  // Subscribing again after the upstream unsubscribe goes upstream again.
  EXPECT_EQ(Subscribe(*a, {"X"}).detail.code, 0);
  EXPECT_EQ(upstream.Count(), 3u);
}

// A last unsubscribe whose upstream answer is slow, and a new subscriber of
// the same key meanwhile: the key ends subscribed upstream, and the new
// subscriber gets its quotes.
TEST_F(SubscriptionTest, LastUnsubscribeAndNewSubscribeDoNotInterleave) {
  Start();
  auto a = Client();
  auto b = Client();
  ASSERT_EQ(Subscribe(*a, {"X"}).detail.code, 0);
  delay = std::chrono::milliseconds(1000);
  std::thread leaving([&] { EXPECT_EQ(Subscribe(*a, {"X"}, 0, 4).detail.code, 0); });
  ASSERT_TRUE(upstream.WaitFor(2));  // the upstream unsubscribe is on its way
  EXPECT_EQ(Subscribe(*b, {"X"}).detail.code, 0);
  leaving.join();
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"X 0", "X 1", "X 0"}));
  sub.Push(PeerAction::Reply(Realtime("X", 2.0f)));
  ASSERT_TRUE(b->pushes().WaitFor(1));
}

TEST_F(SubscriptionTest, AFailedPushDialRefusesTheSubscriptionAndKeepsServing) {
  Start();
  vqtest::RelayClient ghost(settings.listenUrl, settings.pushPrefix + "elsewhere/");
  const Reply refused = Subscribe(ghost, {"X"});
  EXPECT_EQ(refused.detail.code, 1);
  EXPECT_EQ(refused.detail.message, kSubSetupFailed + Key("X"));
  EXPECT_TRUE(log.Has("[pusher] nng_stream_dialer_dial failed"));
  auto client = Client();
  EXPECT_EQ(Subscribe(*client, {"X"}).detail.code, 0);
  sub.Push(PeerAction::Reply(Realtime("X", 2.0f)));
  ASSERT_TRUE(client->pushes().WaitFor(1));
}

// After the subscription server dropped the link, every stored key is
// subscribed again on the new link, also past a key the server refuses.
TEST_F(SubscriptionTest, ReconnectionResubscribesEveryKey) {
  Start();
  auto client = Client();
  ASSERT_EQ(Subscribe(*client, {"K1", "K2", "K3"}).detail.code, 0);
  {
    std::lock_guard<std::mutex> lock(mtx);
    reject = {"K1"};
  }
  sub.CloseClients();
  ASSERT_TRUE(log.WaitFor("resubscribe codes done"));
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"K1 0", "K2 0", "K3 0", "K1 0", "K2 0", "K3 0"}));
  EXPECT_TRUE(log.Has("sub return value error,key:Main"));
  EXPECT_TRUE(log.Has("resub: " + Key("K3")));
  sub.Push(PeerAction::Reply(Realtime("K3", 3.0f)));
  ASSERT_TRUE(client->pushes().WaitFor(1));
}

// A client silent for more than 10 s is dropped: its pusher is closed and
// each key it left empty is unsubscribed upstream.
TEST_F(SubscriptionTest, TheReaperDropsASilentClient) {
  Start();
  auto silent = Client();
  auto other = Client();
  ASSERT_EQ(Subscribe(*silent, {"S", "T"}).detail.code, 0);
  ASSERT_EQ(Subscribe(*other, {"T"}).detail.code, 0);
  std::atomic<bool> beating{true};
  std::thread heart([&] {
    QUOTE::Heartbeat none;
    while (beating) {
      other->Send(other->Frame(2, 8, 1, "quote", "heartbeat", &none));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  EXPECT_TRUE(log.WaitFor("kill client:" + silent->id(), std::chrono::seconds(20)));
  beating = false;
  heart.join();
  EXPECT_TRUE(log.Has("remove sub:" + Key("S")));
  EXPECT_FALSE(log.Has("remove sub:" + Key("T")));
  EXPECT_FALSE(log.Has("kill client:" + other->id()));
  EXPECT_EQ(upstream.Items(), (std::vector<std::string>{"S 0", "T 0", "S 1"}));
}

}  // namespace
