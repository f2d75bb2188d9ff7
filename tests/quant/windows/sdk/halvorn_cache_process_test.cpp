// The Halvorn program's K-line cache across kill -9: the relay is killed while
// it merges ranges, and the relay started again on the same database answers
// every range with exactly its days.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/child_process.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_client.h"
#include "peers/relay_peer.h"
#include "test_env.h"

namespace {

// The days of January 2020 from the 1st to `last`, as yyyymmdd.
std::vector<std::int64_t> January(int first, int last) {
  std::vector<std::int64_t> days;
  for (int d = first; d <= last; ++d) {
    days.push_back(20200100 + d);
  }
  return days;
}

std::string Date(int day) { return std::to_string(20200100 + day); }

class CacheProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    vqtest::ServeOneBarPerDate(dataScript);
    data.SetHandler(dataScript.Handler());
    env["HALVORN_DATA_SERVER"] = data.address();
    env["HALVORN_SUB_SERVER"] = sub.address();
    env["HALVORN_URL"] = url;
    env["HALVORN_PUSH_PREFIX"] = "ipc://" + vqtest::TempHome() + "/";
  }

  std::unique_ptr<vqtest::ChildProcess> Relay() {
    auto relay = std::make_unique<vqtest::ChildProcess>(
        vqtest::BuildDir() + "/src/quant/windows/Halvorn",
        std::vector<std::string>{vqtest::TempHome() + "/db", vqtest::TempHome() + "/logs", "4"}, env);
    EXPECT_TRUE(relay->WaitForStderr("start Halvorn Server..."));
    return relay;
  }

  // The dates of the bars the relay answers for day `first` to `last`;
  // nothing when no reply came.
  std::optional<std::vector<std::int64_t>> Ask(vqtest::RelayClient& client, int first, int last) {
    BEC::KLineDateReq req;
    req.code = "600000.SH";
    req.frequency = BEC::E_KLT_DAY;
    req.beginDate = Date(first);
    req.endDate = Date(last);
    return vqtest::ReplyBarDates(client.Send(client.Frame(1, 1, 1, "kline", "getKLineByDate", &req), 5000));
  }

  vqtest::PacketScript dataScript;
  vqtest::PacketScript subScript;
  vqtest::FrameServer data;
  vqtest::FrameServer sub;
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  std::map<std::string, std::string> env;
};

// Each round grows the stored range by overlapping requests (every one a
// merge) and kills the relay while the next merge is on its way.
TEST_F(CacheProcess, AKilledRelayServesConsistentRangesAfterRestart) {
  int day = 1;
  for (int round = 0; round < 4; ++round) {
    auto relay = Relay();
    {
      vqtest::RelayClient client(url, "ipc://" + vqtest::TempHome() + "/");
      for (int i = 0; i < 3 && day < 28; ++i, ++day) {
        const auto dates = Ask(client, day, day + 2);
        ASSERT_TRUE(dates.has_value());
        EXPECT_EQ(January(day, day + 2), *dates);
      }
      // The next merge goes out; the relay dies under it.
      std::thread late([&] { Ask(client, day, day + 3); });
      relay->Kill();
      late.join();
    }
    relay = Relay();
    vqtest::RelayClient client(url, "ipc://" + vqtest::TempHome() + "/");
    for (int first = 1; first <= day; ++first) {
      const auto dates = Ask(client, first, day + 1);
      ASSERT_TRUE(dates.has_value()) << first;
      EXPECT_EQ(January(first, day + 1), *dates) << first;
    }
    relay->Kill();
  }
}

}  // namespace
