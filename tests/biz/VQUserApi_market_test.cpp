// The market-data requests end to end over real links: subscriptions on a
// pull-pipe and on a TCP market link, the last N bars in pages of 1000 with
// their repeat and failure rules, and the financial-factor data set with its
// date checks. Replies come from a relay peer on a request pipe (or a framed
// TCP server) and are dispatched by a strategy's runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "cutil/encoder.h"
#include "link_fixture.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_peer.h"
#include "test_env.h"

namespace {

using VQApi::GQueueMgrWrap;

// Arrays are given back through their own release() and not by delete. unique_ptr skips the
// deleter for a null pointer, so a null result needs no check here.
struct ReleaseArray {
  template <class T>
  void operator()(DataArray<T>* array) const {
    array->release();
  }
};
using Bars = std::unique_ptr<DataArray<Bar>, ReleaseArray>;
struct ReleaseSet {
  void operator()(DataSet* set) const { set->release(); }
};
using Set = std::unique_ptr<DataSet, ReleaseSet>;

// A strategy, its request client and a relay on the basic request pipe.
class MarketRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(relay.error(), 0);
    api = GQueueMgrWrap::GetUserApi();
    ASSERT_NE(api, nullptr);
  }
  // Drops the fixture's share of the API while the strategy and the relay still exist. The members
  // then go in reverse order of declaration.
  void TearDown() override { api.reset(); }

  // A failed ASSERT leaves only this helper; the caller goes on, and the failure shows up in the
  // test's result.
  void ConnectBasic() { ASSERT_EQ(GQueueMgrWrap::BaseCon(url.c_str(), VQApi::kConnReqPipe), 0); }

  // The requests of servant/function the relay received, decoded.
  std::vector<envelope::Packet> Requests(const std::string& servant, const std::string& func) const {
    std::vector<envelope::Packet> found;
    for (const std::string& frame : relay.requests().Items()) {
      envelope::Packet packet;
      // A frame that cannot be decoded is passed over, so a count from here covers readable
      // requests only.
      if (vqtest::DecodeFrame(frame, packet) && packet.getServantName() == servant &&
          packet.getFuncName() == func) {
        found.push_back(packet);
      }
    }
    return found;
  }

  // The relay outlives the strategy, so the last sends find their server.
  const std::string url = vqtest::UniqueIpcAddress("relay");
  // Built from url, so it has to be declared after it: members are initialised in the order of
  // declaration.
  vqtest::RelayPeer relay{url};
  linktest::Recorder strategy;
  std::shared_ptr<VQApi::VQUserApi> api;
};

// ---- subscriptions ----

TEST_F(MarketRequest, SubscriptionsNeedTheirLinks) {
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 81098);
  ConnectBasic();
  // Subscribing needs the market link.
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 81098);
  // The refusal comes before anything is sent: the basic link is up by now and still saw no
  // request.
  EXPECT_TRUE(Requests("Subscrible", "doSubscrible").empty());
}

TEST_F(MarketRequest, OnAPullMarketLinkBothGoToTheBasicLinkAndCarryTheirAction) {
  ConnectBasic();
  const std::string guid = "0A1B2C3D-0000-0000-0000-000000000001";
  // The same guid names the market pipe and comes back as pipeId in each request, which is how the
  // replying side learns which pipe to use.
  api->set_pipe_id(guid);
  ASSERT_EQ(GQueueMgrWrap::MarketCon((linktest::PipePrefix() + guid).c_str(), VQApi::kConnPullPipe), 0);

  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000", "SZSE.000001"}), 0);
  EXPECT_EQ(api->ReqUnSubscribe(&strategy, {"SHSE.600000"}), 0);
  const std::vector<envelope::Packet> requests = Requests("Subscrible", "doSubscrible");
  ASSERT_EQ(requests.size(), 2u);
  // Codes as they go over the wire: SHSE.600000 becomes 0101600000 and SZSE.000001 becomes
  // 0001000001. The index doubles as the expected action, 0 for the subscription and 1 for its
  // removal.
  const std::vector<std::vector<std::string> > codes = {{"0101600000", "0001000001"}, {"0101600000"}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    envelope::Packet request = requests[i];
    QUOTE::SubInfoReq sub;
    request.get("req", sub);
    BEC::RequestDetail detail;
    request.get("ipc", detail);
    EXPECT_EQ(static_cast<int>(sub.action), static_cast<int>(i));
    EXPECT_EQ(sub.codes, codes[i]);
    EXPECT_EQ(sub.biz, "realtime");
    EXPECT_EQ(detail.type, 3);
    EXPECT_EQ(detail.subType, 6);
    EXPECT_EQ(detail.pipeId, guid);
  }
}

// A framed TCP server as the subscription server of the market link.
class TcpMarketLink : public MarketRequest {
 protected:
  void SetUp() override {
    MarketRequest::SetUp();
    // The handler is in place before the market link connects, so no packet can arrive ahead of
    // it.
    server.SetHandler(script.Handler());
    ConnectBasic();
    ASSERT_EQ(GQueueMgrWrap::MarketCon(server.address().c_str(), VQApi::kConnTcp), 0);
  }
  // Declared before the server, so it is destroyed after it and the handler does not lose its
  // script while the server still runs.
  vqtest::PacketScript script;
  vqtest::FrameServer server;
};

TEST_F(TcpMarketLink, SubscriptionGoesToTheMarketLinkWithoutRoutingCheck) {
  // A TCP reply carries no "ipc" details and passes the check.
  script.On("Subscrible", "doSubscrible",
            [](envelope::Packet& request) { return vqtest::ReplyWith(request, QUOTE::SubInfoRsp()); });
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 0);
  const std::vector<std::string> calls = script.Calls();
  // Counts one call instead of comparing the whole list, so other traffic on the link does not
  // matter.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Subscrible/doSubscrible"), 1);
  EXPECT_TRUE(Requests("Subscrible", "doSubscrible").empty());
}

TEST_F(TcpMarketLink, RefusedSubscriptionReturnsTheServersCode) {
  // 1023 is a code the servers send: the refusal reaches the caller.
  script.On("Subscrible", "doSubscrible",
            [](envelope::Packet& request) { return vqtest::ReplyWith(request, QUOTE::SubInfoRsp(), 1023); });
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 1023);
}

TEST_F(TcpMarketLink, SubscriptionReplyWithoutResultCodeIsAccepted) {
  script.On("Subscrible", "doSubscrible", [](envelope::Packet& request) {
    envelope::Packet reply = vqtest::ReplyTo(request);
    reply.attributes.erase("");
    return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
  });
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 0);
}

TEST_F(TcpMarketLink, SubscriptionWithoutReplyIn5SecondsReturns81098) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(api->ReqSubscribe(&strategy, {"SHSE.600000"}), 81098);
  // The lower bound leaves a second of slack under the 5-second wait. There is no upper bound, so
  // a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

// ---- last N bars ----

// The relay's upstream for "quote/getKLine": the server's series counts bars
// back from the most recent one (age 0); a request for `count` bars at
// `offset` gets the ages offset + count - 1 down to offset, oldest first,
// each bar's volume being its age. Scripted answers per request come first.
class KLineServer {
 public:
  // Answers the n-th K-line request (from 0) this way instead.
  void Script(std::size_t n, vqtest::RelayAnswer answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script.emplace_back(n, std::move(answer));
  }
  // Empty pages from the n-th request on.
  void EmptyFrom(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emptyFrom = n;
  }
  // (count, offset) of every K-line request, in order.
  std::vector<std::pair<int, int> > Asked() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
  }

  vqtest::RelayAnswer operator()(const envelope::Packet& request) {
    envelope::Packet copy = request;
    BEC::KLineReq req;
    copy.get("req", req);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken before the request is recorded, which makes the first request number 0. Scripted
    // requests are recorded too, so Asked() also shows the ones that failed.
    const std::size_t n = m_asked.size();
    m_asked.emplace_back(req.count, req.offset);
    for (const auto& scripted : m_script) {
      if (scripted.first == n) return scripted.second;
    }
    vqtest::RelayAnswer answer;
    // With a count of 0 the loop below starts at offset - 1 and does not run: the reply is a
    // success without bars, not an error.
    const int count = n >= m_emptyFrom ? 0 : req.count;
    const int offset = req.offset;
    // Captures plain copies, because the relay calls this after the decoded request has gone out
    // of scope.
    answer.rsp = [count, offset](envelope::Packet& reply) {
      BEC::KLineRsp rsp;
      rsp.frequency = BEC::E_KLT_DAY;
      // For count 500 at offset 2007 this runs from 2506 down to 2007, both included.
      for (int age = offset + count - 1; age >= offset; --age) {
        BEC::KLineDesc desc;
        // Every bar carries the same day, so the tests can tell bars apart only by their volume.
        desc.date = desc.time = desc.barDate = 20240102;
        desc.volume = age;
        rsp.bars.push_back(desc);
      }
      reply.put("rsp", rsp);
    };
    return answer;
  }

 private:
  mutable std::mutex m_mutex;  // guards everything below
  std::vector<std::pair<int, int> > m_asked;
  std::vector<std::pair<std::size_t, vqtest::RelayAnswer> > m_script;
  // The largest size_t, which no request number reaches: without EmptyFrom() no page is emptied.
  std::size_t m_emptyFrom = static_cast<std::size_t>(-1);
};

class KLineN : public MarketRequest {
 protected:
  void SetUp() override {
    MarketRequest::SetUp();
    ConnectBasic();
    UseServer(std::make_shared<KLineServer>());
  }
  // The relay's callback shares ownership of the server, and kline points to the same object for
  // scripting and checks. A new server starts again at request 0 with no script.
  void UseServer(std::shared_ptr<KLineServer> server) {
    kline = server;
    relay.SetUpstream([server](const envelope::Packet& request) { return (*server)(request); });
  }
  Bars GetN(int count, int offset) {
    return Bars(api->ReqQuoteGetKlineN(&strategy, "SHSE.600000", "1d", count, offset, 1));
  }
  // The ages (volumes) of the bars, in order.
  static std::vector<long long> Ages(DataArray<Bar>& bars) {
    std::vector<long long> ages;
    for (int i = 0; i < bars.count(); ++i) ages.push_back(static_cast<long long>(bars.at(i).volume));
    return ages;
  }
  // Both ends are included: AgesDown(999, 0) has 1000 entries.
  static std::vector<long long> AgesDown(long long from, long long to) {
    std::vector<long long> ages;
    for (long long age = from; age >= to; --age) ages.push_back(age);
    return ages;
  }
  static vqtest::RelayAnswer UpstreamTimeOut() {
    vqtest::RelayAnswer answer;
    answer.code = 2;  // the relay's upstream timed out: 81083 at once
    answer.message = "timeout";
    return answer;
  }

  std::shared_ptr<KLineServer> kline;
  using Asked = std::vector<std::pair<int, int> >;
};

TEST_F(KLineN, PagesOf1000ComeBackOldestFirst) {
  Bars bars = GetN(2500, 7);
  ASSERT_NE(bars, nullptr);
  EXPECT_EQ(bars->status(), 0);
  // Each page moves the offset by the bars already asked for: 7, 1007, 2007, with 500 left for the
  // last. Higher offsets are older bars, so later pages have to be placed in front of earlier ones
  // to give 2506 down to 7.
  EXPECT_EQ(kline->Asked(), (Asked{{1000, 7}, {1000, 1007}, {500, 2007}}));
  EXPECT_EQ(Ages(*bars), AgesDown(2506, 7));
}

// The edge of the page size: an exactly full page is not followed by a request for zero bars.
TEST_F(KLineN, ACountOf1000IsOneRequest) {
  Bars bars = GetN(1000, 0);
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(kline->Asked(), (Asked{{1000, 0}}));
  EXPECT_EQ(bars->count(), 1000);
}

TEST_F(KLineN, AnEmptyFirstPageAsksOnceForTheWholeRest) {
  kline->EmptyFrom(0);
  Bars bars = GetN(2500, 3);
  EXPECT_EQ(bars->status(), 0);
  // The second request keeps the offset and asks for all 2500 at once, beyond the page size. It is
  // empty as well, and the call ends with status 0 and no bars.
  EXPECT_EQ(kline->Asked(), (Asked{{1000, 3}, {2500, 3}}));
  EXPECT_EQ(bars->count(), 0);
}

TEST_F(KLineN, OnePageTimeOutIsRepeatedOnce) {
  // Request 1 is the second page. Its repeat is request 2 with the same count and offset, so the
  // third page becomes request 3 and no bar is lost or doubled.
  kline->Script(1, UpstreamTimeOut());
  testing::internal::CaptureStderr();
  Bars bars = GetN(2500, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[SHSE.600000] get time out retrying \n"), std::string::npos) << err;
  EXPECT_EQ(bars->status(), 0);
  EXPECT_EQ(kline->Asked(), (Asked{{1000, 0}, {1000, 1000}, {1000, 1000}, {500, 2000}}));
  EXPECT_EQ(Ages(*bars), AgesDown(2499, 0));
}

// A page that fails ends the paging: its status is the result's, and the
// bars gathered before it are kept.
TEST_F(KLineN, AFailedPageReportsItsStatusAndKeepsTheEarlierBars) {
  vqtest::RelayAnswer server_error;
  // Sets the result inside an answered request, where UpstreamTimeOut() sets the relay's own code.
  // This kind of failure is not repeated, and its number reaches the status unchanged.
  server_error.result = 81001;
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, vqtest::RelayAnswer> > script;
    int status;
    Asked asked;
    std::vector<long long> ages;
  };
  // One repeat is allowed per call, not per page. In the second case page 0 times out and its
  // repeat uses up the allowance, so the time-out of page 1, which is request 2, ends the call
  // with the 1000 bars of page 0. Failing at the last part keeps two pages, ages 1999 down to 0.
  const Case cases[] = {
      {"second time-out in one call",
       {{1, UpstreamTimeOut()}, {2, UpstreamTimeOut()}},
       81083,
       {{1000, 0}, {1000, 1000}, {1000, 1000}},
       AgesDown(999, 0)},
      {"a later time-out after a repeated one",
       {{0, UpstreamTimeOut()}, {2, UpstreamTimeOut()}},
       81083,
       {{1000, 0}, {1000, 0}, {1000, 1000}},
       AgesDown(999, 0)},
      {"server result code", {{1, server_error}}, 81001, {{1000, 0}, {1000, 1000}}, AgesDown(999, 0)},
      {"the last part fails",
       {{2, server_error}},
       81001,
       {{1000, 0}, {1000, 1000}, {500, 2000}},
       AgesDown(1999, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a new server the request numbers would run on from the case before, and the scripted
    // indexes would no longer match.
    UseServer(std::make_shared<KLineServer>());
    for (const auto& scripted : c.script) kline->Script(scripted.first, scripted.second);
    testing::internal::CaptureStderr();
    Bars bars = GetN(2500, 0);
    // The text is dropped on purpose. The call is still needed, since Google Test allows only one
    // capture of stderr at a time and the next case starts another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bars->status(), c.status);
    EXPECT_EQ(kline->Asked(), c.asked);
    EXPECT_EQ(Ages(*bars), c.ages);
  }
}

TEST_F(KLineN, UnsupportedFrequencyAndMissingLinkSendNothing) {
  // The frequency is checked ahead of the link: the basic pipe is connected here, and both the
  // paged and the raw call still stop with 81084.
  Bars paged(api->ReqQuoteGetKlineN(&strategy, "SHSE.600000", "2m", 2500, 0, 1));
  Bars raw(api->ReqQuoteGetKlineNRaw(&strategy, "SHSE.600000", "2m", 10, 0, 1));
  EXPECT_EQ(paged->status(), 81084);
  EXPECT_EQ(raw->status(), 81084);
  EXPECT_EQ(paged->count(), 0);
  EXPECT_TRUE(kline->Asked().empty());

  // Takes down the link that SetUp() made, so the same kind of request now fails for want of a
  // connection.
  GQueueMgrWrap::Stop(true);
  Bars unlinked = GetN(10, 0);
  EXPECT_EQ(unlinked->status(), 81098);
  EXPECT_TRUE(kline->Asked().empty());
}

TEST_F(KLineN, RawRequestMapsEveryFieldAndKeepsTheCallersSymbol) {
  relay.SetUpstream([](const envelope::Packet&) {
    vqtest::RelayAnswer answer;
    answer.rsp = [](envelope::Packet& reply) {
      BEC::KLineRsp rsp;
      // The request asks for "1d" and the reply says week. This shows that the bar's frequency and
      // its end time follow the reply and not the request.
      rsp.frequency = BEC::E_KLT_WEEK;
      BEC::KLineDesc desc;
      desc.date = desc.time = desc.barDate = 20240102;
      desc.open = 10.5f;
      desc.close = 11.5f;
      desc.high = 12.0f;
      desc.low = 10.0f;
      desc.volume = 123456;
      desc.amount = 7890;
      desc.preClose = 10.25f;
      desc.position = 42;
      rsp.bars.push_back(desc);
      reply.put("rsp", rsp);
    };
    return answer;
  });
  // The caller's text is kept, lower case included, and cut to the field.
  const std::string long_symbol = "shse.600000" + std::string(40, 'x');
  // The long symbol has 51 characters. The bar keeps one less than its field holds, which leaves
  // room for the terminating zero.
  for (const std::string& symbol : {std::string("SHSE.600000"), std::string("shse.600000"), long_symbol}) {
    Bars bars(api->ReqQuoteGetKlineNRaw(&strategy, symbol, "1d", 10, 5, 2));
    ASSERT_EQ(bars->status(), 0);
    ASSERT_EQ(bars->count(), 1);
    const Bar& bar = bars->at(0);
    EXPECT_EQ(std::string(bar.symbol), symbol.substr(0, sizeof(bar.symbol) - 1));
    EXPECT_DOUBLE_EQ(bar.bob, 1704124800.0);  // 2024-01-02 00:00 in Shanghai
    EXPECT_DOUBLE_EQ(bar.eob,
                     1704124800.0 + 6 * 86400 + 15 * 3600);  // a week bar ends six days later at 15:00
    EXPECT_FLOAT_EQ(bar.open, 10.5f);
    EXPECT_FLOAT_EQ(bar.close, 11.5f);
    EXPECT_FLOAT_EQ(bar.high, 12.0f);
    EXPECT_FLOAT_EQ(bar.low, 10.0f);
    EXPECT_DOUBLE_EQ(bar.volume, 123456.0);
    EXPECT_DOUBLE_EQ(bar.amount, 7890.0);
    EXPECT_FLOAT_EQ(bar.pre_close, 10.25f);
    EXPECT_EQ(bar.position, 42);
    EXPECT_STREQ(bar.frequency, "1w");  // the reply's frequency
  }
  // The first request belongs to the upper-case symbol; the lower-case and the overlong ones are
  // checked only through their bars.
  envelope::Packet request = Requests("quote", "getKLine").front();
  BEC::KLineReq req;
  request.get("req", req);
  EXPECT_EQ(req.code, "0101600000");
  EXPECT_EQ(req.frequency, BEC::E_KLT_DAY);
  EXPECT_EQ(req.count, 10);
  EXPECT_EQ(req.offset, 5);
  EXPECT_FALSE(req.bool5);
  EXPECT_TRUE(req.bool200);
}

// ---- financial factors ----

VJQUOTE::FinaValueInfo Value(VJQUOTE::E_VALUE_TYPE type) {
  // Fills all three values whatever the type, so a row shows whether the type alone picked the
  // right one.
  VJQUOTE::FinaValueInfo info;
  info.valueType = type;
  info.doubleValue = 2.5;
  info.intValue = 7;
  info.textValue = "abc";
  return info;
}

class FinaData : public MarketRequest {
 protected:
  void SetUp() override {
    MarketRequest::SetUp();
    ConnectBasic();
  }
  void ReplyWithName(const std::string& name) {
    // The name is captured by value here and again in the inner callback, since both run after
    // this function has returned.
    relay.SetUpstream([name](const envelope::Packet&) {
      vqtest::RelayAnswer answer;
      answer.rsp = [name](envelope::Packet& reply) {
        VJQUOTE::FinaFactorDataRsp rsp;
        rsp.name = name;
        rsp.values["0101600000"][20240102] = Value(VJQUOTE::E_VT_DOUBLE);
        rsp.values["0101600000"][20240103] = Value(VJQUOTE::E_VT_INT);
        // Inserted after 0101600000 but sorted before it, which puts its rows first. The key comes
        // out as SZ.000001, although the request writes that security as 0001000001.
        rsp.values["0000000001"][20240102] = Value(VJQUOTE::E_VT_TEXT);
        // A type number other than the three used above: the row stays, and its value reads as
        // null.
        rsp.values["0000000001"][20240103] = Value(static_cast<VJQUOTE::E_VALUE_TYPE>(4));
        reply.put("rsp", rsp);
      };
      return answer;
    });
  }
  Set Get(Strategy* owner, const std::string& start, const std::string& end) {
    return Set(
        api->ReqFinaData(owner, {"SHSE.600000", "SZSE.000001"}, "first", "second", 12, start, end, "last"));
  }
  // "symbol|name|date|value" of every row; "-" for a missing value.
  static std::vector<std::string> Rows(DataSet& set) {
    // Reading moves the set's own cursor to the end, so a second call on the same set would return
    // no rows.
    std::vector<std::string> rows;
    for (; !set.is_end(); set.next()) {
      const char* value = set.get_string("value");
      rows.push_back(std::string(set.get_string("symbol")) + "|" + set.get_string("name") + "|" +
                     std::to_string(set.get_long_integer("date")) + "|" + (value != nullptr ? value : "-"));
    }
    return rows;
  }
};

TEST_F(FinaData, RowsPerSecurityAndDayInMapOrder) {
  const std::string name_utf8 = "\xE5\xB8\x82\xE7\x9B\x88\xE7\x8E\x87";  // 市盈率
  const std::string name_gbk = vqbase::Encoder::utf82gbk(name_utf8);
  ReplyWithName(name_utf8);
  // A null strategy is accepted and gives the same rows. The casts give both list elements one
  // type, which the loop needs to deduce it.
  for (Strategy* owner : {static_cast<Strategy*>(&strategy), static_cast<Strategy*>(nullptr)}) {
    Set set = Get(owner, "2024-01-01", "2024-01-31 15:00:00");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->status(), 0);
    // The name arrives as UTF-8 and is handed out as GBK. Each value turns into text by its type:
    // the double with six decimals, the integer as plain 7.
    EXPECT_EQ(Rows(*set), (std::vector<std::string>{
                              "SZ.000001|" + name_gbk + "|20240102|abc",
                              "SZ.000001|" + name_gbk + "|20240103|-",
                              "SH.600000|" + name_gbk + "|20240102|2.500000",
                              "SH.600000|" + name_gbk + "|20240103|7",
                          }));
  }

  envelope::Packet request = Requests("FinaFactorServer", "getFinaFactorData").back();
  VJQUOTE::FinaFactorDataReq req;
  request.get("req", req);
  EXPECT_EQ(req.codes, (std::vector<std::string>{"0101600000", "0001000001"}));
  // Dates travel as numbers of the form year, month, day. The time of day in "2024-01-31 15:00:00"
  // is cut off here, though it counts in the range check.
  EXPECT_EQ(req.beginDate, 20240101);
  EXPECT_EQ(req.endDate, 20240131);
  // The caller's last text travels first in the request, ahead of the two names, so the labels
  // show where each argument ends up.
  EXPECT_EQ(req.string0, "last");
  EXPECT_EQ(req.string1, "first");
  EXPECT_EQ(req.string2, "second");
  EXPECT_EQ(req.long6, 12);
  BEC::RequestDetail detail;
  request.get("ipc", detail);
  EXPECT_EQ(detail.remark.size(), 46u);
}

TEST_F(FinaData, ANameThatIsNotUtf8KeepsItsRowsWithAnEmptyName) {
  // The byte FF occurs nowhere in valid UTF-8, so the name cannot be converted. That costs only
  // the name, not the rows or the status.
  ReplyWithName("\xFF\xFE bad");
  Set set = Get(&strategy, "2024-01-01", "2024-01-31");
  ASSERT_EQ(set->status(), 0);
  const std::vector<std::string> rows = Rows(*set);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], "SH.600000||20240102|2.500000");
}

TEST_F(FinaData, BadDatesAreRefusedWithAMessageAndNothingIsSent) {
  const std::string bad_start = "\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4\xB8\xF1\xCA\xBD\xB2\xBB\xD5\xFD\xC8\xB7\n";
  const std::string bad_end = "\xBD\xE1\xCA\xF8\xCA\xB1\xBC\xE4\xB8\xF1\xCA\xBD\xB2\xBB\xD5\xFD\xC8\xB7\n";
  const std::string before_1990 =
      "\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4\xB7\xB6\xCE\xA7\xD5\xFD\xC8\xB7\xA3\xAC\xC8\xB7\xB1\xA3\xD4\xDA"
      "1990\xBA\xF3\n";
  const std::string bad_range = "\xCA\xB1\xBC\xE4\xB7\xB6\xCE\xA7\xB2\xBB\xBA\xCF\xB7\xA8\n";
  // The GBK texts read as their Chinese originals.
  EXPECT_EQ(vqbase::Encoder::gbk2utf8(before_1990),
            "\xE5\xBC\x80\xE5\xA7\x8B\xE6\x97\xB6\xE9\x97\xB4\xE8\x8C\x83\xE5\x9B\xB4\xE6\xAD\xA3\xE7\xA1\xAE"
            "\xEF\xBC\x8C\xE7\xA1\xAE\xE4\xBF\x9D\xE5\x9C\xA8"
            "1990\xE5\x90\x8E\n");

  struct Case {
    const char* start;
    const char* end;
    // A reference to one of the strings above, which live longer than the table.
    const std::string& message;
  };
  // Each date is checked alone before the two are compared: 2024-01-01 to 1989-06-30 is also
  // reversed, yet it gets the 1990 message. The last pair differs by one second on the same day,
  // so the comparison includes the time.
  const Case cases[] = {
      {"no date", "2024-01-31", bad_start},    {"1989-12-31", "2024-01-31", before_1990},
      {"2024-01-01", "no date", bad_end},      {"2024-01-01", "1989-06-30", before_1990},
      {"2024-02-01", "2024-01-31", bad_range}, {"2024-01-31 15:00:01", "2024-01-31 15:00:00", bad_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " .. " + c.end);
    testing::internal::CaptureStdout();
    Set set = Get(&strategy, c.start, c.end);
    // Written in the terminal's UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), vqbase::Encoder::gbk2utf8(c.message));
    // A refused request still returns a set, empty and carrying the status, so callers can read it
    // without a null check.
    EXPECT_EQ(set->status(), 81085);
    EXPECT_TRUE(set->is_end());
  }
  // Checked once after the loop, which covers all the refused pairs together.
  EXPECT_TRUE(Requests("FinaFactorServer", "getFinaFactorData").empty());
}

TEST_F(FinaData, WithoutLinkReturns81098) {
  // SetUp() connected the basic link. With it stopped, valid dates get past the date checks and
  // fail on the connection.
  GQueueMgrWrap::Stop(true);
  Set set = Get(&strategy, "2024-01-01", "2024-01-31");
  EXPECT_EQ(set->status(), 81098);
}

}  // namespace
