// The local-store client and the two result hand-overs against peers of the
// test's own that listen on real nng pipes at the test's addresses.
#include "pipeprotocol/PProtocolQry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "peers/packet_script.h"
#include "peers/pipe_peers.h"
#include "test_env.h"

namespace {

using VQApi::PProtocolDeal;
using VQApi::TermCaller;
using vqtest::PacketScript;
using vqtest::PeerAction;

// Short enough that the silence cases stay quick, long enough for a loaded
// sanitizer run to answer the others.
constexpr int kTestTermTimeoutMs = 1500;

// Gives a daily bar: with `bob` in seconds, `eob` falls 86400 later, one day. Fields not set here
// keep their defaults. The closes used in this file (10.5, 1, 2) are exact in a float, so the
// tests can compare them with EXPECT_EQ after a round trip through the pipe.
PProtocol::Bar MakeBar(const std::string& symbol, double bob, float close) {
  PProtocol::Bar bar;
  bar.symbol = symbol;
  bar.bob = bob;
  bar.eob = bob + 86400;
  bar.close = close;
  bar.frequency = "1d";
  return bar;
}

// The frame of a reply envelope.
std::string Encode(envelope::Packet packet) { return vqtest::EncodeFrame(packet); }

// The strategy id and token match those of the fixture's `deal`. 0.25 and 1000.5 have exact binary
// forms, so they can be compared for equality once decoded. Logs and texts are left alone; a test
// that needs a bulky result fills them in itself.
PProtocol::BackResult MakeResult(long long finish_time) {
  PProtocol::BackResult result;
  result.strategy_id = "strat-7";
  result.user_token = "tok";
  result.finish_time = finish_time;
  result.indicator.pnl_ratio = 0.25;
  PProtocol::OnedayInfo day;
  day.trade_date = "2020-01-02";
  day.cash.nav = 1000.5;
  result.days.push_back(day);
  return result;
}

// Points every PProtocolDeal of the process at the test's own addresses and
// gives it one peer per address; the peers answer nothing until told.
class PeersTest : public ::testing::Test {
 protected:
  // The endpoints belong to the process, not to the fixture, so setting them before each test also
  // undoes what an earlier test changed, such as a longer time-out. `deal` is already constructed
  // when this runs, so the tests count on the addresses being looked up at the time of a call.
  void SetUp() override {
    VQApi::pp_internal::Endpoints endpoints;
    endpoints.term = term_url;
    endpoints.client = client_url;
    endpoints.master = master_url;
    endpoints.term_timeout_ms = kTestTermTimeoutMs;
    VQApi::pp_internal::SetEndpoints(endpoints);
  }

  // Starts the peer at url answering from script.
  std::unique_ptr<vqtest::PipeReplyPeer> Listen(const std::string& url, const PacketScript& script) {
    // The caller must hold the returned peer for as long as it expects answers. The tests declare
    // the script before the peer, so the peer is destroyed first and its handler does not outlive
    // the script.
    auto peer = std::make_unique<vqtest::PipeReplyPeer>(url);
    // An ASSERT cannot be used in a function that returns a value, so a failed listen is recorded
    // here and the test runs on.
    EXPECT_EQ(peer->error(), 0);
    peer->SetHandler(script.Handler());
    return peer;
  }

  // Googletest builds a new fixture object for each test, so these are made afresh each time, and
  // before SetUp copies them into the endpoints.
  std::string term_url = vqtest::UniqueIpcAddress("term");
  std::string client_url = vqtest::UniqueIpcAddress("client");
  std::string master_url = vqtest::UniqueIpcAddress("master");
  // The third field is the pipe setting. Left empty, it lets the hand-overs go to `client_url` and
  // `master_url`; PipeSettingReplacesBothPipeAddresses shows what a filled one does.
  PProtocolDeal deal{TermCaller{"tok", "strat-7", ""}};
};

// --- local data server --------------------------------------------------------

TEST_F(PeersTest, KlineRequestsCarryCounterIdsAndTheirFields) {
  PacketScript script;
  // The peer builds its reply from the request's own fields, so one check on the client side
  // covers both directions: a begin of 1000 has to be encoded, decoded, copied to `missing_begin`
  // and decoded again to come out as 1000.
  script.On("pp", "qrykline", [](envelope::Packet& request) {
    PProtocol::QueryReq req = request.get<PProtocol::QueryReq>("req");
    PProtocol::QueryRsp rsp;
    rsp.seq = req.seq;
    rsp.user_token = req.user_token;
    rsp.symbol = req.symbol;
    rsp.need_fetch = true;
    rsp.missing_begin = req.begin_time;
    rsp.missing_end = req.end_time;
    rsp.bars.push_back(MakeBar(req.symbol, 1577894400, 10.5f));
    return vqtest::ReplyWith(request, rsp);
  });
  script.On("pp", "insertkline", [](envelope::Packet& request) {
    // Apart from `seq` the reply goes back with its default values, so the `insert->error` of 0
    // expected below rests on the default of QueryRsp.
    PProtocol::QueryRsp rsp;
    rsp.seq = request.get<PProtocol::QueryReq>("req").seq;
    return vqtest::ReplyWith(request, rsp);
  });
  auto peer = Listen(term_url, script);

  std::unique_ptr<PProtocol::QueryRsp> query(deal.QueryTerm("SHSE.600000", 1000, 2000, 4, 1));
  ASSERT_NE(query, nullptr);
  // An operation takes two numbers from one counter, first the packet's request id and then the
  // `seq` inside the request. The query uses 1 and 2, the insert after it 3 and 4.
  EXPECT_EQ(query->seq, 2);
  EXPECT_TRUE(query->need_fetch);
  EXPECT_EQ(query->missing_begin, 1000);
  EXPECT_EQ(query->missing_end, 2000);
  ASSERT_EQ(query->bars.size(), 1u);
  EXPECT_EQ(query->bars[0].close, 10.5f);

  // The second bar begins 86400 seconds after the first, exactly where MakeBar ends the first one,
  // so the two days adjoin.
  const std::vector<PProtocol::Bar> bars{MakeBar("SHSE.600000", 1577894400, 1),
                                         MakeBar("SHSE.600000", 1577980800, 2)};
  std::unique_ptr<PProtocol::QueryRsp> insert(deal.InsertTerm("SHSE.600000", bars, 1000, 3000, 4, 1));
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->error, 0);
  EXPECT_EQ(insert->seq, 4);

  // The calls above block until answered, so the recorded requests stand in call order: the query
  // at index 0, the insert at index 1.
  std::vector<envelope::Packet> requests = script.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].getRequestId(), 1);
  EXPECT_EQ(requests[0].getServantName(), "pp");
  EXPECT_TRUE(requests[0].context.empty());
  const PProtocol::QueryReq q = requests[0].get<PProtocol::QueryReq>("req");
  // The request kind travels in the body as well as in the function name: 1 for the query, 2 for
  // the insert. The last two arguments of QueryTerm, 4 and 1, arrive as `kline_type` and
  // `cache_group`.
  EXPECT_EQ(q.req_type, 1);
  EXPECT_EQ(q.kline_type, 4);
  EXPECT_EQ(q.symbol, "SHSE.600000");
  EXPECT_EQ(q.begin_time, 1000);
  EXPECT_EQ(q.end_time, 2000);
  EXPECT_FALSE(q.flag);
  EXPECT_EQ(q.user_token, "tok");
  EXPECT_TRUE(q.payload.empty());
  EXPECT_TRUE(q.bars.empty());
  EXPECT_EQ(q.cache_group, 1);

  EXPECT_EQ(requests[1].getRequestId(), 3);
  const PProtocol::QueryReq i = requests[1].get<PProtocol::QueryReq>("req");
  EXPECT_EQ(i.seq, 4);
  EXPECT_EQ(i.req_type, 2);
  EXPECT_EQ(i.end_time, 3000);
  ASSERT_EQ(i.bars.size(), 2u);
  EXPECT_EQ(i.bars[1].close, 2.0f);
}

// The four operations run one after another against a single handler, and the nth recorded request
// is then held against the nth row of `expected`.
TEST_F(PeersTest, BackResultRequestsCarryTheirFields) {
  PacketScript script;
  script.Otherwise([](envelope::Packet& request) {
    PProtocol::QueryReqBackResult req = request.get<PProtocol::QueryReqBackResult>("req");
    PProtocol::QueryRspBackResult rsp;
    rsp.seq = req.seq;
    rsp.owner = req.owner;
    rsp.strategy_id = req.strategy_id;
    // The client takes a query's reply as good when its code is 0; a different code, such as the 3
    // in the "error status" row of `kBadTerms`, makes it return its failure value instead.
    rsp.code = 0;
    if (request.getFuncName() == "qryback") rsp.results.push_back(MakeResult(77));
    return vqtest::ReplyWith(request, rsp);
  });
  auto peer = Listen(term_url, script);

  std::unique_ptr<PProtocol::QueryRspBackResult> inserted(
      deal.InsertBackResult("tok", "strat-7", MakeResult(77)));
  ASSERT_NE(inserted, nullptr);
  std::unique_ptr<PProtocol::QueryRspBackResult> queried(deal.QueryBackResult("tok", "strat-7", 0));
  ASSERT_EQ(queried->code, 0);
  ASSERT_EQ(queried->results.size(), 1u);
  EXPECT_EQ(queried->results[0].days[0].cash.nav, 1000.5);
  // Both query functions send "qryback". They differ in how they fail: QueryBackResult returns an
  // object with code 1, QueryBackResult_raw returns null, hence the null check here and the code
  // check above.
  std::unique_ptr<PProtocol::QueryRspBackResult> raw(deal.QueryBackResult_raw("tok", "strat-7", 77));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->results.size(), 1u);
  std::unique_ptr<PProtocol::QueryRspBackResult> deleted(deal.DelBackResult("tok", "strat-7", 77));
  ASSERT_NE(deleted, nullptr);
  // Two counter values per operation: the deletion is the fourth, so it has request id 7 and `seq`
  // 8.
  EXPECT_EQ(deleted->seq, 8);

  struct Expected {
    const char* func;
    int req_type;
    long long finish_time;
    std::size_t results;
  };
  // In the first row the 77 can come only from the result itself, as InsertBackResult has no
  // argument for it. The two "qryback" rows differ in `finish_time` alone, where 0 asks for no
  // particular result. The insert is the one request that carries a result.
  const Expected expected[] = {
      {"insertback", 7, 77, 1}, {"qryback", 5, 0, 0}, {"qryback", 5, 77, 0}, {"delback", 6, 77, 0}};
  std::vector<envelope::Packet> requests = script.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t n = 0; n < requests.size(); ++n) {
    SCOPED_TRACE(expected[n].func);
    EXPECT_EQ(requests[n].getServantName(), "pp");
    EXPECT_EQ(requests[n].getFuncName(), expected[n].func);
    // With n counted from 0, the ids are 1, 3, 5, 7 and the `seq` values 2, 4, 6, 8. The cast to
    // int avoids comparing a signed id with an unsigned index.
    EXPECT_EQ(requests[n].getRequestId(), int(2 * n + 1));
    const auto req = requests[n].get<PProtocol::QueryReqBackResult>("req");
    EXPECT_EQ(req.seq, int(2 * n + 2));
    EXPECT_EQ(req.req_type, expected[n].req_type);
    EXPECT_EQ(req.owner, "tok");
    EXPECT_EQ(req.strategy_id, "strat-7");
    EXPECT_FALSE(req.flag);
    EXPECT_FALSE(req.flag2);
    EXPECT_EQ(req.finish_time, expected[n].finish_time);
    EXPECT_EQ(req.results.size(), expected[n].results);
  }
}

// A reply that gives stored results back is read under the bound the data
// server stores them under, as densely as they were sent (a log line of an
// empty text with its strategy id: 7.6 times its bytes decoded), and no
// further (empty texts: 32 times); the replies to the other requests, which
// carry no stored results, keep the streams' default bound.
TEST_F(PeersTest, OnlyAQueryOfResultsIsReadUnderTheBoundOfResults) {
  struct Reply {
    const char* name;
    PProtocol::BackResult result;
    bool query_reads;  // else the query refuses it too
  };
  // 10,000 lines (200 KB) are past the default bound as 100,000 are, and
  // stay quick to decode under a sanitizer on a loaded machine.
  Reply replies[] = {{"10,000 empty log lines", MakeResult(5), true},
                     {"100,000 empty texts", MakeResult(5), false}};
  PProtocol::LogInfo line;
  line.strategy_id = "strat-7";
  // At 200 KB for 10,000 lines a line takes about 20 bytes on the wire and, at 7.6 times that,
  // some 150 decoded. The empty texts below take far fewer bytes each and so grow by a larger
  // factor, which puts them past even the wider bound.
  replies[0].result.logs.assign(10000, line);
  replies[1].result.texts.assign(100000, std::string());
  // Starting from the current endpoints keeps the addresses given by SetUp; only the time-out
  // changes, and the next test's SetUp sets it back.
  VQApi::pp_internal::Endpoints endpoints = VQApi::pp_internal::GetEndpoints();
  endpoints.term_timeout_ms = 30000;  // a refusal comes at once; a reply read whole takes its time
  VQApi::pp_internal::SetEndpoints(endpoints);
  for (const Reply& reply : replies) {
    SCOPED_TRACE(reply.name);
    // Script and peer live for one pass of the loop. The peer has to be gone before the next pass,
    // which listens on the same address again.
    PacketScript script;
    // The same dense reply answers every function, so the insert and the deletion below receive it
    // as well, although a data server would not send them results.
    script.Otherwise([&reply](envelope::Packet& request) {
      PProtocol::QueryRspBackResult rsp;
      rsp.code = 0;
      rsp.results.push_back(reply.result);
      return vqtest::ReplyWith(request, rsp);
    });
    auto peer = Listen(term_url, script);
    std::unique_ptr<PProtocol::QueryRspBackResult> queried(deal.QueryBackResult("tok", "strat-7", 0));
    // A refused reply shows up here as an object with code 1 and no results, and in the raw query
    // as a null pointer.
    EXPECT_EQ(queried->code, reply.query_reads ? 0 : 1);
    EXPECT_EQ(queried->results.size(), reply.query_reads ? 1u : 0u);
    std::unique_ptr<PProtocol::QueryRspBackResult> raw(deal.QueryBackResult_raw("tok", "strat-7", 5));
    EXPECT_EQ(raw != nullptr, reply.query_reads);
    // Null for both replies, including the one that the queries read: the wider bound goes with
    // the kind of request, not with the content of the reply.
    EXPECT_EQ(
        std::unique_ptr<PProtocol::QueryRspBackResult>(deal.InsertBackResult("tok", "s", MakeResult(1))),
        nullptr);
    EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.DelBackResult("tok", "s", 1)), nullptr);
  }
}

// What a misbehaving local data server does with every request.
struct BadTerm {
  const char* name;
  std::function<PeerAction(envelope::Packet&)> answer;  // null: nobody listens
};

// The order matters: ClientHandOverFailuresLeaveCodeOne picks the first five rows by index, so a
// new row belongs at the end. The garbage is given with its length, 4 bytes plus 7 letters making
// 11, because a plain C string would end at its first zero byte.
const BadTerm kBadTerms[] = {
    {"nobody listening", nullptr},
    {"silence", [](envelope::Packet&) { return PeerAction::Silence(); }},
    {"empty reply", [](envelope::Packet&) { return PeerAction::Reply(""); }},
    {"garbage",
     [](envelope::Packet&) { return PeerAction::Reply(std::string("\x00\x00\x00\x09garbage", 11)); }},
    {"no rsp", [](envelope::Packet& request) { return PeerAction::Reply(Encode(vqtest::ReplyTo(request))); }},
    {"rsp of another type",
     [](envelope::Packet& request) { return vqtest::ReplyWith(request, PProtocol::LogInfo()); }},
    {"error status",
     [](envelope::Packet& request) {
       // The reply must have the type the operation expects, or this row would only repeat "rsp of
       // another type" and the status would never be looked at.
       if (request.getFuncName() == "qrykline" || request.getFuncName() == "insertkline") {
         PProtocol::QueryRsp rsp;
         rsp.error = 1;
         // Set to the opposite of the client's own failure value, in which `need_fetch` is true.
         // The test can thus tell that value from the server's reply handed through.
         rsp.need_fetch = false;
         return vqtest::ReplyWith(request, rsp);
       }
       PProtocol::QueryRspBackResult rsp;
       // A code other than 1, along with a result, serves the same end: QueryBackResult must
       // answer with code 1 and no results, so neither may leak through from this reply.
       rsp.code = 3;
       rsp.results.push_back(MakeResult(5));
       return vqtest::ReplyWith(request, rsp);
     }},
};

TEST_F(PeersTest, EveryTermFailureGivesTheOperationsFailureValue) {
  for (const BadTerm& bad : kBadTerms) {
    SCOPED_TRACE(bad.name);
    PacketScript script;
    std::unique_ptr<vqtest::PipeReplyPeer> peer;
    // Without an answer no peer is made at all, so the dial itself fails. An empty std::function
    // must not reach the script either, since calling one throws.
    if (bad.answer) {
      script.Otherwise(bad.answer);
      peer = Listen(term_url, script);
    }
    EXPECT_EQ(std::unique_ptr<PProtocol::QueryRsp>(deal.QueryTerm("SHSE.600000", 1, 2, 4, 1)), nullptr);

    std::unique_ptr<PProtocol::QueryRsp> insert(
        deal.InsertTerm("SHSE.600000", {MakeBar("SHSE.600000", 1, 1)}, 1, 2, 4, 1));
    // InsertTerm reports failure through an object, unlike QueryTerm, which returns null. Error 1,
    // `seq` 0 and `need_fetch` true are the client's own values, the same whether the server was
    // absent, silent or answered with an error.
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->error, 1);
    EXPECT_EQ(insert->seq, 0);
    EXPECT_TRUE(insert->need_fetch);

    std::unique_ptr<PProtocol::QueryRspBackResult> query(deal.QueryBackResult("tok", "strat-7", 0));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->code, 1);
    EXPECT_TRUE(query->results.empty());

    // nng's nanomsg-compatible receive now and then leaks a zero-length
    // message it hands out (seen under LeakSanitizer inside libnng), so the
    // raw query meets every misbehaviour but the empty reply.
    if (std::string(bad.name) != "empty reply") {
      EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.QueryBackResult_raw("tok", "strat-7", 0)),
                nullptr);
    }
    EXPECT_EQ(
        std::unique_ptr<PProtocol::QueryRspBackResult>(deal.InsertBackResult("tok", "s", MakeResult(1))),
        nullptr);
    EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.DelBackResult("tok", "s", 1)), nullptr);
  }
}

TEST_F(PeersTest, QueryWithoutServerWritesTheDialLineAndSendsNothing) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRsp>(deal.QueryTerm("SHSE.600000", 1, 2, 4, 1)), nullptr);
  // Comparing the whole captured text is what shows that the call stops at the dial: a message
  // from a later send or receive would make it differ. The reason is taken from nng_strerror so
  // that the wording follows the library.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(" dial::: ") + nng_strerror(NNG_ECONNREFUSED) + "\n");
}

// --- local client program -----------------------------------------------------

TEST_F(PeersTest, ResultReachesTheClientPipeWithItsContext) {
  PacketScript script;
  script.On("pp", "pushclient_backresult", [](envelope::Packet& request) {
    PProtocol::BackResultRsp rsp;
    rsp.code = 0;
    rsp.desc = "stored";
    // Sends the result's `finish_time` back, so the 99 checked below shows that the peer could
    // decode the result.
    rsp.extra = request.get<PProtocol::BackResult>("req").finish_time;
    return vqtest::ReplyWith(request, rsp);
  });
  auto peer = Listen(client_url, script);

  std::unique_ptr<PProtocol::BackResultRsp> rsp(deal.PushBackresultToClient(MakeResult(99)));
  EXPECT_EQ(rsp->code, 0);
  EXPECT_EQ(rsp->desc, "stored");
  EXPECT_EQ(rsp->extra, 99);

  std::vector<envelope::Packet> requests = script.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].messageType, -3);
  EXPECT_EQ(requests[0].getRequestId(), 1);
  // The maps are compared whole, so an entry added to the context fails the test just as a missing
  // one does. Requests to the data server carry an empty context instead.
  const std::map<std::string, std::string> context{
      {"nimei2", "kuzpo8"}, {"strategy_id", "strat-7"}, {"token", "tok"}};
  EXPECT_EQ(requests[0].context, context);
  EXPECT_EQ(requests[0].get<PProtocol::BackResult>("req").days[0].trade_date, "2020-01-02");
}

// The client's answers other than a decodable reply all leave code 1.
TEST_F(PeersTest, ClientHandOverFailuresLeaveCodeOne) {
  // Taken by position, so this depends on the row order of `kBadTerms`: nobody listening, silence,
  // empty reply, garbage and no rsp.
  const BadTerm cases[] = {kBadTerms[0], kBadTerms[1], kBadTerms[2], kBadTerms[3], kBadTerms[4]};
  for (const BadTerm& bad : cases) {
    SCOPED_TRACE(bad.name);
    PacketScript script;
    std::unique_ptr<vqtest::PipeReplyPeer> peer;
    if (bad.answer) {
      script.Otherwise(bad.answer);
      peer = Listen(client_url, script);
    }
    std::unique_ptr<PProtocol::BackResultRsp> rsp(deal.PushBackresultToClient(MakeResult(1)));
    EXPECT_EQ(rsp->code, 1);
    // Silence is the only case that needs the full receive time-out; the
    // verification's run of it would only repeat the same wait. A decodable
    // reply is a verification answer whatever it carries (next test).
    const std::string name = bad.name;
    if (name == "silence" || name == "no rsp") continue;
    // Reached for three rows: nobody listening, the empty reply and the garbage.
    std::unique_ptr<PProtocol::BackResultRsp> verify(deal.VerifyClient());
    EXPECT_EQ(verify->code, 1);
  }
}

TEST_F(PeersTest, VerificationReadsItsOutcomeFromTheReplyContext) {
  struct Case {
    const char* func;
    std::map<std::string, std::string> context;
    int code;
    const char* desc;
  };
  // A reply named "error" cannot end as a success: its code 0 becomes 1, while 17 is kept, and the
  // description comes through either way. 99999999999 is larger than a 32-bit int can hold
  // (2147483647), so it counts as unreadable, like "ok", and gives 1.
  const Case cases[] = {
      {"pushclient_verify", {{"STATUS_RESULT_CODE", "0"}, {"STATUS_RESULT_DESC", "ok"}}, 0, "ok"},
      {"pushclient_verify", {{"STATUS_RESULT_CODE", "42"}}, 42, ""},
      // A reply that carries no readable result code is a failure.
      {"pushclient_verify", {}, 1, ""},
      {"pushclient_verify", {{"STATUS_RESULT_CODE", "ok"}}, 1, ""},
      {"pushclient_verify", {{"STATUS_RESULT_CODE", "99999999999"}}, 1, ""},
      {"error", {{"STATUS_RESULT_CODE", "0"}, {"STATUS_RESULT_DESC", "bad token"}}, 1, "bad token"},
      {"error", {{"STATUS_RESULT_CODE", "17"}}, 17, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.func) + " " + std::to_string(c.code));
    PacketScript script;
    script.Otherwise([&c](envelope::Packet& request) {
      // The request is checked inside the handler because this test does not read the recorded
      // requests afterwards.
      EXPECT_EQ(request.getFuncName(), "pushclient_verify");
      EXPECT_EQ(request.get<int>("req"), 1);
      envelope::Packet reply = vqtest::ReplyTo(request);
      reply.setFuncName(c.func);
      // The reply has no "rsp" attribute, so code and description can come only from the context.
      reply.context = c.context;
      return PeerAction::Reply(vqtest::EncodeFrame(reply));
    });
    auto peer = Listen(client_url, script);
    std::unique_ptr<PProtocol::BackResultRsp> rsp(deal.VerifyClient());
    EXPECT_EQ(rsp->code, c.code);
    EXPECT_EQ(rsp->desc, c.desc);
  }
}

// --- result collector ---------------------------------------------------------

envelope::Packet MasterReply(const envelope::Packet& request, int type, int code) {
  // The collector's reply holds its detail under "ipc", where the other peers use "rsp". The
  // client wants type 5 there before it believes the code: type 1 with code 0 still gives 1.
  envelope::Packet reply = vqtest::ReplyTo(request);
  BEC::ResponseDetail detail;
  detail.type = type;
  detail.code = code;
  reply.put("ipc", detail);
  return reply;
}

TEST_F(PeersTest, CollectorAnswersGiveTheHandOversResult) {
  struct Case {
    const char* name;
    std::function<PeerAction(envelope::Packet&)> answer;  // null: nobody listens
    int result;
  };
  // The result is one int from three sources: the collector's own code (0 or 3), 1 for a reply
  // that cannot be used, and nng's error number when the pipe itself fails.
  const Case cases[] = {
      {"acknowledgement", [](envelope::Packet& r) { return PeerAction::Reply(Encode(MasterReply(r, 5, 0))); },
       0},
      {"empty reply", [](envelope::Packet&) { return PeerAction::Reply(""); }, 1},
      {"refusal", [](envelope::Packet& r) { return PeerAction::Reply(Encode(MasterReply(r, 5, 3))); }, 3},
      {"other routing type",
       [](envelope::Packet& r) { return PeerAction::Reply(Encode(MasterReply(r, 1, 0))); }, 1},
      {"no detail", [](envelope::Packet& r) { return PeerAction::Reply(Encode(vqtest::ReplyTo(r))); }, 1},
      {"garbage", [](envelope::Packet&) { return PeerAction::Reply("garbage"); }, 1},
      {"nobody listening", nullptr, NNG_ECONNREFUSED},
      {"silence", [](envelope::Packet&) { return PeerAction::Silence(); }, NNG_ETIMEDOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketScript script;
    std::unique_ptr<vqtest::PipeReplyPeer> peer;
    if (c.answer) {
      script.On("master", "master", c.answer);
      peer = Listen(master_url, script);
    }
    EXPECT_EQ(deal.PushBackresultToMaster(MakeResult(123)), c.result);
    // With nobody listening there is no request to look at. In the other cases, silence and
    // garbage included, exactly one must have arrived, so the client does not send again after a
    // bad answer.
    if (!c.answer) continue;
    std::vector<envelope::Packet> requests = script.Requests();
    ASSERT_EQ(requests.size(), 1u);
    envelope::Packet& sent = requests[0];
    // Hand-overs to the collector use request id 0, not a number from the counter.
    EXPECT_EQ(sent.getRequestId(), 0);
    std::vector<std::string> names;
    for (const auto& attribute : sent.attributes) names.push_back(attribute.first);
    // Pins the complete set of attributes, among them one whose name is empty and which holds the
    // int 0.
    EXPECT_EQ(names, (std::vector<std::string>{"", "ipc", "req"}));
    EXPECT_EQ(sent.get<int>(""), 0);
    const BEC::RequestDetail detail = sent.get<BEC::RequestDetail>("ipc");
    EXPECT_EQ(detail.type, 5);
    EXPECT_EQ(detail.subType, 0);
    EXPECT_EQ(detail.clientId, "strat-7");
    EXPECT_EQ(detail.pipeId, "");
    EXPECT_EQ(sent.get<PProtocol::BackResult>("req").finish_time, 123);
  }
}

TEST_F(PeersTest, PipeSettingReplacesBothPipeAddresses) {
  // Nothing listens at `client_url` or `master_url` in this test, so both hand-overs can succeed
  // only by going to this address.
  const std::string pipe = vqtest::UniqueIpcAddress("setting");
  PacketScript script;
  script.On("master", "master",
            [](envelope::Packet& r) { return PeerAction::Reply(Encode(MasterReply(r, 5, 0))); });
  script.On("pp", "pushclient_backresult", [](envelope::Packet& r) {
    PProtocol::BackResultRsp rsp;
    // Needed for the check below, as a failed hand-over leaves code 1.
    rsp.code = 0;
    return vqtest::ReplyWith(r, rsp);
  });
  auto at_setting = Listen(pipe, script);
  // A long address, as a setting may hold: no buffer of the client cuts it.
  PProtocolDeal with_setting{TermCaller{"tok", "strat-7", pipe}};
  EXPECT_EQ(with_setting.PushBackresultToMaster(MakeResult(1)), 0);
  EXPECT_EQ(
      std::unique_ptr<PProtocol::BackResultRsp>(with_setting.PushBackresultToClient(MakeResult(1)))->code, 0);
  EXPECT_EQ(script.Calls(), (std::vector<std::string>{"master/master", "pp/pushclient_backresult"}));
}

// --- packing ------------------------------------------------------------------

TEST(PipeMessage, UnpackChecksServantAndFunctionBeforeReadingTheDetail) {
  BEC::RequestDetail request;
  request.type = 5;
  std::string frame;
  ASSERT_TRUE(packIpcDataMessage(request, 7, "req", 0, "pp", "master", frame));

  BEC::ResponseDetail detail;
  // A marker: it must still be 9 after the four failing calls and turn to 0 in the one that
  // succeeds.
  detail.code = 9;
  testing::internal::CaptureStderr();
  // The frame was packed for server "pp" and function "master". The message gives the wanted name
  // first and the frame's own name after it.
  EXPECT_FALSE(unpackMessage(frame, "ipc", detail, "master", "master"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "packerunpack message failed, server check:master != pp\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(unpackMessage(frame, "ipc", detail, "pp", "other"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "packerunpack message failed, func check:other != master\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(unpackMessage(std::string(), "ipc", detail, "", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "packerunpack message failed, message empty\n");
  testing::internal::CaptureStderr();
  // Empty server and function names switch those two checks off, so the frame gets as far as the
  // key lookup and fails there.
  EXPECT_FALSE(unpackMessage(frame, "nosuchkey", detail, "", ""));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "packerunpack message failedkey=nosuchkey\n");
  EXPECT_EQ(detail.code, 9);  // untouched by every failure

  // The frame holds a RequestDetail but is read as a ResponseDetail: `type` comes over as 5, and
  // the old `code` is overwritten.
  EXPECT_TRUE(unpackMessage(frame, "ipc", detail, "", ""));
  EXPECT_EQ(detail.type, 5);
  EXPECT_EQ(detail.code, 0);
}

TEST(PipeMessage, PackingWithoutNamesFailsWithItsLine) {
  std::string frame = "kept";
  testing::internal::CaptureStderr();
  // One missing name is enough: the function is "f" and just the server is empty. The expected
  // line runs its parts together without separators, and the comparison is exact.
  EXPECT_FALSE(packIpcDataMessage(BEC::RequestDetail(), 1, "req", 4, "", "f", frame));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "packerpack ipcDataMessage failedkey=reqrequestId=4funcName=fserver=\n");
}

}  // namespace
