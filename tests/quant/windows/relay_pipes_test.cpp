// The relay's pipe endpoints (the pipe layer's pusher and reply server,
// started the relay's way) over real ipc pipes, and the pipe layer's own
// log lines reaching the relay's log.
#include "quant/windows/relay_pipes.h"

#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "peers/pipe_peers.h"
#include "test_env.h"
#include "wire/frame.h"

// nng 1.5.2 now and then leaks the pipe of a pull socket that closes while a
// pusher is connected to it (a client that went away, below): the blocks
// hold each other and nothing else holds them. The pipe is made on nng's own
// thread, so its stack names nothing of this file: the leak checker leaves
// out nng's own blocks in this program. The pusher runs under the leak
// checker, nng included, in the link behaviour tests.
extern "C" const char* __lsan_default_suppressions() { return "leak:libnng.so.1\n"; }

namespace {

TEST(RelayPusher, PushesFramesInOrderUntilStopped) {
  const std::string url = vqtest::UniqueIpcAddress("client");
  vqtest::PipePullPeer client(url);
  ASSERT_EQ(client.error(), 0);
  PipePusher pusher;
  ASSERT_EQ(vqrelay::StartClientPusher(pusher, url), 0);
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
TEST(RelayPusher, DialWithoutListenerIsLoggedAndReturned) {
  vqtest::LogCapture log;
  PipePusher pusher;
  EXPECT_EQ(vqrelay::StartClientPusher(pusher, vqtest::UniqueIpcAddress("nobody")), NNG_ECONNREFUSED);
  EXPECT_TRUE(log.Has("[pusher] nng_stream_dialer_dial failed, errno=6"));
  EXPECT_FALSE(pusher.pushMsg("frame"));
}

// A push to a client that went away fails, the first one too: nothing
// reached the client, and the relay is told.
TEST(RelayPusher, PushToAGoneClientFails) {
  const std::string url = vqtest::UniqueIpcAddress("client");
  auto client = std::make_unique<vqtest::PipePullPeer>(url);
  ASSERT_EQ(client->error(), 0);
  PipePusher pusher;
  ASSERT_EQ(vqrelay::StartClientPusher(pusher, url), 0);
  client.reset();
  EXPECT_FALSE(pusher.pushMsg("frame"));
  EXPECT_FALSE(pusher.pushMsg("frame"));
}

TEST(RelayReper, AnswersWithWhatTheHandlerWroteAnEmptyReplyAsAnEmptyMessage) {
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  PipeReper reper;
  reper.bindReqProcessor([](const std::string& request, std::string& reply) {
    if (request != "quiet") {
      reply = "re:" + request;
    }
  });
  ASSERT_EQ(vqrelay::StartRequestServer(reper, url, 2), 0);
  EXPECT_EQ(vqtest::PipeRequest(url, "hello"), std::optional<std::string>("re:hello"));
  EXPECT_EQ(vqtest::PipeRequest(url, "quiet"), std::optional<std::string>(""));
  EXPECT_EQ(vqtest::PipeRequest(url, "again"), std::optional<std::string>("re:again"));
}

TEST(RelayReper, StartFailuresAreLoggedAndReturned) {
  vqtest::LogCapture log;
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  PipeReper reper;
  reper.bindReqProcessor([](const std::string&, std::string&) {});
  EXPECT_EQ(vqrelay::StartRequestServer(reper, url, 0), NNG_EINVAL);
  EXPECT_TRUE(log.Has("[pipereper] worker count 0"));

  vqtest::PipeReplyPeer squatter(url);
  ASSERT_EQ(squatter.error(), 0);
  EXPECT_EQ(vqrelay::StartRequestServer(reper, url, 1), NNG_EADDRINUSE);
  EXPECT_TRUE(log.Has("[pipereper] nng_listener_start failed on " + url + ", errno=10, err="));
}

// The reply server's own failures (here a request just over the frame
// limit, which it drops unanswered) are written to the relay's log.
TEST(RelayReper, ItsServersErrorsReachTheRelaysLog) {
  vqtest::LogCapture log;
  vqrelay::InstallPipeLog();
  const std::string url = vqtest::UniqueIpcAddress("reqmode");
  PipeReper reper;
  reper.bindReqProcessor([](const std::string& request, std::string& reply) { reply = request; });
  ASSERT_EQ(vqrelay::StartRequestServer(reper, url, 1), 0);
  const std::size_t over = std::size_t{VQApi::kMaxFrameLength} + 1;
  {
    // Sent without waiting for a reply, and the socket kept open until the
    // server has read the whole request: a slow machine may take longer than
    // any client's reply time-out to carry 64 MiB.
    nng_socket sock;
    ASSERT_EQ(nng_req0_open(&sock), 0);
    ASSERT_EQ(nng_dial(sock, url.c_str(), nullptr, 0), 0);
    std::string big(over, 'x');
    EXPECT_EQ(nng_send(sock, big.data(), big.size(), 0), 0);
    EXPECT_TRUE(log.WaitFor(
        "[pipereper] on " + url + ": a request of " + std::to_string(over) + " bytes is over the limit",
        std::chrono::seconds(120)));
    nng_close(sock);
  }
  EXPECT_EQ(vqtest::PipeRequest(url, "small"), std::optional<std::string>("small"));
}

}  // namespace
