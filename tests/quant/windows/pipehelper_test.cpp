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
