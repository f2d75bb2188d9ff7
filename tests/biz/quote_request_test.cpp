// The quote request end to end: a strategy's runtime dispatches the reply,
// over a request pipe to a peer that answers by the relay's rules and over a
// TCP link to a framed server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "peers/frame_server.h"
#include "peers/relay_peer.h"
#include "test_env.h"

namespace {

using VQApi::GQueueMgrWrap;

// The arrays are handed back through their own release() and not through delete, so the unique_ptr
// needs this deleter.
struct Release {
  void operator()(DataArray<Tick>* array) const { array->release(); }
};
using Ticks = std::unique_ptr<DataArray<Tick>, Release>;

// The values are picked so that derived tick fields can be recognised: 40 + 2 gives the position
// 42, and 1.5 * 300 gives the last amount 450.
BEC::SecQuote Quote(const char* code, float price, int levels) {
  BEC::SecQuote quote;
  quote.code = code;
  quote.price = price;
  quote.open = 10.0f;
  quote.high = 12.5f;
  quote.low = 9.5f;
  quote.cumVolume = 123456;
  quote.lastVolume = 300;
  quote.float30 = 1.5f;
  quote.cumAmount = 2048.0f;
  quote.long29 = 40;
  quote.long42 = 2;
  quote.quoteTime = 93000;
  for (int i = 0; i < levels; ++i) {
    // Prices step away from the last price by 0.01 per level while volumes grow. For price 11.0,
    // the fifth level (i = 4) has the ask price 11.05 and the bid volume 500.
    quote.bidPrices.push_back(price - 0.01f * (i + 1));
    quote.bidVolumes.push_back(100 * (i + 1));
    quote.askPrices.push_back(price + 0.01f * (i + 1));
    quote.askVolumes.push_back(200 * (i + 1));
  }
  return quote;
}

void PutQuotes(envelope::Packet& reply) {
  BEC::QuoteRsp rsp;
  // The reply is the same whatever was asked, so a test that asks for one symbol still gets two
  // ticks. The depths of 5 and 12 lie on either side of the ten levels a tick holds.
  rsp.quotes = {Quote("0101600000", 11.0f, 5), Quote("0000000001", 20.0f, 12)};
  reply.put("rsp", rsp);
}

// The quote request among the requests a peer received (heartbeats may be
// among them too).
envelope::Packet QuoteRequestOf(const std::vector<envelope::Packet>& requests) {
  // The search runs from the back, so with several quote requests the latest is returned.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    if (it->getFuncName() == "getQuote") return *it;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so an empty packet has
  // to be returned.
  ADD_FAILURE() << "no quote request";
  return envelope::Packet();
}

std::vector<envelope::Packet> Decoded(const std::vector<std::string>& frames) {
  // The packets are created up front and filled in place. A frame that does not decode fails the
  // test but keeps its slot, so the positions still match the frames.
  std::vector<envelope::Packet> packets(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(vqtest::DecodeFrame(frames[i], packets[i]));
  return packets;
}

// A strategy registered with the machinery and the peers it may talk to.
class QuoteRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new Strategy());
    api = GQueueMgrWrap::GetUserApi();
    ASSERT_NE(api, nullptr);
  }
  void TearDown() override {
    // The fixture's hold on the api is given up before the strategy goes, the reverse of the order
    // in SetUp.
    api.reset();
    strategy.reset();
  }

  void ConnectRelay() {
    relay.reset(new vqtest::RelayPeer(relay_url));
    ASSERT_EQ(relay->error(), 0);
    // The pipe id is set before the connection is made, and the quote request later carries it in
    // its routing details.
    api->set_pipe_id("PIPE-7");
    ASSERT_EQ(GQueueMgrWrap::BaseCon(relay_url.c_str(), VQApi::kConnReqPipe), 0);
  }
  // Answers quote requests on the TCP server with `answer`; heartbeats that
  // reach the server meanwhile get no answer.
  void ConnectTcp(vqtest::PacketScript::Answer answer) {
    script.On("quote", "getQuote", std::move(answer));
    // The handler is in place before the connection is opened, so no request can arrive at a
    // server that has no answer for it.
    server.SetHandler(script.Handler());
    ASSERT_EQ(GQueueMgrWrap::BaseCon(server.address().c_str(), VQApi::kConnTcp), 0);
  }
  static vqtest::PeerAction Quotes(envelope::Packet& request) {
    // The frame is built without routing details. That is enough on a TCP link, while the same
    // kind of frame on a request pipe is turned down.
    return vqtest::PeerAction::Reply(vqtest::ReplyFrame(request, 0, PutQuotes));
  }

  Ticks Get(const std::vector<std::string>& codes) {
    return Ticks(api->ReqQuoteGetQuote(strategy.get(), codes));
  }

  // The count is raised inside the server's handler and lets it treat the first request
  // differently from later ones.
  std::atomic<int> answered{0};  // quote requests the TCP server answered
  std::unique_ptr<Strategy> strategy;
  std::shared_ptr<VQApi::VQUserApi> api;
  const std::string relay_url = vqtest::UniqueIpcAddress("relay");
  std::unique_ptr<vqtest::RelayPeer> relay;
  vqtest::FrameServer server;
  vqtest::PacketScript script;
};

TEST_F(QuoteRequest, OverARequestPipeReturnsTicks) {
  ConnectRelay();
  relay->SetUpstream([](const envelope::Packet&) {
    vqtest::RelayAnswer answer;
    answer.rsp = PutQuotes;
    return answer;
  });
  Ticks ticks = Get({"SHSE.600000", "SZSE.000001"});
  ASSERT_NE(ticks, nullptr);
  ASSERT_EQ(ticks->status(), 0);
  ASSERT_EQ(ticks->count(), 2);

  const Tick& first = ticks->at(0);
  // Three spellings of one symbol meet here: the caller writes "SHSE.600000", the wire carries
  // "0101600000" and the tick shows "SH.600000".
  EXPECT_STREQ(first.symbol, "SH.600000");
  EXPECT_FLOAT_EQ(first.price, 11.0f);
  EXPECT_FLOAT_EQ(first.open, 10.0f);
  EXPECT_FLOAT_EQ(first.high, 12.5f);
  EXPECT_FLOAT_EQ(first.low, 9.5f);
  EXPECT_DOUBLE_EQ(first.created_at, 93000.0);
  EXPECT_DOUBLE_EQ(first.cum_volume, 123456.0);
  EXPECT_DOUBLE_EQ(first.cum_amount, 2048.0);
  EXPECT_EQ(first.cum_position, 42);
  EXPECT_DOUBLE_EQ(first.last_amount, 450.0);
  EXPECT_EQ(first.last_volume, 300);
  EXPECT_EQ(first.trade_type, 0);
  // Five levels from the reply, the rest zero.
  EXPECT_FLOAT_EQ(first.quotes[4].ask_price, 11.05f);
  EXPECT_EQ(first.quotes[4].bid_volume, 500);
  EXPECT_EQ(first.quotes[5].ask_price, 0.0f);
  EXPECT_EQ(first.quotes[5].ask_volume, 0);
  // Twelve levels in the reply, ten kept.
  const Tick& second = ticks->at(1);
  EXPECT_STREQ(second.symbol, "SZ.000001");
  // The tenth level is the last one kept: 200 * 10 gives 2000. Levels eleven and twelve must not
  // be written past the end of the array.
  EXPECT_EQ(second.quotes[9].ask_volume, 2000);

  // The request carried the standard codes, the pipe id and kind 1, 11.
  envelope::Packet request = QuoteRequestOf(Decoded(relay->requests().Items()));
  EXPECT_EQ(request.getServantName(), "quote");
  EXPECT_EQ(request.getFuncName(), "getQuote");
  EXPECT_EQ(request.get<BEC::QuoteReq>("req").codes, (std::vector<std::string>{"0101600000", "0001000001"}));
  auto detail = request.get<BEC::RequestDetail>("ipc");
  EXPECT_EQ(detail.type, 1);
  EXPECT_EQ(detail.subType, 11);
  EXPECT_EQ(detail.pipeId, "PIPE-7");
}

TEST_F(QuoteRequest, RoutingStatusAndServerResultCodeBecomeTheStatus) {
  ConnectRelay();
  struct Case {
    int code;
    int result;
    int status;
  };
  // The routing code is looked at first: 2 becomes 81083 and the other nonzero codes become 81094.
  // With code 0 the server's result is the status unchanged, even when it is negative.
  const Case cases[] = {
      {2, 0, 81083},    // the relay's own upstream request timed out
      {1, 0, 81094},    // other failures
      {3, 0, 81094},    // upstream answer did not decode
      {0, 1019, 1019},  // served: the server's result code passes through
      {0, -1, -1},
  };
  for (const Case& c : cases) {
    // Code and result are packed into one number for the trace: code 2 with result 0 shows as
    // 200000, and code 0 with result 1019 as 1019.
    SCOPED_TRACE(c.code * 100000 + c.result);
    relay->SetUpstream([c](const envelope::Packet&) {
      vqtest::RelayAnswer answer;
      answer.code = c.code;
      answer.message = c.code == 2 ? "\xC7\xEB\xC7\xF3\xB3\xAC\xCA\xB1:quote" : "";
      answer.result = c.result;
      return answer;
    });
    Ticks ticks = Get({"SHSE.600000"});
    ASSERT_NE(ticks, nullptr);
    EXPECT_EQ(ticks->status(), c.status);
    EXPECT_EQ(ticks->count(), 0);
  }
}

TEST_F(QuoteRequest, OverTcpTheReplyNeedsNoRoutingDetails) {
  ConnectTcp(Quotes);
  Ticks ticks = Get({"SHSE.600000"});
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 0);
  EXPECT_EQ(ticks->count(), 2);
}

TEST_F(QuoteRequest, SilentPeerTimesOutAndItsLateReplyIsFreed) {
  ConnectTcp([this](envelope::Packet& request) {
    vqtest::PeerAction action = Quotes(request);
    // The first reply comes after the 5 s wait; the second after it.
    action.delay = std::chrono::milliseconds(answered++ == 0 ? 6000 : 1500);
    return action;
  });
  testing::internal::CaptureStderr();
  Ticks late = Get({"SHSE.600000"});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->status(), 81083);
  EXPECT_EQ(late->count(), 0);
  // The text is matched exactly as it is printed, with no space between the request's name and
  // "timeout".
  EXPECT_NE(err.find("]ReqQuoteGetQuotetimeout !\n"), std::string::npos) << err;
  // The next request is answered once the late reply has come and gone.
  Ticks next = Get({"SHSE.600000"});
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->status(), 0);
  EXPECT_EQ(next->count(), 2);
}

TEST_F(QuoteRequest, SilentRelayTimesOut) {
  ConnectRelay();
  relay->SetUpstream([](const envelope::Packet&) {
    vqtest::RelayAnswer answer;
    answer.silent = true;
    return answer;
  });
  Ticks ticks = Get({"SHSE.600000"});
  ASSERT_NE(ticks, nullptr);
  // A relay that says nothing and a relay that reports its own time-out with code 2 give the
  // caller the same status.
  EXPECT_EQ(ticks->status(), 81083);
}

TEST_F(QuoteRequest, ReplyThatDoesNotDecodeEndsTheRequestAtOnce) {
  ConnectRelay();
  struct Case {
    const char* name;
    std::function<void(envelope::Packet&)> fill;
  };
  const Case cases[] = {
      {"rsp of another type", [](envelope::Packet& reply) { reply.put("rsp", 42); }},
      {"rsp cut short",
       [](envelope::Packet& reply) {
         PutQuotes(reply);
         auto& bytes = reply.attributes["rsp"];
         // Half of a valid encoding is left, so the attribute is present but decoding runs out of
         // bytes.
         bytes.resize(bytes.size() / 2);
       }},
      {"no rsp", [](envelope::Packet&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay->SetUpstream([&c](const envelope::Packet&) {
      vqtest::RelayAnswer answer;
      answer.rsp = c.fill;
      return answer;
    });
    const auto begin = std::chrono::steady_clock::now();
    Ticks ticks = Get({"SHSE.600000"});
    ASSERT_NE(ticks, nullptr);
    EXPECT_EQ(ticks->status(), 81095);
    EXPECT_EQ(ticks->count(), 0);
    // The limit is below the 5 s wait, which shows that the bad reply itself ended the request and
    // not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
  }
}

TEST_F(QuoteRequest, PipeReplyWithoutRoutingDetailsEndsAt81095) {
  ConnectRelay();
  relay->SetUpstream([](const envelope::Packet& request) {
    vqtest::RelayAnswer answer;
    // The raw frame stands in for the relay's usual reply. Its payload is good, so the status
    // comes from the missing routing details alone.
    answer.raw = vqtest::ReplyFrame(request, 0, PutQuotes);  // no "ipc"
    return answer;
  });
  Ticks ticks = Get({"SHSE.600000"});
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 81095);
}

TEST_F(QuoteRequest, GarbageAndStrangersBeforeTheReplyDoNotDisturbIt) {
  ConnectTcp([](envelope::Packet& request) {
    envelope::Packet stranger;
    stranger.setServantName("trading");
    stranger.setFuncName("order");
    vqtest::PeerAction action;
    // The order matters: the bytes that are no envelope and the packet for another servant come
    // before the real reply, so the link has to survive both to deliver it.
    action.frames = {vqtest::RawFrame("garbage that is no envelope"), vqtest::EncodeFrame(stranger),
                     vqtest::ReplyFrame(request, 0, PutQuotes)};
    return action;
  });
  testing::internal::CaptureStderr();
  Ticks ticks = Get({"SHSE.600000"});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 0);
  EXPECT_EQ(ticks->count(), 2);
  EXPECT_NE(err.find("unknown serv:trading\n"), std::string::npos) << err;
}

TEST_F(QuoteRequest, CurrentSplitsTheSymbolList) {
  ConnectTcp(Quotes);
  Ticks ticks(current("SHSE.600000,SZSE.000001"));
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 0);
  envelope::Packet request = QuoteRequestOf(script.Requests());
  // The comma-separated list must reach the server as two codes in the caller's order.
  EXPECT_EQ(request.get<BEC::QuoteReq>("req").codes, (std::vector<std::string>{"0101600000", "0001000001"}));
}

TEST_F(QuoteRequest, IdRecordedForAStrategyLeavesWithItsRequest) {
  ConnectRelay();
  VQApi::RequestPlan plan;
  plan.name = "RecordedRequest";
  // Recording ties the drawn request id to this strategy's runtime, so that GetImplement can find
  // the runtime by id while the request is open.
  plan.record_for = strategy.get();
  int id = 0;
  bool recorded_while_waiting = false;
  const int status = api->RunRequest(
      plan,
      [&](int drawn) {
        // The id is known only once RunRequest has drawn it, so it is copied out here for the
        // lookups in the reply handler and after the return.
        id = drawn;
        return api->PackGetQuote({"0101600000"}, drawn);
      },
      [&](envelope::Packet&) { recorded_while_waiting = api->GetImplement(id) != nullptr; });
  // RunRequest returns after the reply handler has run, so both the flag and the id can be read
  // here.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(recorded_while_waiting);
  // A released runtime is never kept subscribed by an old request id.
  EXPECT_EQ(api->GetImplement(id), nullptr);
}

}  // namespace
