// The reply loop over raw bytes: every request gets one reply, also when the
// handler throws or the request is over the size limit, many clients at once,
// and start-up failures name their step.
#include "dataserver/rep_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "term_test_client.h"
#include "test_env.h"

namespace {

using vqterm::ReplyServer;

// Answers "echo:" + the request, throws on "throw", answers nothing on
// "empty".
void EchoHandler(const char* data, std::size_t size, std::string* reply) {
  const std::string request(data, size);
  if (request == "throw") throw std::runtime_error("handler failed");
  if (request == "empty") return;
  *reply = "echo:" + request;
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
      {std::string(100000, 'x'), "echo:" + std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    const auto reply = vqtest::TermRequest(s.url, c.request);
    ASSERT_TRUE(reply.has_value()) << c.request.substr(0, 10);
    EXPECT_EQ(*reply, c.reply) << c.request.substr(0, 10);
  }
}

TEST(ReplyServer, TheSizeLimitIsInclusive) {
  Served s(64);
  EXPECT_EQ(vqtest::TermRequest(s.url, std::string(64, 'a')), "echo:" + std::string(64, 'a'));
  EXPECT_EQ(vqtest::TermRequest(s.url, std::string(65, 'a')), std::string());
  EXPECT_EQ(vqtest::TermRequest(s.url, "after"), "echo:after");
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
