// The reply loop over raw bytes: every request within the size limit gets
// one reply, also when the handler throws or gives its request back early,
// requests over the limit get none and harm nothing, many clients at once,
// and start-up failures name their step.
#include "dataserver/rep_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "peers/raw_ipc_client.h"
#include "term_test_client.h"
#include "test_env.h"

namespace {

using vqterm::ReplyServer;

// Answers "echo:" + the request, throws on "throw", answers nothing on
// "empty"; gives the request back before answering when it begins with
// "release".
void EchoHandler(vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
  const std::string text(request.data(), request.size());
  if (text.rfind("release", 0) == 0) {
    request.Release();
    EXPECT_EQ(request.data(), nullptr);
    EXPECT_EQ(request.size(), 0u);
  }
  if (text == "throw") throw std::runtime_error("handler failed");
  if (text == "empty" || text == "release empty") return;
  // A first, larger reply is replaced by the second, written in two parts.
  reply.Assign(std::string(3000, 'z').data(), 3000);
  reply.Reset(5);
  reply.Append("echo:", 5);
  reply.Append(text.data(), text.size());
}

struct Served {
  std::string url = vqtest::UniqueIpcAddress("rep");
  ReplyServer server;
  explicit Served(std::size_t max_request = vqterm::ONE_G, int contexts = 64)
      : server(ReplyServer::Config{url, max_request, contexts}, EchoHandler) {
    const char* failed = nullptr;
    const int rv = server.Start(&failed);
    EXPECT_EQ(rv, 0) << (failed ? failed : "") << " " << nng_strerror(rv);
  }
};

TEST(ReplyServer, EveryRequestGetsOneReply) {
  Served s;
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"abc", "echo:abc"},
      {"", "echo:"},
      {"empty", ""},
      {"throw", ""},
      {"release me", "echo:release me"},
      {"release empty", ""},
      {std::string(100000, 'x'), "echo:" + std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    const auto reply = vqtest::TermRequest(s.url, c.request);
    ASSERT_TRUE(reply.has_value()) << c.request.substr(0, 10);
    EXPECT_EQ(*reply, c.reply) << c.request.substr(0, 10);
  }
}

// Just over the limit, the request arrives and is dropped unanswered; far
// over it, the transport closes the connection. The far-over sizes are sent
// below nng: an nng request socket whose large send is cut off by the peer
// can hang in its own close.
TEST(ReplyServer, TheSizeLimitIsInclusiveAndWhatIsOverItGetsNoReply) {
  Served s(64);
  EXPECT_EQ(vqtest::TermRequest(s.url, std::string(64, 'a')), "echo:" + std::string(64, 'a'));
  EXPECT_FALSE(vqtest::TermRequest(s.url, std::string(65, 'a'), 500).has_value());
  EXPECT_EQ(vqtest::TermRequest(s.url, "after"), "echo:after");
  for (std::size_t size : {1000, 1 << 20}) {
    vqtest::RawIpcClient client(s.url);
    ASSERT_TRUE(client.connected()) << size;
    // The request id, then the body; the server may close before all of it
    // is written.
    client.SendFrame(4 + size, std::string("\x80\x00\x00\x01", 4) + std::string(size, 'a'));
    EXPECT_TRUE(client.ClosedByPeer(5000)) << size;
    EXPECT_EQ(vqtest::TermRequest(s.url, "after"), "echo:after") << size;
  }
}

TEST(ReplyServer, ServesMoreClientsThanContexts) {
  Served s(vqterm::ONE_G, 4);
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        const std::string text = std::to_string(i) + "/" + std::to_string(j);
        if (vqtest::TermRequest(s.url, text) == "echo:" + text) ++good;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 16 * 20);
}

TEST(ReplyServer, StopEndsServingAndIsRepeatable) {
  Served s;
  EXPECT_EQ(vqtest::TermRequest(s.url, "x"), "echo:x");
  s.server.Stop();
  s.server.Stop();
  EXPECT_FALSE(vqtest::TermRequest(s.url, "x", 300).has_value());
}

TEST(ReplyServer, StartFailuresNameTheirStep) {
  {
    ReplyServer server(ReplyServer::Config{"nosuch://x"}, EchoHandler);
    const char* failed = nullptr;
    EXPECT_NE(server.Start(&failed), 0);
    EXPECT_STREQ(failed, "listener create failed:");
  }
  {
    ReplyServer server(ReplyServer::Config{"ipc://" + vqtest::TempHome() + "/missing/folder/x.ipc"},
                       EchoHandler);
    const char* failed = nullptr;
    EXPECT_EQ(server.Start(&failed), NNG_ENOENT);
    EXPECT_STREQ(failed, "listen start failed:");
  }
  {
    Served first;
    ReplyServer second(ReplyServer::Config{first.url}, EchoHandler);
    const char* failed = nullptr;
    EXPECT_EQ(second.Start(&failed), NNG_EADDRINUSE);
    EXPECT_STREQ(failed, "listen start failed:");
    EXPECT_EQ(vqtest::TermRequest(first.url, "still"), "echo:still");
  }
}

TEST(PipeFolder, OfIpcAddressesOnly) {
  EXPECT_EQ(vqterm::PipeFolder(vqterm::ipcurl), "/yy");
  EXPECT_EQ(vqterm::PipeFolder("ipc:///tmp/a/b.ipc"), "/tmp/a");
  EXPECT_EQ(vqterm::PipeFolder("ipc:///b.ipc"), "");
  EXPECT_EQ(vqterm::PipeFolder("ipc://b.ipc"), "");
  EXPECT_EQ(vqterm::PipeFolder("tcp://127.0.0.1:5555"), "");
}

}  // namespace
