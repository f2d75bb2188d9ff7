// The local-store client against the real vqserver-term, started by each
// test as a child process with its own HOME and pipe address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../dataserver/result_shapes.h"
#include "../dataserver/term_process.h"
#include "cutil/util_time.h"
#include "local_time.h"
#include "loghelper/LogHelp.h"
#include "pipeprotocol/PProtocolQry.h"

using vqtest::LocalMs;

namespace {

using VQApi::PProtocolDeal;
using VQApi::TermCaller;

// No sanitizer found anything in the child.
void ExpectCleanRun(const vqtest::TermProcess& server) {
  const std::string err = server.Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

class RealTermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VQApi::pp_internal::Endpoints endpoints;
    endpoints.term = url;
    VQApi::pp_internal::SetEndpoints(endpoints);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  }

  std::string url = vqtest::UniqueIpcAddress("term");
  vqtest::TermProcess server{{"--token", "t"}, url};
  PProtocolDeal deal{TermCaller{"tok", "strat-1", ""}};
};

TEST_F(RealTermTest, BarsStoredByInsertComeBackFromTheCache) {
  const long long begin = LocalMs("2020-01-06");  // Monday
  const long long end = LocalMs("2020-01-10");    // Friday
  std::unique_ptr<PProtocol::QueryRsp> first(deal.QueryTerm("SHSE.600000", begin, end, 4, 1));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->need_fetch);
  EXPECT_EQ(first->missing_begin, begin);
  EXPECT_EQ(first->missing_end, end);
  EXPECT_EQ(first->user_token, "tok");
  EXPECT_TRUE(first->bars.empty());

  std::vector<PProtocol::Bar> bars;
  for (long long day = begin; day <= end; day += 86400000)
    bars.push_back(vqtest::MakeBar("SHSE.600000", day, 10));
  std::unique_ptr<PProtocol::QueryRsp> insert(deal.InsertTerm("SHSE.600000", bars, begin, end, 4, 1));
  EXPECT_EQ(insert->error, 0);

  std::unique_ptr<PProtocol::QueryRsp> second(deal.QueryTerm("SHSE.600000", begin, end, 4, 1));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->need_fetch);
  ASSERT_EQ(second->bars.size(), 5u);
  EXPECT_EQ(second->bars[0].bob * 1000, begin);
  EXPECT_EQ(second->bars[4].bob * 1000, end);

  // A reversed range is the server's error, which the client reports as no
  // usable answer.
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRsp>(deal.QueryTerm("SHSE.600000", end, begin, 4, 1)), nullptr);
  ExpectCleanRun(server);
}

TEST_F(RealTermTest, ResultsAreInsertedQueriedAndDeleted) {
  for (long long id : {101, 102}) {
    std::unique_ptr<PProtocol::QueryRspBackResult> rsp(
        deal.InsertBackResult("tok", "strat-1", vqtest::MakeResult(id, "strat-1", id / 1000.0)));
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->owner, "tok");
  }
  std::unique_ptr<PProtocol::QueryRspBackResult> all(deal.QueryBackResult("tok", "strat-1", 0));
  ASSERT_EQ(all->code, 0);
  ASSERT_EQ(all->results.size(), 2u);
  EXPECT_EQ(all->results[0].finish_time, 101);
  EXPECT_EQ(all->results[1].indicator.pnl_ratio, 0.102);
  EXPECT_EQ(all->results[1].logs.at(0).message, "bought");

  std::unique_ptr<PProtocol::QueryRspBackResult> one(deal.QueryBackResult_raw("tok", "strat-1", 102));
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(one->results.size(), 1u);
  EXPECT_EQ(one->results[0].finish_time, 102);

  ASSERT_NE(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.DelBackResult("tok", "strat-1", 101)),
            nullptr);
  std::unique_ptr<PProtocol::QueryRspBackResult> left(deal.QueryBackResult("tok", "strat-1", 0));
  ASSERT_EQ(left->results.size(), 1u);
  EXPECT_EQ(left->results[0].finish_time, 102);
  ExpectCleanRun(server);
}

// A request that would take the server more memory than its size allows
// is refused, and the refusal comes back as an answer: the client returns
// its failure value at once and logs the server's reason, which names the
// function and the request's size. (An empty reply told the client only
// that the reply was empty.)
TEST_F(RealTermTest, ARequestOverTheServersMemoryBoundComesBackAsARefusalWithItsReason) {
  LogHelp::LogFile("FileRooling", "running.log");
  LogHelp::GetInstance()->Start();
  // A million empty texts: a byte each on the wire, tens of bytes in memory.
  PProtocol::BackResult result = vqtest::MakeResult(7, "strat-1");
  result.texts.assign(std::size_t(1) << 20, std::string());
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.InsertBackResult("tok", "strat-1", result)),
            nullptr);
  // Nothing was stored, and the server still serves.
  std::unique_ptr<PProtocol::QueryRspBackResult> all(deal.QueryBackResult("tok", "strat-1", 0));
  EXPECT_EQ(all->code, 0);
  EXPECT_TRUE(all->results.empty());
  LogHelp::Release();
  const std::string log = vqtest::FileText(get_log_file() + "running.log");
  EXPECT_NE(
      log.find("insertback refused by the local data server, error 1: \"insertback\" request refused: its "
               "\"req\" of "),
      std::string::npos)
      << log;
  EXPECT_NE(log.find(" bytes would take more than 9 times its size in memory"), std::string::npos) << log;
  ExpectCleanRun(server);
}

// Every result the server stores reads back through the client as it was
// sent, whether asked for through QueryBackResult or QueryBackResult_raw:
// the reply holds the result as densely as the request that stored it (a
// log line of an empty text with its strategy id takes 7.6 times its bytes
// decoded), so it is read under the bound the server took it under.
TEST_F(RealTermTest, ResultsOfEveryRealShapeReadBackAsSent) {
  using vqtest::ResultOfLines;
  struct Shape {
    const char* name;
    PProtocol::BackResult (*make)();
  };
  // Under a sanitizer the long logs are a tenth as long: their density, not
  // their length, is what the bound weighs, and the whole must stay within
  // the program's time limit on a loaded machine.
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  static constexpr std::size_t kManyLines = 10000;
#else
  static constexpr std::size_t kManyLines = 100000;
#endif
  const Shape shapes[] = {
      {"1,000 empty log lines", [] { return ResultOfLines(1000, &vqtest::EmptyLineOfAStrategy); }},
      {"many empty log lines", [] { return ResultOfLines(kManyLines, &vqtest::EmptyLineOfAStrategy); }},
      {"many short log lines", [] { return ResultOfLines(kManyLines, &vqtest::ShortLine); }},
      {"1,000 log lines of 4 KB", [] { return ResultOfLines(1000, &vqtest::LongLine); }},
      {"a year of 100 symbols", &vqtest::YearOfHundredSymbols},
      {"10,000 log lines left empty", [] { return ResultOfLines(10000, &vqtest::LeftEmpty); }},
  };
  VQApi::pp_internal::Endpoints endpoints = VQApi::pp_internal::GetEndpoints();
  endpoints.term_timeout_ms = 60000;  // the largest take seconds under a sanitizer
  VQApi::pp_internal::SetEndpoints(endpoints);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const PProtocol::BackResult sent = shape.make();
    ASSERT_NE(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.InsertBackResult("tok", "crafted", sent)),
              nullptr);
    // Each way of asking is checked, whichever fails.
    const auto expect_sent = [&sent](const char* how, PProtocol::QueryRspBackResult* reply) {
      SCOPED_TRACE(how);
      const std::unique_ptr<PProtocol::QueryRspBackResult> rsp(reply);
      ASSERT_NE(rsp, nullptr);
      ASSERT_EQ(rsp->code, 0);
      ASSERT_EQ(rsp->results.size(), 1u);
      EXPECT_TRUE(vqtest::EncodedEqual(rsp->results[0], sent));
    };
    expect_sent("QueryBackResult", deal.QueryBackResult("tok", "crafted", 0));
    expect_sent("QueryBackResult_raw", deal.QueryBackResult_raw("tok", "crafted", sent.finish_time));
    ASSERT_NE(std::unique_ptr<PProtocol::QueryRspBackResult>(
                  deal.DelBackResult("tok", "crafted", sent.finish_time)),
              nullptr);
  }
  ExpectCleanRun(server);
}

TEST_F(RealTermTest, StoppedServerGivesEachOperationsFailureValue) {
  server.Kill();
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRsp>(deal.QueryTerm("SHSE.600000", 1, 2, 4, 1)), nullptr);
  std::unique_ptr<PProtocol::QueryRsp> insert(deal.InsertTerm("SHSE.600000", {}, 1, 2, 4, 1));
  EXPECT_EQ(insert->error, 1);
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.QueryBackResult("tok", "s", 0))->code, 1);
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.InsertBackResult("tok", "s", {})), nullptr);
  EXPECT_EQ(std::unique_ptr<PProtocol::QueryRspBackResult>(deal.DelBackResult("tok", "s", 1)), nullptr);
}

}  // namespace
