// The kit's reply server over real ipc sockets: one reply per request also
// when the handler throws, requests over the limit dropped by nng without
// harming the next ones, start failures named by their step, and a stop
// while clients keep asking that leaves no handler running.
#include "pipeprotocol/reply_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../dataserver/term_test_client.h"
#include "test_env.h"

namespace {

using vqpipe::MsgHolder;
using vqpipe::ReplyServer;

// Answers "echo:" + the request, throws on "throw", answers nothing on
// "empty".
void EchoHandler(const char* data, std::size_t size, std::string* reply) {
  const std::string request(data, size);
  if (request == "throw") {
    throw std::runtime_error("handler failed");
  }
  if (request == "empty") {
    return;
  }
  *reply = "echo:" + request;
}

ReplyServer::Config MakeConfig(const std::string& url, int workers, nng_duration delay_ms = 0) {
  ReplyServer::Config config;
  config.url = url;
  config.workers = workers;
  config.reply_delay_ms = delay_ms;
  return config;
}

// The two ways the kit's servers send: at once, and after a 1 ms pause.
class ReplyServerTest : public ::testing::TestWithParam<nng_duration> {
 protected:
  std::string url = vqtest::UniqueIpcAddress("rep");
};

TEST_P(ReplyServerTest, EveryRequestGetsOneReply) {
  ReplyServer server(MakeConfig(url, 4, GetParam()), EchoHandler);
  ASSERT_EQ(server.Start(), 0);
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
    const auto reply = vqtest::TermRequest(url, c.request);
    ASSERT_TRUE(reply.has_value()) << c.request.substr(0, 10);
    EXPECT_EQ(*reply, c.reply) << c.request.substr(0, 10);
  }
}

TEST_P(ReplyServerTest, ServesMoreClientsThanWorkers) {
  ReplyServer server(MakeConfig(url, 3, GetParam()), EchoHandler);
  ASSERT_EQ(server.Start(), 0);
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 12; ++i) {
    clients.emplace_back([&, i] {
      for (int j = 0; j < 10; ++j) {
        const std::string text = std::to_string(i) + "/" + std::to_string(j);
        if (vqtest::TermRequest(url, text) == "echo:" + text) {
          ++good;
        }
      }
    });
  }
  for (auto& t : clients) {
    t.join();
  }
  EXPECT_EQ(good.load(), 12 * 10);
}

// Stopping while clients keep asking: when Stop returns no handler runs and
// none starts afterwards, and the address is free for the next server.
TEST_P(ReplyServerTest, StopWhileClientsAskEndsQuietly) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> running{0};
    std::atomic<int> calls{0};
    ReplyServer server(MakeConfig(url, 4, GetParam()), [&](const char*, std::size_t, std::string* reply) {
      ++running;
      ++calls;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      *reply = "r";
      --running;
    });
    ASSERT_EQ(server.Start(), 0) << "round " << round;
    std::atomic<bool> asking{true};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        while (asking) {
          vqtest::TermRequest(url, "q", 200);
        }
      });
    }
    while (calls < 20) {
      std::this_thread::yield();
    }
    server.Stop();
    EXPECT_EQ(running.load(), 0) << "round " << round;
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after) << "round " << round;
    asking = false;
    for (auto& t : clients) {
      t.join();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, ReplyServerTest, ::testing::Values(0, 1));

// A request over the limit never reaches the handler: nng drops it with its
// connection. The server goes on serving.
TEST(ReplyServer, RequestsOverTheLimitAreDropped) {
  const std::string url = vqtest::UniqueIpcAddress("rep");
  std::atomic<int> calls{0};
  ReplyServer::Config config = MakeConfig(url, 2);
  config.max_request = 64;
  ReplyServer server(config, [&](const char* data, std::size_t size, std::string* reply) {
    ++calls;
    EchoHandler(data, size, reply);
  });
  ASSERT_EQ(server.Start(), 0);
  EXPECT_EQ(vqtest::TermRequest(url, std::string(64, 'a')), "echo:" + std::string(64, 'a'));
  EXPECT_EQ(vqtest::TermRequest(url, std::string(65, 'a'), 300), std::nullopt);
  EXPECT_EQ(vqtest::TermRequest(url, "after"), "echo:after");
  EXPECT_EQ(calls.load(), 2);
}

TEST(ReplyServer, StartFailuresNameTheirStepAndLeaveNothingOpen) {
  const char* step = nullptr;
  {
    ReplyServer server(MakeConfig(vqtest::UniqueIpcAddress("rep"), 0), EchoHandler);
    EXPECT_EQ(server.Start(&step), NNG_EINVAL);
  }
  {
    ReplyServer server(MakeConfig("nosuch://x", 2), EchoHandler);
    EXPECT_NE(server.Start(&step), 0);
    EXPECT_STREQ(step, "nng_listener_create");
  }
  {
    ReplyServer server(MakeConfig("ipc://" + vqtest::TempHome() + "/missing/folder/x.ipc", 2), EchoHandler);
    EXPECT_EQ(server.Start(&step), NNG_ENOENT);
    EXPECT_STREQ(step, "nng_listener_start");
  }
  {
    const std::string url = vqtest::UniqueIpcAddress("rep");
    ReplyServer first(MakeConfig(url, 2), EchoHandler);
    ASSERT_EQ(first.Start(), 0);
    EXPECT_EQ(first.Start(), NNG_ESTATE);
    ReplyServer second(MakeConfig(url, 2), EchoHandler);
    EXPECT_EQ(second.Start(&step), NNG_EADDRINUSE);
    EXPECT_STREQ(step, "nng_listener_start");
    // The probe did the first server no harm.
    EXPECT_EQ(vqtest::TermRequest(url, "still"), "echo:still");
    // A stopped server frees its address, and may start again.
    first.Stop();
    first.Stop();
    EXPECT_EQ(vqtest::TermRequest(url, "gone", 300), std::nullopt);
    ASSERT_EQ(second.Start(), 0);
    EXPECT_EQ(vqtest::TermRequest(url, "again"), "echo:again");
  }
}

// The holder frees what it holds unless the message was released (the
// sanitizer build finds a leak or a double free here).
TEST(MsgHolder, FreesUnlessReleased) {
  nng_msg* raw = nullptr;
  ASSERT_EQ(nng_msg_alloc(&raw, 16), 0);
  MsgHolder a(raw);
  MsgHolder b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.Get(), raw);
  nng_msg* other = nullptr;
  ASSERT_EQ(nng_msg_alloc(&other, 8), 0);
  MsgHolder c(other);
  c = std::move(b);  // frees `other`
  EXPECT_EQ(c.Get(), raw);
  nng_msg* released = c.Release();
  EXPECT_FALSE(c);
  nng_msg_free(released);

  nng_aio* aio = nullptr;
  ASSERT_EQ(nng_aio_alloc(&aio, nullptr, nullptr), 0);
  ASSERT_EQ(nng_msg_alloc(&raw, 4), 0);
  nng_aio_set_msg(aio, raw);
  {
    MsgHolder taken = MsgHolder::TakeFrom(aio);
    EXPECT_EQ(taken.Get(), raw);
    EXPECT_EQ(nng_aio_get_msg(aio), nullptr);
  }
  EXPECT_FALSE(MsgHolder::TakeFrom(aio));
  nng_aio_free(aio);
}

}  // namespace
