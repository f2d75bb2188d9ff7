// Round trips over one request node (PipeNode in request mode) to a reply
// server that answers every request with a reply of about the size of 2600
// daily bars after a short pause (a server that has work to do): N requests
// from N threads at once beside the same N requests one after another, in
// the same run. And the stop of a pull node with nobody connected (no settle
// pause) beside one with a pusher connected (the settle pause). And one
// round trip to the tests' reply peer beside a bare rep0 socket served by
// one thread: the peer's answers run on nng's threads, whose large
// allocations glibc hands back to the system after every reply unless its
// thresholds are fixed (as the tests' data peer does). And the relay's
// fan-out of one real-time quote to N clients: one push per client, one
// after another, each to the kit's pull node of its own.
#include <benchmark/benchmark.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peers/pipe_peers.h"
#include "pipeprotocol/pipeHelper.h"
#include "pipeprotocol/reply_server.h"
#include "test_env.h"

namespace {

constexpr std::size_t kReplySize = 200 * 1024;
constexpr nng_duration kServerWorkMs = 2;

// The server and one node dialled to it, for the whole benchmark.
struct Served {
  std::string url = vqtest::UniqueIpcAddress("bench");
  std::string reply = std::string(kReplySize, 'r');
  vqpipe::ReplyServer server;
  PipeNode node;
  std::atomic<std::size_t> received{0};

  Served()
      : server(Config(url), [this](vqpipe::Request& request, vqpipe::ReplyBuffer& out) {
          request.DelayReply(kServerWorkMs);
          out.Assign(reply.data(), reply.size());
        }) {
    server.Start();
    node.bindResponseProcessor([this](std::string_view message) { received += message.size(); });
    node.startReqMode(url);
  }

  static vqpipe::ReplyServer::Config Config(const std::string& url) {
    vqpipe::ReplyServer::Config config;
    config.url = url;
    config.workers = 16;
    return config;
  }
};

Served& TheServer() {
  static Served* served = new Served();
  return *served;
}

const std::string kRequest = std::string(64, 'q');

void Ask(Served& s) { s.node.requestToProcessor(kRequest.data(), kRequest.size()); }

// Baseline: N requests, one after another.
void BM_RequestsOneAtATime(benchmark::State& state) {
  Served& s = TheServer();
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) {
      Ask(s);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestsOneAtATime)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// N requests from N threads on the same node at once.
void BM_RequestsFromThreadsAtOnce(benchmark::State& state) {
  Served& s = TheServer();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < state.range(0); ++i) {
      threads.emplace_back([&s] { Ask(s); });
    }
    for (std::thread& t : threads) {
      t.join();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RequestsFromThreadsAtOnce)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start and stop of a pull node; with a pusher connected, the stop keeps
// its settle pause.
void BM_PullNodeStartStop(benchmark::State& state) {
  const bool connected = state.range(0) != 0;
  const std::string url = vqtest::UniqueIpcAddress("pull");
  for (auto _ : state) {
    PipeNode node;
    node.startPullMode(url);
    std::unique_ptr<vqtest::PipePushPeer> pusher;
    if (connected) {
      pusher = std::make_unique<vqtest::PipePushPeer>(url);
    }
    node.stop();
  }
}
BENCHMARK(BM_PullNodeStartStop)
    ->ArgName("connected")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One round trip of a 200 KB reply from the tests' reply peer (the kit's
// reply server underneath) beside a bare rep0 socket served by one thread.
void BM_ReplyPeerRoundTrip(benchmark::State& state) {
  const std::string reply(kReplySize, 'r');
  const std::string url = vqtest::UniqueIpcAddress("peer");
  vqtest::PipeReplyPeer peer(url);
  peer.SetHandler([&](const std::string&) { return vqtest::PeerAction::Reply(reply); });
  vqtest::PipeReqClient client(url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.RoundTrip(kRequest));
  }
}
BENCHMARK(BM_ReplyPeerRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareRepRoundTrip(benchmark::State& state) {
  const std::string reply(kReplySize, 'r');
  const std::string url = vqtest::UniqueIpcAddress("bare");
  nng_socket sock;
  nng_rep0_open(&sock);
  nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, 50);
  nng_listen(sock, url.c_str(), nullptr, 0);
  std::atomic<bool> serving{true};
  std::thread server([&] {
    while (serving) {
      char* buf = nullptr;
      std::size_t size = 0;
      if (nng_recv(sock, &buf, &size, NNG_FLAG_ALLOC) == 0) {
        nng_free(buf, size);
        nng_send(sock, const_cast<char*>(reply.data()), reply.size(), 0);
      }
    }
  });
  {
    vqtest::PipeReqClient client(url);
    for (auto _ : state) {
      benchmark::DoNotOptimize(client.RoundTrip(kRequest));
    }
  }
  serving = false;
  server.join();
  nng_close(sock);
}
BENCHMARK(BM_BareRepRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The relay's fan-out: a quote-sized frame pushed to N clients in turn, each
// client a pull node of its own with a pusher dialled to it.
void BM_PushFanOut(benchmark::State& state) {
  const std::string frame(512, 'p');
  const auto clients = static_cast<std::size_t>(state.range(0));
  std::atomic<std::size_t> received{0};
  std::vector<std::unique_ptr<PipeNode>> pullers;
  std::vector<std::unique_ptr<PipePusher>> pushers;
  for (std::size_t i = 0; i < clients; ++i) {
    const std::string url = vqtest::UniqueIpcAddress("fanout");
    pullers.push_back(std::make_unique<PipeNode>());
    pullers.back()->bindPullProcessor([&received](std::string_view) { ++received; });
    pullers.back()->startPullMode(url);
    pushers.push_back(std::make_unique<PipePusher>());
    if (pushers.back()->startPushMode(url) != 0) {
      state.SkipWithError("the pusher did not start");
      return;
    }
  }
  std::size_t failed = 0;
  for (auto _ : state) {
    for (auto& pusher : pushers) {
      failed += pusher->pushMsg(frame) ? 0 : 1;
    }
  }
  if (failed != 0) {
    state.SkipWithError("a push failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  for (auto& pusher : pushers) {
    pusher->stop();
  }
  for (auto& puller : pullers) {
    puller->stop();
  }
}
BENCHMARK(BM_PushFanOut)->ArgName("clients")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
