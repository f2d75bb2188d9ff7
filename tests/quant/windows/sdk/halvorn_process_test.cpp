// The Halvorn program between framed TCP servers playing the vendor's two
// servers and the SDK's own request client.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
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

// Each start failure ends with -1 after a line that names the server and
// its address; the subscription server is not tried after the data server
// failed.
TEST_F(RelayProcess, UnreachableServerEndsWithMinusOneNamingIt) {
  const std::string refused = "127.0.0.1:" + std::to_string(vqtest::RefusedPort());
  struct Case {
    const char* variable;
    const char* link;
  };
  for (const Case& c : {Case{"HALVORN_DATA_SERVER", "reqserver"}, Case{"HALVORN_SUB_SERVER", "subserver"}}) {
    SCOPED_TRACE(c.link);
    std::map<std::string, std::string> failing = env;
    failing[c.variable] = refused;
    const std::size_t subBefore = sub.Accepted();
    ChildProcess relay(Program(), Args(), failing);
    EXPECT_EQ(relay.Wait(), 255);
    EXPECT_NE(
        relay.Stderr().find("[start] connect to server failed: " + std::string(c.link) + " at " + refused),
        std::string::npos)
        << relay.Stderr();
    if (std::string(c.link) == "reqserver") {
      EXPECT_EQ(sub.Accepted(), subBefore);
    }
  }
}

// A server address that is not host:port stops the start before anything is
// dialled, with a line naming the variable and its value.
TEST_F(RelayProcess, MalformedServerAddressEndsWithMinusOne) {
  env["HALVORN_DATA_SERVER"] = "127.0.0.1";
  ChildProcess relay(Program(), Args(), env);
  EXPECT_EQ(relay.Wait(), 255);
  EXPECT_NE(relay.Stderr().find("[start] HALVORN_DATA_SERVER=\"127.0.0.1\" is not host:port"),
            std::string::npos)
      << relay.Stderr();
  EXPECT_EQ(data.Accepted(), 0u);
  EXPECT_EQ(sub.Accepted(), 0u);
}

// SIGTERM and SIGINT stop the relay in order: the links and the cache are
// closed, the last lines reach its log file, and it exits with 0.
TEST_F(RelayProcess, SigtermAndSigintStopItInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string logs = vqtest::TempHome() + "/" + vqtest::UniqueName("logs");
    ChildProcess relay(Program(), {vqtest::TempHome() + "/db", logs, "4"}, env);
    const std::size_t before = data.Accepted();
    ASSERT_TRUE(data.WaitForAccepted(before + 1));
    ASSERT_TRUE(vqtest::Eventually([&] { return sub.Accepted() > before; }));
    relay.Signal(sig);
    EXPECT_EQ(relay.Wait(), 0) << relay.Stderr();
    std::string text;
    for (const std::string& name : FilesIn(logs)) {
      text += vqtest::FileText(logs + "/" + name);
    }
    const std::string stopping = sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT";
    const std::size_t at = text.find(stopping);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(at, text.find("links closed"));
    EXPECT_LT(text.find("links closed"), text.find("cache closed"));
    EXPECT_LT(text.find("cache closed"), text.find("Halvorn stopped"));
    EXPECT_NE(text.find("Halvorn stopped"), std::string::npos) << text;
  }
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
