// Cached date-range K-line queries answered per second by the quote relay
// over its ipc request pipe, for one year sliced out of a stored range of
// 2500 daily bars (2000 to 2007), beside the raw nng request/reply round trip of a reply of
// the same size on the same kind of pipe. The relay runs in this process with
// its real request service, cache and leveldb store; its two upstream links
// go to loopback listeners that never answer (a cached range needs none).
// The relay pauses 1 ms between building a reply and sending it, so a cached
// query is expected within that pause plus 1.3 times the raw round trip;
// "cpu_us/query" is the processor time of the whole process (relay, client
// and nng) per query: a thread that spun through the pause would add about
// a millisecond to it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <netinet/in.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "peers/pipe_peers.h"
#include "quant/windows/halvorn.h"
#include "quant/windows/relay_pipes.h"

namespace {

constexpr int kBars = 2500;
const std::string kIndex = "600000.SH_" + std::to_string(static_cast<int>(BEC::E_KLT_DAY));
const std::string kRange = kIndex + "_20000101_20191231";

// A loopback TCP listener whose connections the kernel accepts.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
};

using Client = vqtest::PipeReqClient;

// Processor time of the whole process, in microseconds.
double ProcessCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The relay with kBars daily bars stored as one range.
struct Served {
  std::string home;
  Listener data, sub;
  std::unique_ptr<vqrelay::Halvorn> relay;
  std::string query;
  std::size_t reply_size = 0;

  Served() {
    char templ[] = "/tmp/vqbench-XXXXXX";
    home = ::mkdtemp(templ);
    {
      BEC::KLineDateRsp rsp;
      for (int i = 0; static_cast<int>(rsp.bars.size()) < kBars; ++i) {
        const int year = 2000 + i / 372;
        const int month = i / 31 % 12 + 1;
        const int day = i % 31 + 1;
        if (day > 28) continue;
        BEC::KLineDesc bar;
        bar.date = year * 10000 + month * 100 + day;
        bar.open = bar.close = bar.high = bar.low = 10.5f + i % 7;
        bar.volume = 123456789;
        rsp.bars.push_back(bar);
      }
      envelope::Packet packet;
      packet.setServantName("kline");
      packet.setFuncName("getKLineByDate");
      packet.put("rsp", rsp);
      std::string frame;
      packet.encode(frame);
      leveldb::Options options;
      options.create_if_missing = true;
      leveldb::DB* db = nullptr;
      leveldb::DB::Open(options, home + "/db", &db);
      db->Put(leveldb::WriteOptions(), kRange, frame);
      db->Put(leveldb::WriteOptions(), kIndex, kRange);
      delete db;
    }
    vqrelay::RelaySettings settings;
    settings.dataHost = settings.subHost = "127.0.0.1";
    settings.dataPort = data.port;
    settings.subPort = sub.port;
    settings.listenUrl = "ipc://" + home + "/reqmode";
    settings.pushPrefix = "ipc://" + home + "/";
    relay = std::make_unique<vqrelay::Halvorn>(settings);
    relay->setWorkers(4);
    relay->setDbPath(home + "/db");
    relay->start();

    envelope::Packet packet;
    packet.setRequestId(1);
    packet.setServantName("kline");
    packet.setFuncName("getKLineByDate");
    vqrelay::RelayRequestDetail detail;
    detail.type = vqrelay::kTypeQuery;
    detail.subType = vqrelay::kKindKLineByDate;
    detail.clientId = "bench";
    packet.put("ipc", detail);
    BEC::KLineDateReq req;
    req.code = "600000.SH";
    req.frequency = BEC::E_KLT_DAY;
    req.beginDate = "20030101";
    req.endDate = "20031231";
    packet.put("req", req);
    packet.encode(query);
    Client client(settings.listenUrl);
    reply_size = client.RoundTrip(query);
  }
  ~Served() {
    relay.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string url() const { return "ipc://" + home + "/reqmode"; }
};

Served& TheRelay() {
  static Served served;
  return served;
}

void BM_CachedRangeQueryOneYear(benchmark::State& state) {
  Served& s = TheRelay();
  Client client(s.url());
  std::size_t bytes = 0;
  const double cpu = ProcessCpuMicros();
  for (auto _ : state) bytes = client.RoundTrip(s.query);
  state.counters["cpu_us/query"] = (ProcessCpuMicros() - cpu) / static_cast<double>(state.iterations());
  if (bytes != s.reply_size || bytes < 1000) state.SkipWithError("unexpected reply");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CachedRangeQueryOneYear)->UseRealTime();

// The relay's own work per cached query: its request handler called with
// the query's bytes on this thread, without the pipe or the pause.
void BM_CachedQueryHandlerAlone(benchmark::State& state) {
  Served& s = TheRelay();
  std::string reply;
  for (auto _ : state) {
    reply.clear();
    s.relay->onClientRequest(s.query, reply);
  }
  if (reply.size() != s.reply_size) state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_CachedQueryHandlerAlone);

// Baselines: a bare rep0 socket on an ipc pipe answering every request with
// a reply of the cached query's reply size, at once (Arg 0) or after
// sleeping as long as the relay's pause (Arg 1), which shows what that pause
// costs on the machine: a timed wait of a millisecond ends later than asked.
void BM_RawRoundTripSameSize(benchmark::State& state) {
  const std::size_t size = TheRelay().reply_size;
  const bool pause = state.range(0) != 0;
  const std::string url = "ipc://" + TheRelay().home + (pause ? "/raw-pause.ipc" : "/raw.ipc");
  nng_socket rep;
  nng_rep0_open(&rep);
  nng_listen(rep, url.c_str(), nullptr, 0);
  const std::string body(size, 'r');
  std::thread replier([&] {
    for (;;) {
      nng_msg* msg = nullptr;
      if (nng_recvmsg(rep, &msg, 0) != 0) return;
      nng_msg_clear(msg);
      nng_msg_append(msg, body.data(), body.size());
      if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(vqrelay::kReplyDelayMs));
      if (nng_sendmsg(rep, msg, 0) != 0) nng_msg_free(msg);
    }
  });
  {
    Client client(url);
    const std::string request = TheRelay().query;
    std::size_t bytes = 0;
    const double cpu = ProcessCpuMicros();
    for (auto _ : state) bytes = client.RoundTrip(request);
    state.counters["cpu_us/query"] = (ProcessCpuMicros() - cpu) / static_cast<double>(state.iterations());
    if (bytes != size) state.SkipWithError("unexpected reply");
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  nng_close(rep);
  replier.join();
}
BENCHMARK(BM_RawRoundTripSameSize)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
