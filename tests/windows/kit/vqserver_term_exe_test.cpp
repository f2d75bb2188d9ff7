// vqserver-term.exe run alone under wine, as a user starts it from a
// console: its command line answered on the console, a query answered on
// its pipe (the SDK's own client, at an address of the test's own), an
// orderly stop on the console's Ctrl-C, and what it stored there for the
// next start. Its store and log lie in the user folder under the test's
// HOMEDRIVE and HOMEPATH.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cutil/util_os.h"
#include "dataserver/term_test_client.h"
#include "local_time.h"
#include "peers/child_process.h"
#include "pipeprotocol/PProtocolQry.h"
#include "test_env.h"
#include "windows/win_test_env.h"

namespace {

using vqtest::ChildProcess;

// Written in text mode: each line ends in CR LF.
const char kUsage[] = "usage: vqserver-term [--help | -h] [--token VALUE | -v VALUE]\r\n";
const char kGuid[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

std::string Program() { return wintest::ProgramFolder() + "\\" VQ_BIN_FROM_TEST "\\vqserver-term.exe"; }

std::string TermLog() { return vqtest::FileText(get_user_dir() + "/Log/running-term.log"); }

TEST(VqserverTermExe, TheCommandLineIsAnsweredOnTheConsole) {
  const std::string no_token = std::string("vqserver-term: no --token option: not serving\r\n") + kUsage;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 1, kUsage, ""},
      {{}, 0, "", no_token},
      {{"word", "--token", kGuid},
       0,
       "",
       "vqserver-term: \"word\" is not an option it reads; it and what follows are ignored\r\n" + no_token},
  };
  for (const Case& c : cases) {
    ChildProcess term(Program(), c.args);
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    EXPECT_EQ(term.Wait(std::chrono::seconds(60)), c.status);
    EXPECT_EQ(term.Stdout(), c.out);
    EXPECT_EQ(term.Stderr(), c.err);
  }
}

class TermExe : public ::testing::Test {
 protected:
  void SetUp() override {
    VQApi::pp_internal::Endpoints endpoints;
    endpoints.term = url;
    VQApi::pp_internal::SetEndpoints(endpoints);
  }
  void TearDown() override { VQApi::pp_internal::SetEndpoints(VQApi::pp_internal::Endpoints()); }

  // The server, started and answering on its pipe.
  std::unique_ptr<ChildProcess> Start() {
    auto term =
        std::make_unique<ChildProcess>(Program(), std::vector<std::string>{"--token", kGuid},
                                       std::map<std::string, std::string>{{"VQSERVER_TERM_URL", url}});
    EXPECT_TRUE(vqtest::Eventually(
        [&] {
          return std::unique_ptr<PProtocol::QueryRspBackResult>(deal.QueryBackResult("tok", "s", 0))->code ==
                 0;
        },
        std::chrono::seconds(60)))
        << term->Stderr();
    return term;
  }

  // Named pipes take a plain name: no folder in the address.
  const std::string url = "ipc://" + vqtest::UniqueName("term");
  VQApi::PProtocolDeal deal{VQApi::TermCaller{"tok", "strat-1", ""}};
};

TEST_F(TermExe, AnswersStopsInOrderOnCtrlCAndKeepsItsStoreForTheNextStart) {
  auto term = Start();
  const long long begin = vqtest::LocalMs("2020-01-06");  // Monday
  const long long end = vqtest::LocalMs("2020-01-10");    // Friday
  std::vector<PProtocol::Bar> bars;
  for (long long day = begin; day <= end; day += 86400000)
    bars.push_back(vqtest::MakeBar("SHSE.600000", day, 10));
  EXPECT_EQ(
      std::unique_ptr<PProtocol::QueryRsp>(deal.InsertTerm("SHSE.600000", bars, begin, end, 4, 1))->error, 0);
  std::unique_ptr<PProtocol::QueryRsp> answer(deal.QueryTerm("SHSE.600000", begin, end, 4, 1));
  ASSERT_NE(answer, nullptr);
  EXPECT_FALSE(answer->need_fetch);
  EXPECT_EQ(answer->bars.size(), 5u);
  ASSERT_NE(std::unique_ptr<PProtocol::QueryRspBackResult>(
                deal.InsertBackResult("tok", "strat-1", vqtest::MakeResult(101, "strat-1"))),
            nullptr);

  ASSERT_TRUE(wintest::SendCtrlC(term->Id()));
  EXPECT_EQ(term->Wait(std::chrono::seconds(60)), 0) << term->Stderr();
  const std::string log = TermLog();
  EXPECT_NE(log.find("stopping on CTRL_C_EVENT"), std::string::npos) << log;
  EXPECT_NE(log.find("store closed"), std::string::npos) << log;

  term = Start();
  std::unique_ptr<PProtocol::QueryRspBackResult> stored(deal.QueryBackResult("tok", "strat-1", 0));
  ASSERT_EQ(stored->code, 0);
  ASSERT_EQ(stored->results.size(), 1u);
  EXPECT_EQ(stored->results[0].finish_time, 101);
  EXPECT_EQ(stored->results[0].logs.at(0).message, "bought");
}

}  // namespace
