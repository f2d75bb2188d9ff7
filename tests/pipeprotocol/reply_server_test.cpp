// The kit's reply server over real ipc sockets: one reply per request also
// when the handler throws, requests over the limit dropped by nng without
// harming the next ones, start failures named by their step, a stop while
// clients keep asking that leaves no handler running, replies put off or
// left out by the handler; and the connection count that lets a close skip
// its settle pause and closes a closing socket's dialer.
#include "pipeprotocol/reply_server.h"

#include <gtest/gtest.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../dataserver/term_test_client.h"
#include "test_env.h"

// nng 1.5.2 can leak a request that a client's req socket still holds when
// the server stops under it, or refuses its connection, and the client then
// closes its socket: nng owns the message by then and never frees it. The
// case that stops a server while clients ask and the one whose late client
// is refused provoke exactly that, so the leak checker leaves both out.
// The same stop can also wedge nng's own close of the server's socket; the
// server leaves such a close to end with the process, after its bound, and
// what that socket holds (its listener, pipes and the threads' blocks, all
// nng's) is then never freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:vqtest::PipeRequest\n"
         "leak:ConnectionCount_RefusesConnectionsOnceClosing_Test\n"
         "leak:libnng.so\n";
}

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
    // Nothing new starts, what was sent stays in flight: nng 1.5.2 can hang
    // for good when a socket closes at the very instant a new message is
    // being read.
    asking = false;
    server.Stop();
    EXPECT_EQ(running.load(), 0) << "round " << round;
    const int after = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), after) << "round " << round;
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

// A handler may put its reply off (the worker waits on a timer) or leave
// the request unanswered (the requester times out); either way the worker
// goes on to the next request.
TEST(ReplyServer, HandlerMayDelayItsReplyOrLeaveItUnanswered) {
  const std::string url = vqtest::UniqueIpcAddress("rep");
  ReplyServer server(MakeConfig(url, 1, 1), [](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
    const std::string text(request.data(), request.size());
    reply.Assign(text.data(), text.size());
    if (text == "quiet") {
      request.LeaveUnanswered();
    } else if (text == "later") {
      request.DelayReply(200);
    } else if (text == "now") {
      request.DelayReply(0);
    }
  });
  ASSERT_EQ(server.Start(), 0);
  EXPECT_EQ(vqtest::TermRequest(url, "quiet", 300), std::nullopt);
  EXPECT_EQ(vqtest::TermRequest(url, "later"), "later");
  EXPECT_EQ(vqtest::TermRequest(url, "now"), "now");
  EXPECT_EQ(vqtest::TermRequest(url, "plain"), "plain");
}

// Waits (bounded) until `count` shows `n` connections.
bool ConnectionsBecome(const vqpipe::ConnectionCount& count, int n) {
  return vqtest::Eventually([&count, n] { return count.connections() == n; }, std::chrono::seconds(5));
}

// A socket of ours with its connections counted.
struct CountedSocket {
  explicit CountedSocket(const std::string& url) {
    EXPECT_EQ(nng_rep0_open(&sock), 0);
    EXPECT_EQ(count.Watch(sock), 0);
    nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, 500);
    EXPECT_EQ(nng_listen(sock, url.c_str(), nullptr, 0), 0);
  }
  ~CountedSocket() { nng_close(sock); }
  nng_socket sock = NNG_SOCKET_INITIALIZER;
  vqpipe::ConnectionCount count;
};

// A client that dials url and can send one request.
struct Client {
  explicit Client(const std::string& url) {
    EXPECT_EQ(nng_req0_open(&sock), 0);
    dialed = nng_dial(sock, url.c_str(), nullptr, 0);
  }
  ~Client() { nng_close(sock); }
  nng_socket sock = NNG_SOCKET_INITIALIZER;
  int dialed = -1;
};

// The count follows connections as they come and go; Closing() tells
// whether one is left.
TEST(ConnectionCount, CountsConnectionsAsTheyComeAndGo) {
  const std::string url = vqtest::UniqueIpcAddress("count");
  CountedSocket server(url);
  EXPECT_EQ(server.count.connections(), 0);
  {
    Client a(url);
    Client b(url);
    ASSERT_EQ(a.dialed, 0);
    ASSERT_EQ(b.dialed, 0);
    EXPECT_TRUE(ConnectionsBecome(server.count, 2));
  }
  EXPECT_TRUE(ConnectionsBecome(server.count, 0));
  Client c(url);
  ASSERT_EQ(c.dialed, 0);
  ASSERT_TRUE(ConnectionsBecome(server.count, 1));
  EXPECT_TRUE(server.count.Closing());
}

// Once closing with nobody connected, Closing() says so, and a client that
// comes afterwards is refused before it delivers anything.
TEST(ConnectionCount, RefusesConnectionsOnceClosing) {
  const std::string url = vqtest::UniqueIpcAddress("count");
  CountedSocket server(url);
  EXPECT_FALSE(server.count.Closing());
  Client late(url);
  std::string request = "late";
  nng_socket_set_ms(late.sock, NNG_OPT_SENDTIMEO, 300);
  nng_send(late.sock, request.data(), request.size(), 0);
  char* buf = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(nng_recv(server.sock, &buf, &size, NNG_FLAG_ALLOC), NNG_ETIMEDOUT);
  EXPECT_TRUE(ConnectionsBecome(server.count, 0));
}

// Whether the dialer is still open, waiting (bounded) until it is `open`.
bool DialerBecomes(nng_dialer dialer, bool open) {
  return vqtest::Eventually(
      [dialer, open] {
        nng_duration reconnect = 0;
        return (nng_dialer_get_ms(dialer, NNG_OPT_RECONNMINT, &reconnect) == 0) == open;
      },
      std::chrono::seconds(5));
}

// A socket of ours that dials url in the background, its connections
// counted; the count outlives the socket's close.
struct CountedDialer {
  explicit CountedDialer(const std::string& url) {
    EXPECT_EQ(nng_req0_open(&sock), 0);
    EXPECT_EQ(count.Watch(sock), 0);
    EXPECT_EQ(nng_dialer_create(&dialer, sock, url.c_str()), 0);
    EXPECT_EQ(nng_dialer_start(dialer, NNG_FLAG_NONBLOCK), 0);
  }
  ~CountedDialer() { nng_close(sock); }
  vqpipe::ConnectionCount count;
  nng_socket sock = NNG_SOCKET_INITIALIZER;
  nng_dialer dialer = NNG_DIALER_INITIALIZER;
};

// A dialer whose connection goes stays to dial again, unless its socket is
// closing: then it is closed before it dials again, so that no connection
// of it is still opening when the socket closes.
TEST(ConnectionCount, ClosesADialerWhoseConnectionGoesOnceClosing) {
  const std::string url = vqtest::UniqueIpcAddress("count");
  CountedDialer client(url);
  {
    CountedSocket server(url);
    ASSERT_TRUE(ConnectionsBecome(client.count, 1));
  }
  ASSERT_TRUE(ConnectionsBecome(client.count, 0));
  EXPECT_TRUE(DialerBecomes(client.dialer, true));
  {
    CountedSocket server(url);
    ASSERT_TRUE(ConnectionsBecome(client.count, 1));
    EXPECT_TRUE(client.count.Closing());
  }
  EXPECT_TRUE(DialerBecomes(client.dialer, false));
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
