// The Halvorn program between framed TCP servers playing the vendor's two
// servers and the SDK's own request client.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "peers/child_process.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/tcp_ports.h"
#include "test_env.h"

namespace {

using VQApi::GQueueMgrWrap;
using vqtest::ChildProcess;

const char kUsage[] = "usage: Halvorn [dbpath] [logpath] [workers]\n";

std::string Program() { return vqtest::BuildDir() + "/src/quant/windows/Halvorn"; }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

// The vendor's two servers on loopback and the environment that points the
// relay at them.
class RelayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    data.SetHandler(dataScript.Handler());
    sub.SetHandler(subScript.Handler());
    env["HALVORN_DATA_SERVER"] = data.address();
    env["HALVORN_SUB_SERVER"] = sub.address();
    env["HALVORN_URL"] = url;
    env["HALVORN_PUSH_PREFIX"] = "ipc://" + vqtest::TempHome() + "/";
  }
  std::vector<std::string> Args(const std::string& workers = "4") {
    return {vqtest::TempHome() + "/db", vqtest::TempHome() + "/logs", workers};
  }

  vqtest::PacketScript dataScript;
  vqtest::PacketScript subScript;
  vqtest::FrameServer data;
  vqtest::FrameServer sub;
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  std::map<std::string, std::string> env;
};

TEST_F(RelayProcess, MissingArgumentsPrintTheUsageAndEndWithMinusOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"db", "logs"}}) {
    ChildProcess relay(Program(), args, env);
    EXPECT_EQ(relay.Wait(), 255);
    EXPECT_EQ(relay.Stdout(), kUsage);
  }
  EXPECT_EQ(data.Accepted(), 0u);
}

TEST_F(RelayProcess, UnreachableDataServerEndsWithMinusOne) {
  env["HALVORN_DATA_SERVER"] = "127.0.0.1:" + std::to_string(vqtest::RefusedPort());
  ChildProcess relay(Program(), Args(), env);
  EXPECT_EQ(relay.Wait(), 255);
  EXPECT_NE(relay.Stderr().find("[start] connect to server failed"), std::string::npos);
  EXPECT_EQ(sub.Accepted(), 0u);  // the subscription server is not tried
}

// The log folder, given without a final separator, is created and holds the
// relay's log file; every line is also copied to standard error.
TEST_F(RelayProcess, LogsIntoItsLogFolder) {
  ChildProcess relay(Program(), Args("9"), env);
  ASSERT_TRUE(relay.WaitForStderr("start Halvorn Server..."));
  EXPECT_TRUE(relay.WaitForStderr("setting: dbpath=" + vqtest::TempHome() +
                                  "/db logpath=" + vqtest::TempHome() + "/logs/ workers=9"));
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 9) {
    EXPECT_TRUE(
        relay.WaitForStderr("workers num:9 is too much, modify to " + std::to_string(2 * processors)));
  }
  ASSERT_TRUE(sub.WaitForAccepted(1));
  bool found = false;
  ASSERT_TRUE(vqtest::Eventually([&] {
    for (const std::string& name : FilesIn(vqtest::TempHome() + "/logs")) {
      found = found || name.find("quote_cache_") != std::string::npos;
    }
    return found;
  }));
  EXPECT_TRUE(relay.Running());
}

// The SDK's request client, its basic link dialled to the relay, gets its
// quotes from the data server through the relay.
TEST_F(RelayProcess, TheSdkRequestClientGetsItsQuotesThroughTheRelay) {
  dataScript.On("quote", "getQuote", [](envelope::Packet& request) {
    BEC::QuoteRsp rsp;
    rsp.quotes.resize(2);
    rsp.quotes[0].code = "0101600000";
    rsp.quotes[0].price = 11.0f;
    rsp.quotes[1].code = "0001000001";
    rsp.quotes[1].price = 20.0f;
    return vqtest::ReplyWith(request, rsp);
  });
  ChildProcess relay(Program(), Args(), env);
  ASSERT_TRUE(sub.WaitForAccepted(1));

  auto strategy = std::make_unique<Strategy>();
  std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
  ASSERT_NE(api, nullptr);
  api->set_pipe_id("7A1C0F5E-0000-4000-8000-000000000001");
  ASSERT_EQ(GQueueMgrWrap::BaseCon(url.c_str(), VQApi::kConnReqPipe), 0);
  DataArray<Tick>* ticks = api->ReqQuoteGetQuote(strategy.get(), {"SHSE.600000", "SZSE.000001"});
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->status(), 0);
  ASSERT_EQ(ticks->count(), 2);
  EXPECT_STREQ(ticks->at(0).symbol, "SH.600000");
  EXPECT_FLOAT_EQ(ticks->at(1).price, 20.0f);
  ticks->release();
  api.reset();
  strategy.reset();
  EXPECT_TRUE(relay.Running());
}

}  // namespace
