// The relay's pipe endpoints over real ipc pipes.
#include "quant/windows/pipehelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "log_capture.h"
#include "peers/pipe_peers.h"
#include "test_env.h"

namespace {

using vqrelay::PipePusher;

TEST(RelayPusher, PushBeforeStartFailsWithItsLogLine) {
  vqtest::LogCapture log;
  PipePusher pusher;
  EXPECT_FALSE(pusher.pushMsg("frame"));
  EXPECT_TRUE(log.Has("[pusher] call startPushMode() before push message"));
}

TEST(RelayPusher, PushesFramesInOrderUntilStopped) {
  const std::string url = vqtest::UniqueIpcAddress("client");
  vqtest::PipePullPeer client(url);
  ASSERT_EQ(client.error(), 0);
  PipePusher pusher;
  ASSERT_EQ(pusher.startPushMode(url), 0);
  EXPECT_TRUE(pusher.pushMsg("one"));
  EXPECT_TRUE(pusher.pushMsg(std::string(100000, 'x')));
  EXPECT_TRUE(pusher.pushMsg(""));
  ASSERT_TRUE(client.messages().WaitFor(3));
  EXPECT_EQ(client.messages().Items(), (std::vector<std::string>{"one", std::string(100000, 'x'), ""}));
  pusher.stop();
  EXPECT_FALSE(pusher.pushMsg("late"));
  pusher.stop();  // harmless
}

// A client that is not listening fails its own dial, and nothing else: the
// relay goes on serving the others.
TEST(RelayPusher, DialWithoutListenerReturnsTheError) {
  vqtest::LogCapture log;
  PipePusher pusher;
  EXPECT_EQ(pusher.startPushMode(vqtest::UniqueIpcAddress("nobody")), NNG_ECONNREFUSED);
  EXPECT_TRUE(log.Has("[pusher] nng_dialer_start failed, errno=6"));
  EXPECT_FALSE(pusher.pushMsg("frame"));
}

// A client that went away holds a push for the send time-out at most (the
// first push may still enter the pipe before nng sees it close).
TEST(RelayPusher, PushToAGoneClientFails) {
  const std::string url = vqtest::UniqueIpcAddress("client");
  auto client = std::make_unique<vqtest::PipePullPeer>(url);
  ASSERT_EQ(client->error(), 0);
  PipePusher pusher;
  ASSERT_EQ(pusher.startPushMode(url), 0);
  client.reset();
  EXPECT_TRUE(vqtest::Eventually([&] { return !pusher.pushMsg("frame"); }, std::chrono::seconds(30)));
}

}  // namespace

namespace {

using vqrelay::PipeReper;

TEST(RelayReper, AnswersWithWhatTheHandlerWroteAnEmptyReplyAsAnEmptyMessage) {
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  PipeReper reper;
  reper.bindReqProcessor([](const std::string& request, std::string& reply) {
    if (request != "quiet") {
      reply = "re:" + request;
    }
  });
  ASSERT_EQ(reper.startReqMode(url, 2), 0);
  EXPECT_EQ(vqtest::PipeRequest(url, "hello"), std::optional<std::string>("re:hello"));
  EXPECT_EQ(vqtest::PipeRequest(url, "quiet"), std::optional<std::string>(""));
  EXPECT_EQ(vqtest::PipeRequest(url, "again"), std::optional<std::string>("re:again"));
}

TEST(RelayReper, StartFailuresAreLoggedAndReturned) {
  vqtest::LogCapture log;
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  PipeReper reper;
  reper.bindReqProcessor([](const std::string&, std::string&) {});
  EXPECT_EQ(reper.startReqMode(url, 0), NNG_EINVAL);
  EXPECT_TRUE(log.Has("[pipereper] worker count 0"));

  vqtest::PipeReplyPeer squatter(url);
  ASSERT_EQ(squatter.error(), 0);
  EXPECT_EQ(reper.startReqMode(url, 1), NNG_EADDRINUSE);
  EXPECT_TRUE(log.Has("[pipereper] nng_listener_start failed, errno=10, err="));
}

}  // namespace
