// The stop of the built Halvorn on SIGTERM while several clients are in the
// middle of large requests to its request pipe. nng 1.5.2 hung for good in
// the close of the reply socket when a connection was closed in the middle
// of reading a message, so the relay never ended and kept its cache open.
// Whatever the clients send, the stop ends within a bound and in order (the
// links, then the cache closed), and a relay started again on the same
// cache folder opens it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/child_process.h"
#include "peers/frame_server.h"
#include "peers/large_senders.h"
#include "test_env.h"

namespace {

using vqtest::ChildProcess;

// The vendor's two servers on loopback, which the relay dials at its start.
class RelayStop : public ::testing::Test {
 protected:
  void SetUp() override {
    env["HALVORN_DATA_SERVER"] = data.address();
    env["HALVORN_SUB_SERVER"] = sub.address();
    env["HALVORN_URL"] = url;
    env["HALVORN_PUSH_PREFIX"] = "ipc://" + vqtest::TempHome() + "/";
  }

  // Starts the relay on the cache folder `db` and waits until it has dialled
  // both servers, its request pipe and its cache open before them.
  std::unique_ptr<ChildProcess> Start(const std::string& db) {
    const std::size_t before = sub.Accepted();
    auto relay = std::make_unique<ChildProcess>(vqtest::BuildDir() + "/src/quant/windows/Halvorn",
                                                std::vector<std::string>{db, db + "-logs", "4"}, env);
    EXPECT_TRUE(sub.WaitForAccepted(before + 1)) << relay->Stderr();
    return relay;
  }

  vqtest::FrameServer data;
  vqtest::FrameServer sub;
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  std::map<std::string, std::string> env;
};

TEST_F(RelayStop, SigtermWhileClientsAreInTheMiddleOfLargeRequestsEndsTheRelay) {
  const std::string request = vqtest::LargeUnknownRequest(vqtest::kLargeRequestBytes);
  // One round in a sanitizer's build, whose relay starts and copies slowly:
  // the rounds stay well within the folder's time limit.
  const int rounds = vqtest::StopRounds(3, 1);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string db = vqtest::TempHome() + "/" + vqtest::UniqueName("db");
    {
      auto relay = Start(db);
      ASSERT_TRUE(relay->Running()) << relay->Stderr();
      vqtest::LargeSenders senders(url, vqtest::kStopSenders, request);
      // One request went out whole, the others follow it (in a slow build
      // the first may still be going out, every client in the middle of its
      // request, which is the point).
      ASSERT_TRUE(senders.WaitForSent(1)) << senders.Errors();
      ASSERT_TRUE(senders.Running()) << senders.Errors();
      std::this_thread::sleep_for(vqtest::StopMoment(round));
      relay->Signal(SIGTERM);
      const int status = relay->Wait(vqtest::kStopBound);
      relay->Kill();  // one that never ended
      senders.End();
      ASSERT_EQ(status, 0) << "the relay did not end on SIGTERM within " << vqtest::kStopBound.count()
                           << " ms; the end of its log:\n"
                           << vqtest::LogTail(relay->Stderr());
      // Every line of the log is copied to standard error.
      const std::string log = relay->Stderr();
      const std::size_t stopping = log.find("stopping on SIGTERM");
      ASSERT_NE(stopping, std::string::npos) << vqtest::LogTail(log);
      EXPECT_LT(stopping, log.find("links closed")) << vqtest::LogTail(log);
      EXPECT_LT(log.find("links closed"), log.find("cache closed")) << vqtest::LogTail(log);
      EXPECT_LT(log.find("cache closed"), log.find("Halvorn stopped")) << vqtest::LogTail(log);
      EXPECT_NE(log.find("Halvorn stopped"), std::string::npos) << vqtest::LogTail(log);
    }
    // The cache was closed: a relay on the same folder opens it, runs, and
    // stops again.
    auto again = Start(db);
    ASSERT_TRUE(again->Running()) << again->Stderr();
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(vqtest::kStopBound), 0) << vqtest::LogTail(again->Stderr());
  }
}

}  // namespace
