// The request client without strategy runtimes: response routing over a real
// TCP link, heartbeats over a real request pipe, settings and registries.
#include "bizreqrsp/VQUserApi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bizreqrsp/connectadaptor.h"
#include "peers/frame_server.h"
#include "peers/relay_peer.h"
#include "test_env.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

// Records the topics an engine offers it and takes every event.
class Probe : public RegInterface {
 public:
  // Takes over the event: it is deleted here and the caller's pointer is emptied, so that the
  // engine does not use it again. The tag has to be read before the delete.
  void ProcessEvent(eventT*& event) override {
    if (event == nullptr) return;
    topics.Add(event->Tag());
    delete event;
    event = nullptr;
  }
  // Tests wait on this collector, since events arrive asynchronously after a push.
  vqtest::Collector topics;
};

// Builds a reply whose event carries the topic "servant/func", which is what the tests register
// for. The id matters only where a test compares it with a request's wait.
std::string Envelope(const char* servant, const char* func, int id = 1) {
  envelope::Packet packet;
  packet.setRequestId(id);
  packet.setServantName(servant);
  packet.setFuncName(func);
  packet.put("", 0);
  return vqtest::EncodeFrame(packet);
}

// The machinery started, with a TCP basic link to a frame server.
class Machinery : public ::testing::Test {
 protected:
  // The machinery has to run before the client is fetched and before Listen uses the engines.
  void SetUp() override {
    GQueueMgrWrap::StartGQueueMgrWrap();
    api = GQueueMgrWrap::GetUserApi();
  }
  // The order matters: the probe is taken off the engines while they still exist, then the client
  // reference is dropped, and only then is the machinery released. The engines hold a bare pointer
  // to the probe, which dies with the fixture.
  void TearDown() override {
    for (auto& registration : registrations) registration.first->UnRegister(registration.second, &probe);
    api.reset();
    GQueueMgrWrap::ReleaseGQueueMgrWrap();
  }
  // Remembers each registration so that TearDown can undo it. Call it before connecting, or an
  // early frame may find no handler.
  void Listen(EventEngine* engine, const std::string& topic) {
    engine->Register(topic, &probe);
    registrations.emplace_back(engine, topic);
  }
  void ConnectTcp() { ASSERT_EQ(GQueueMgrWrap::BaseCon(server.address().c_str(), VQApi::kConnTcp), 0); }

  vqtest::FrameServer server;
  std::shared_ptr<VQApi::VQUserApi> api;
  Probe probe;
  std::vector<std::pair<EventEngine*, std::string> > registrations;
};

TEST_F(Machinery, RepliesAreRoutedToTheEngineOfTheirServant) {
  struct Route {
    const char* servant;
    bool market;
  };
  // Only Subscrible and doRealtimePush belong to the market engine, although all the frames come
  // in over the basic link: the servant decides, not the link.
  const Route routes[] = {{"pipe", false},         {"FinaFactorServer", false},
                          {"account", false},      {"Subscrible", true},
                          {"kline", false},        {"quote", false},
                          {"quantdata", false},    {"quotecalc", false},
                          {"base", false},         {"QuotePCSort", false},
                          {"doRealtimePush", true}};
  for (const Route& route : routes) {
    // Subscribed on the other engine too: only the right one may offer it.
    const std::string topic = std::string(route.servant) + "/f";
    Listen(route.market ? GlobalQueueMgr::market_engine : GlobalQueueMgr::basic_engine, topic);
    Listen(route.market ? GlobalQueueMgr::basic_engine : GlobalQueueMgr::market_engine, topic + "-wrong");
  }
  ConnectTcp();
  ASSERT_TRUE(server.WaitForAccepted(1));
  vqtest::PeerAction push;
  for (const Route& route : routes) push.frames.push_back(Envelope(route.servant, "f"));
  server.Push(push);
  ASSERT_TRUE(probe.topics.WaitFor(std::size(routes)));
  std::vector<std::string> expected;
  for (const Route& route : routes) expected.push_back(std::string(route.servant) + "/f");
  std::vector<std::string> got = probe.topics.Items();
  // Two engines deliver independently, so the order of arrival across them is not fixed; both
  // lists are sorted before they are compared.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(Machinery, EnvelopeOfAnUnknownServantIsDroppedWithAMessage) {
  Listen(GlobalQueueMgr::basic_engine, "quote/getQuote");
  ConnectTcp();
  ASSERT_TRUE(server.WaitForAccepted(1));
  // Capturing starts before the push because the message is written while the frame is being
  // handled, not by this thread.
  testing::internal::CaptureStderr();
  vqtest::PeerAction push;
  push.frames = {Envelope("trading", "order"), Envelope("quote", "getQuote")};
  server.Push(push);
  // Frames are decoded in order: once the second arrived, the first is done.
  ASSERT_TRUE(probe.topics.WaitFor(1));
  const std::string err = testing::internal::GetCapturedStderr();
  // Searched for rather than compared whole, so other output on the stream does not matter.
  EXPECT_NE(err.find("unknown serv:trading\n"), std::string::npos) << err;
  EXPECT_EQ(probe.topics.Items(), std::vector<std::string>{"quote/getQuote"});
}

TEST_F(Machinery, GarbageFramesDoNotStopTheResponseThread) {
  Listen(GlobalQueueMgr::basic_engine, "quote/getQuote");
  ConnectTcp();
  ASSERT_TRUE(server.WaitForAccepted(1));
  vqtest::PeerAction push;
  // Each of these has a valid length prefix, so the link accepts it and the failure comes only
  // when the envelope is decoded. The good frame goes last: its arrival shows that the thread
  // survived the three before it.
  push.frames = {vqtest::RawFrame(std::string(40, '\xFF')), vqtest::RawFrame("not an envelope"),
                 vqtest::RawFrame(""), Envelope("quote", "getQuote")};
  server.Push(push);
  ASSERT_TRUE(probe.topics.WaitFor(1));
  EXPECT_EQ(probe.topics.Items(), std::vector<std::string>{"quote/getQuote"});
}

// The reply of a request whose wait already ended is dropped before it is
// decoded; other frames of the link still arrive, in order.
TEST_F(Machinery, LateReplyOfAnEndedRequestIsNotDecoded) {
  // Both topics are registered, so a missing getQuote means that the frame was dropped, not that
  // nobody listened.
  Listen(GlobalQueueMgr::basic_engine, "quote/getQuote");
  Listen(GlobalQueueMgr::basic_engine, "quote/getKLine");
  ConnectTcp();
  ASSERT_TRUE(server.WaitForAccepted(1));
  VQApi::PacketTable& table = GQueueMgrWrap::GetGlobalQueueMgr()->GetReqRsp();
  table.Put(50);
  // A wait of 0 seconds ends without a reply, which records id 50 as ended.
  ASSERT_EQ(table.Wait(50, 0)->GetPackData(), nullptr);  // timed out
  vqtest::PeerAction push;
  // Id 51 was never registered, so it does not count as ended and its frame passes. It is sent
  // second: had the late reply been let through, getQuote would be the first topic collected.
  push.frames = {Envelope("quote", "getQuote", 50), Envelope("quote", "getKLine", 51)};
  server.Push(push);
  ASSERT_TRUE(probe.topics.WaitFor(1));
  EXPECT_EQ(probe.topics.Items(), std::vector<std::string>{"quote/getKLine"});
}

TEST_F(Machinery, HeartbeatsGoEveryThreeSecondsWithFreshIdsAndThePipeId) {
  const std::string url = vqtest::UniqueIpcAddress("relay");
  vqtest::RelayPeer relay(url);
  ASSERT_EQ(relay.error(), 0);
  // Set before the link is opened, so that even the first heartbeat carries it.
  api->set_pipe_id("PIPE-0001");
  ASSERT_EQ(GQueueMgrWrap::BaseCon(url.c_str(), VQApi::kConnReqPipe), 0);

  ASSERT_TRUE(relay.requests().WaitFor(1, std::chrono::seconds(10)));
  const auto first = std::chrono::steady_clock::now();
  // The first and third heartbeats are two pauses apart, about 6 s. The lower bound below is 5 s
  // because the clock starts when the first one is noticed, a little after it was sent.
  ASSERT_TRUE(relay.requests().WaitFor(3, std::chrono::seconds(15)));
  // Sleeping never shortens the pause: two pauses took at least 2 x 3 s.
  EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(5));

  // Starts below any id drawn, the first being 2. Ids need only rise, not follow each other
  // directly, as other requests draw from the same counter.
  int last_id = 0;
  for (const std::string& frame : relay.requests().Items()) {
    envelope::Packet packet;
    ASSERT_TRUE(vqtest::DecodeFrame(frame, packet));
    EXPECT_EQ(packet.getServantName(), "quote");
    EXPECT_EQ(packet.getFuncName(), "heartbeat");
    EXPECT_GT(packet.getRequestId(), last_id);
    last_id = packet.getRequestId();
    auto detail = packet.get<BEC::RequestDetail>("ipc");
    EXPECT_EQ(detail.type, 2);
    EXPECT_EQ(detail.subType, 8);
    EXPECT_EQ(detail.clientId, "PIPE-0001");
    EXPECT_EQ(detail.pipeId, "PIPE-0001");
  }
}

TEST_F(Machinery, HeartbeatsNeedTheirLinks) {
  // Without a link the heartbeats and the login end with different codes: 81098 for either
  // heartbeat, 81087 for the login.
  EXPECT_EQ(api->ReqQryHeartBeat(), 81098);
  EXPECT_EQ(api->ReqSubscribleHeartBeat(), 81098);
  EXPECT_EQ(api->ReqLogin(), 81087);
  // A pull pipe as market link takes no subscription heartbeat.
  ASSERT_EQ(GQueueMgrWrap::MarketCon(vqtest::UniqueIpcAddress("pull").c_str(), VQApi::kConnPullPipe), 0);
  EXPECT_EQ(api->ReqSubscribleHeartBeat(), 0);
  // Shows that no heartbeat was packed: if this draws n, the next draw is n + 1, whereas a
  // heartbeat in between would have taken that id and made it n + 2.
  const int before = api->NextReqId();
  EXPECT_EQ(api->ReqSubscribleHeartBeat(), 0);
  EXPECT_EQ(api->NextReqId(), before + 1);
  ConnectTcp();
  EXPECT_EQ(api->ReqLogin(), 0);
}

TEST_F(Machinery, SettingsAreKept) {
  api->set_serv_addr("ipc:///srv");
  api->set_pipe("ipc:///client");
  api->set_server_cache(0);
  EXPECT_EQ(api->get_serv_addr(), "ipc:///srv");
  EXPECT_EQ(api->get_pc_client_pipe(), "ipc:///client");
  EXPECT_EQ(api->get_server_cache(), 0);
  // A null address is stored as empty text, replacing the earlier one.
  api->set_serv_addr(nullptr);
  EXPECT_EQ(api->get_serv_addr(), "");
}

TEST(VQUserApi, TriggerSyncOfAnUnregisteredIdFreesThePacket) {
  GlobalQueueMgr manager;
  VQApi::VQUserApi api(&manager);
  std::unique_ptr<envelope::Packet> packet(new envelope::Packet);
  // The packet is passed by reference and given up even though nobody waits for id 17; the result
  // is 0 all the same.
  EXPECT_EQ(api.TriggerSync(17, packet), 0);
  EXPECT_EQ(packet, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(api.TrySync(17, 1), nullptr);
  // A search backwards from position 0 matches only at the start, so further output may follow the
  // message.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("no reqid :[17]\n", 0), 0u);
}

TEST(VQUserApi, WithoutARuntimeFactoryNoStrategyIsRegistered) {
  GlobalQueueMgr manager;
  VQApi::VQUserApi api(&manager);
  // A made-up address that serves only as a key; it must never be dereferenced.
  auto* strategy = reinterpret_cast<Strategy*>(0x1000);
  api.AddStrategy(strategy);
  EXPECT_EQ(api.GetImplement(strategy), nullptr);
  // The call returns 1 although nothing is stored: the lookup below still finds no runtime for the
  // request.
  EXPECT_EQ(api.AddReqStrategy(5, strategy), 1);
  EXPECT_EQ(api.GetImplement(5), nullptr);
  api.RemoveStrategy(strategy);  // unregistered: nothing happens
  EXPECT_EQ(api.RemoveReq(5), 0);
}

TEST(VQUserApi, RequestWithoutLinkEndsAt81098WithoutSending) {
  GlobalQueueMgr manager;
  VQApi::VQUserApi api(&manager);
  // A failed request still returns an array, empty and with the code in its status, and the caller
  // has to release it.
  MyDataArray<Tick>* ticks = api.ReqQuoteGetQuote(nullptr, {"SHSE.600000"});
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 81098);
  EXPECT_EQ(ticks->count(), 0);
  ticks->release();
  EXPECT_EQ(api.NextReqId(), 2);  // no id was drawn
}

}  // namespace
