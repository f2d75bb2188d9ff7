// Halvorn.exe, the relay's Windows program, run under wine as its users run
// it: three arguments, its request pipe (a named pipe), the vendor's two
// servers played by loopback TCP servers speaking the wire format, and the
// K-line cache in a store under a Windows path.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/asio_frame_server.h"
#include "peers/child_process.h"
#include "peers/packet_script.h"
#include "peers/relay_client.h"
#include "test_env.h"
#include "windows/win_test_env.h"

namespace {

using vqtest::ChildProcess;
using vqtest::RelayClient;

// Written in text mode: the line ends in CR LF.
const char kUsage[] = "usage: Halvorn [dbpath] [logpath] [workers]\r\n";

std::string Program() { return wintest::ProgramFolder() + "\\Halvorn.exe"; }

// The days of January 2020 from `first` to `last`, as yyyymmdd.
std::vector<std::int64_t> January(int first, int last) {
  std::vector<std::int64_t> days;
  for (int d = first; d <= last; ++d) {
    days.push_back(20200100 + d);
  }
  return days;
}

class HalvornExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named pipes take a plain name: no folder in these addresses.
    env["HALVORN_URL"] = url;
    env["HALVORN_PUSH_PREFIX"] = "ipc://" + vqtest::UniqueName("push") + "-";
    env["HALVORN_DATA_SERVER"] = data.address();
    env["HALVORN_SUB_SERVER"] = sub.address();
    env["HALVORN_TODAY"] = "20240102";
    vqtest::ServeOneBarPerDate(dataScript);
    data.SetHandler(dataScript.Handler());
    sub.SetHandler(subScript.Handler());
  }

  // The relay, started and serving: its request pipe answers.
  std::unique_ptr<ChildProcess> StartRelay() {
    auto relay = std::make_unique<ChildProcess>(Program(), std::vector<std::string>{db, logs, "4"}, env);
    EXPECT_TRUE(vqtest::Eventually([&] { return client.Send(Heartbeat(1), 500).has_value(); },
                                   std::chrono::seconds(30)))
        << LogText();
    return relay;
  }

  // Everything in the relay's log folder.
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
      text += vqtest::FileText(entry.path().string());
    }
    return text;
  }

  // The heartbeat the SDK sends on its request link.
  std::string Heartbeat(int id) {
    QUOTE::Heartbeat req;
    return client.Frame(2, 8, id, "quote", "heartbeat", &req);
  }

  // The dates of the bars the relay answers for January `first` to `last`;
  // nothing when no reply came.
  std::optional<std::vector<std::int64_t>> Bars(int first, int last) {
    BEC::KLineDateReq req;
    req.code = "600000.SH";
    req.frequency = BEC::E_KLT_DAY;
    req.bool5 = true;  // adjusted bars: the ones the cache keeps
    req.beginDate = std::to_string(20200100 + first);
    req.endDate = std::to_string(20200100 + last);
    return vqtest::ReplyBarDates(client.Send(client.Frame(1, 1, 21, "kline", "getKLineByDate", &req)));
  }

  std::size_t UpstreamCalls(const std::string& func) {
    std::size_t n = 0;
    for (const envelope::Packet& p : dataScript.Requests()) {
      n += p.getFuncName() == func ? 1 : 0;
    }
    return n;
  }

  // Folders of this case's own, also when several cases share one process.
  const std::string db = vqtest::TempHome() + "\\" + vqtest::UniqueName("db");
  const std::string logs = vqtest::TempHome() + "\\" + vqtest::UniqueName("logs");
  const std::string url = "ipc://" + vqtest::UniqueName("reqmode");
  vqtest::PacketScript dataScript;
  vqtest::PacketScript subScript;
  vqtest::AsioFrameServer data;
  vqtest::AsioFrameServer sub;
  std::map<std::string, std::string> env;
  RelayClient client{url, "ipc://" + vqtest::UniqueName("pull") + "-"};
};

TEST_F(HalvornExe, MissingArgumentsPrintTheUsageAndEndWithMinusOne) {
  ChildProcess relay(Program(), {db, logs}, env);
  EXPECT_EQ(relay.Wait(std::chrono::seconds(30)), 255);
  EXPECT_EQ(relay.Stdout(), kUsage);
  EXPECT_EQ(data.Accepted(), 0u);
}

// Started with its three arguments, the relay links to both servers, makes
// its log folder (the final separator added) and writes its log there.
TEST_F(HalvornExe, StartsWithItsArgumentsAndLogsIntoItsFolder) {
  auto relay = StartRelay();
  EXPECT_TRUE(data.WaitForAccepted(1));
  EXPECT_TRUE(sub.WaitForAccepted(1));
  const std::string log = LogText();
  EXPECT_NE(log.find("start Halvorn Server..."), std::string::npos) << log;
  EXPECT_NE(log.find("setting: dbpath=" + db + " logpath=" + logs + "\\ workers=4"), std::string::npos)
      << log;
  // Each line is copied to standard error as it is written, also into a file.
  EXPECT_TRUE(relay->WaitForStderr("start Halvorn Server..."));
  EXPECT_TRUE(relay->Running());
}

// The reply to the SDK's heartbeat, byte for byte: the request's id, servant
// and function, result 0, and the routing detail repeated with status 0.
TEST_F(HalvornExe, AnswersTheSdkHeartbeatByteExact) {
  auto relay = StartRelay();
  envelope::Packet expected;
  expected.setRequestId(4242);
  expected.setServantName("quote");
  expected.setFuncName("heartbeat");
  expected.put("", 0);
  BEC::ResponseDetail detail;
  detail.type = 2;
  detail.subType = 8;
  detail.code = 0;
  expected.put("ipc", detail);
  std::string bytes;
  expected.encode(bytes);
  EXPECT_EQ(client.Send(Heartbeat(4242)), std::optional<std::string>(bytes));
}

// A quote query goes to the data server with the relay's own request id and
// comes back with the client's id and the server's result and answer.
TEST_F(HalvornExe, ProxiesAQueryToTheDataServer) {
  dataScript.On("quote", "getQuote", [](envelope::Packet& request) {
    BEC::QuoteRsp rsp;
    rsp.quotes.resize(1);
    rsp.quotes[0].code = "0101600000";
    rsp.quotes[0].price = 11.5f;
    return vqtest::ReplyWith(request, rsp, 7);
  });
  auto relay = StartRelay();
  QUOTE::Heartbeat req;
  envelope::Packet reply;
  const std::optional<std::string> frame = client.Send(client.Frame(1, 11, 3131, "quote", "getQuote", &req));
  ASSERT_TRUE(frame && vqtest::DecodeFrame(*frame, reply));
  EXPECT_EQ(reply.getRequestId(), 3131);
  EXPECT_EQ(reply.getFuncName(), "getQuote");
  int result = -1;
  reply.get("", result);
  EXPECT_EQ(result, 7);
  BEC::ResponseDetail detail;
  reply.get("ipc", detail);
  EXPECT_EQ(detail.type, 1);
  EXPECT_EQ(detail.subType, 11);
  EXPECT_EQ(detail.code, 0);
  BEC::QuoteRsp rsp;
  reply.get("rsp", rsp);
  ASSERT_EQ(rsp.quotes.size(), 1u);
  EXPECT_EQ(rsp.quotes[0].code, "0101600000");
  EXPECT_FLOAT_EQ(rsp.quotes[0].price, 11.5f);
  EXPECT_EQ(UpstreamCalls("getQuote"), 1u);
}

// A range inside a stored one comes from the store, without the data server.
TEST_F(HalvornExe, ServesAKLineRangeFromItsCache) {
  auto relay = StartRelay();
  EXPECT_EQ(Bars(1, 10), std::optional<std::vector<std::int64_t>>(January(1, 10)));
  EXPECT_EQ(Bars(3, 7), std::optional<std::vector<std::int64_t>>(January(3, 7)));
  EXPECT_EQ(UpstreamCalls("getKLineByDate"), 1u);
}

// The relay runs until it is stopped; what it stored before is there for the
// next start on the same store.
TEST_F(HalvornExe, StopsAndKeepsItsCacheForTheNextStart) {
  auto relay = StartRelay();
  EXPECT_EQ(Bars(1, 10), std::optional<std::vector<std::int64_t>>(January(1, 10)));
  relay->Kill();
  EXPECT_FALSE(relay->Running());
  relay = StartRelay();
  EXPECT_EQ(Bars(2, 9), std::optional<std::vector<std::int64_t>>(January(2, 9)));
  EXPECT_EQ(UpstreamCalls("getKLineByDate"), 1u);
}

}  // namespace
