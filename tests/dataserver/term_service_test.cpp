// Request handling through the real pipe, in the test process: the dispatch
// by function name and request type, the size limit, and many clients
// querying and inserting at once.
#include "dataserver/term_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cutil/util_time.h"
#include "local_time.h"
#include "term_harness.h"

using vqtest::LocalMs;

namespace {

using vqtest::KlineReq;
using vqtest::MakeBar;
using vqtest::ResultReq;
using vqtest::TermHarness;

// All cases go to one harness, so a refused request must also leave it able to serve the ones
// after it. The names match by exact case ("QRYKLINE" is refused), and each result function takes
// one type of its own: 5 for qryback, 7 for insertback, 6 for delback.
TEST(TermService, DispatchTable) {
  TermHarness h;
  struct Case {
    const char* func;
    bool kline;  // QueryReq, else QueryReqBackResult
    int type;
    bool answered;
  } cases[] = {
      {"qrykline", true, 1, true},     {"qrykline", true, 2, true},    {"insertkline", true, 1, true},
      {"insertkline", true, 2, true},  {"qrykline", true, 0, false},   {"insertkline", true, 3, false},
      {"qryback", false, 5, true},     {"insertback", false, 7, true}, {"delback", false, 6, true},
      {"qryback", false, 6, false},    {"qryback", false, 7, false},   {"insertback", false, 5, false},
      {"insertback", false, 6, false}, {"delback", false, 5, false},   {"delback", false, 7, false},
      {"QRYKLINE", true, 1, false},    {"getKLine", true, 1, false},   {"x", false, 5, false},
  };
  for (const Case& c : cases) {
    const std::string frame =
        c.kline ? vqtest::RequestFrame(c.func,
                                       KlineReq(c.type, "X", LocalMs("2020-02-03"), LocalMs("2020-02-07")))
                : vqtest::RequestFrame(c.func, ResultReq(c.type, "A", "B"));
    const auto reply = h.Send(frame);
    // A refused request still gets a reply, an empty one, so a missing reply is a failure in every
    // case, and only its emptiness tells answered from refused.
    ASSERT_TRUE(reply.has_value()) << c.func << " " << c.type;
    EXPECT_EQ(!reply->empty(), c.answered) << c.func << " " << c.type;
    if (!c.answered) continue;
    envelope::Packet header;
    if (c.kline) {
      PProtocol::QueryRsp rsp;
      EXPECT_TRUE(vqtest::DecodeReply(*reply, &rsp, &header)) << c.func;
    } else {
      PProtocol::QueryRspBackResult rsp;
      EXPECT_TRUE(vqtest::DecodeReply(*reply, &rsp, &header)) << c.func;
    }
    EXPECT_EQ(header.getFuncName(), c.func);
  }
}

TEST(TermService, TheSizeLimitAdmitsExactlyItsSize) {
  // A valid request padded with bytes the decoder never reaches.
  std::string frame =
      vqtest::RequestFrame("qrykline", KlineReq(1, "X", LocalMs("2020-02-03"), LocalMs("2020-02-07")));
  // The limit is taken from the frame's real size, so the padding is exactly 100 zero bytes
  // whatever the encoding of the request comes to.
  const std::size_t limit = frame.size() + 100;
  TermHarness h(limit);
  frame.resize(limit, '\0');
  const auto at_limit = h.Send(frame);
  ASSERT_TRUE(at_limit.has_value());
  PProtocol::QueryRsp rsp;
  EXPECT_TRUE(vqtest::DecodeReply(*at_limit, &rsp));
  // Past it there is no reply, and no harm.
  frame.push_back('\0');
  // The client waits out its whole timeout when nothing comes back, so these two calls use 500 ms
  // and not the default of 5000.
  EXPECT_FALSE(vqtest::TermRequest(h.url(), frame, 500).has_value());
  EXPECT_FALSE(vqtest::TermRequest(h.url(), std::string(limit * 4, 'x'), 500).has_value());
  frame.pop_back();
  // Back at the limit, the same request is answered again; value_or makes a missing reply fail
  // just as an empty one does.
  EXPECT_FALSE(h.Send(frame).value_or("").empty());
}

TEST(TermService, ManyClientsAtOnce) {
  TermHarness h;
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      // Two symbols for eight threads: four threads share each one and work on the same stored
      // data at the same time.
      const std::string symbol = "S" + std::to_string(t % 2);
      for (int i = 0; i < 25; ++i) {
        // Even rounds insert (type 2) and odd rounds query (type 1), both through qrykline, which
        // takes either type. The bar is attached in both.
        PProtocol::QueryReq req =
            KlineReq(i % 2 == 0 ? 2 : 1, symbol, LocalMs("2020-02-03"), LocalMs("2020-02-07"));
        req.bars.push_back(MakeBar(symbol, LocalMs("2020-02-03"), float(i)));
        const auto reply = h.Send(vqtest::RequestFrame("qrykline", req));
        PProtocol::QueryRsp rsp;
        if (reply.has_value() && vqtest::DecodeReply(*reply, &rsp) && rsp.error == 0) ++good;
        PProtocol::QueryReqBackResult back = ResultReq(7, "A", symbol);
        // The finish time is the round number, so the four threads of a symbol store results with
        // equal owner, strategy and finish time.
        back.results.push_back(vqtest::MakeResult(i, symbol));
        const auto stored = h.Send(vqtest::RequestFrame("insertback", back));
        if (stored.has_value() && !stored->empty()) ++good;
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(good.load(), 8 * 25 * 2);
  // Every insert got its own number.
  const auto all = h.Call<PProtocol::QueryRspBackResult>("qryback", ResultReq(5, "A", "S0"));
  // S0 belongs to threads 0, 2, 4 and 6 with 25 inserts each. Fewer than 100 would mean that
  // results with the same finish time had overwritten one another.
  EXPECT_EQ(all.results.size(), 4u * 25u);
}

}  // namespace
