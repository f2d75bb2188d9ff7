// K-line queries answered per second by the local data server over an ipc
// pipe, for a stored series of 2500 daily bars queried whole, beside the raw
// nng request/reply round trip of a reply of the same size on the same kind
// of pipe. Both run in this process with a persistent req0 client; the
// server runs its real reply loop, request handling, leveldb store and log.
#include <benchmark/benchmark.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cutil/util_time.h"
#include "dataserver/rep_server.h"
#include "dataserver/term_service.h"
#include "dataserver/term_store.h"
#include "loghelper/LogHelp.h"
#include "wire/BaseStreamO.h"

namespace {

constexpr int kBars = 2500;

std::string Frame(const std::string& func, const PProtocol::QueryReq& req) {
  envelope::Packet packet;
  packet.setRequestId(1);
  packet.setServantName("pp");
  packet.setFuncName(func);
  packet.put("req", req);
  std::string frame;
  packet.encode(frame);
  return frame;
}

PProtocol::QueryReq Req(int type, long long begin, long long end) {
  PProtocol::QueryReq req;
  req.req_type = type;
  req.kline_type = 4;
  req.symbol = "SH.600000";
  req.begin_time = begin;
  req.end_time = end;
  req.flag = false;
  req.user_token = "bench";
  req.cache_group = 1;
  return req;
}

// A req0 client with one persistent connection.
class Client {
 public:
  explicit Client(const std::string& url) {
    nng_req0_open(&sock_);
    nng_socket_set_ms(sock_, NNG_OPT_RECVTIMEO, 10000);
    nng_dial(sock_, url.c_str(), nullptr, 0);
  }
  ~Client() { nng_close(sock_); }
  // The size of the reply; 0 when none came.
  std::size_t RoundTrip(const std::string& request) {
    nng_msg* msg = nullptr;
    nng_msg_alloc(&msg, 0);
    nng_msg_append(msg, request.data(), request.size());
    if (nng_sendmsg(sock_, msg, 0) != 0) {
      nng_msg_free(msg);
      return 0;
    }
    if (nng_recvmsg(sock_, &msg, 0) != 0) return 0;
    const std::size_t size = nng_msg_len(msg);
    nng_msg_free(msg);
    return size;
  }

 private:
  nng_socket sock_;
};

// The data server with a series of kBars daily bars stored, in this process.
struct Served {
  std::string home;
  std::string url;
  std::unique_ptr<vqterm::Store> store;
  std::unique_ptr<vqterm::TermService> service;
  std::unique_ptr<vqterm::ReplyServer> server;
  long long first = 0;
  long long last = 0;
  std::string query;
  std::size_t reply_size = 0;

  Served() {
    char templ[] = "/tmp/vqbench-XXXXXX";
    home = ::mkdtemp(templ);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    LogHelp::LogFile("FileRoolingTerm", "running-term.log");
    LogHelp::GetInstance()->Start();
    url = "ipc://" + home + "/quant.ipc";
    std::string error;
    store = vqterm::Store::Open(vqterm::get_db_file(), &error);
    service = std::make_unique<vqterm::TermService>(*store);
    server = std::make_unique<vqterm::ReplyServer>(
        vqterm::ReplyServer::Config{url}, [this](const char* data, std::size_t size, std::string* reply) {
          vqterm::StringReply out(reply);
          service->deal_qry2(data, size, out);
        });
    const char* failed = "";
    server->Start(&failed);

    PProtocol::QueryReq insert = Req(2, 0, 0);
    long long day = BaseUtilT::DateTimeCutDay(1262275200000LL);  // 2010-01-01 (local)
    while (static_cast<int>(insert.bars.size()) < kBars) {
      struct tm local;
      const time_t secs = day / 1000;
      localtime_r(&secs, &local);
      if (local.tm_wday != 0 && local.tm_wday != 6) {
        PProtocol::Bar bar;
        bar.symbol = "SH.600000";
        bar.bob = day / 1000.0;
        bar.eob = day / 1000.0 + 15 * 3600;
        bar.open = bar.close = bar.high = bar.low = bar.pre_close = 10.5f + insert.bars.size() % 7;
        bar.volume = 123456789;
        bar.amount = 987654321.5;
        bar.position = 0;
        bar.frequency = "1d";
        insert.bars.push_back(bar);
      }
      day = BaseUtilT::DateTimeCutDay(day + 36 * 3600 * 1000LL);
    }
    first = static_cast<long long>(insert.bars.front().bob) * 1000;
    last = static_cast<long long>(insert.bars.back().bob) * 1000;
    insert.begin_time = first;
    insert.end_time = last;
    Client client(url);
    client.RoundTrip(Frame("insertkline", insert));
    query = Frame("qrykline", Req(1, first, last));
    reply_size = client.RoundTrip(query);
  }
  ~Served() {
    server->Stop();
    server.reset();
    service.reset();
    store.reset();
    LogHelp::Release();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

Served& TheServer() {
  static Served served;
  return served;
}

void BM_KlineQuery2500DayBars(benchmark::State& state) {
  Served& s = TheServer();
  Client client(s.url);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = client.RoundTrip(s.query);
  if (bytes != s.reply_size || bytes == 0) state.SkipWithError("unexpected reply");
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KlineQuery2500DayBars)->UseRealTime();

// The same query with a range end that moves by a millisecond each time, so
// no answer is remembered and every query walks the store.
void BM_KlineQuery2500DayBarsFromTheStore(benchmark::State& state) {
  Served& s = TheServer();
  Client client(s.url);
  std::size_t bytes = 0;
  long long end = s.last;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string query = Frame("qrykline", Req(1, s.first, ++end));
    state.ResumeTiming();
    bytes = client.RoundTrip(query);
  }
  if (bytes == 0) state.SkipWithError("no reply");
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KlineQuery2500DayBarsFromTheStore)->UseRealTime();

// Baseline: a bare rep0 socket on an ipc pipe answering every request with
// a reply of the query's reply size.
void BM_RawRoundTripSameSize(benchmark::State& state) {
  const std::size_t size = TheServer().reply_size;
  const std::string url = "ipc://" + TheServer().home + "/raw.ipc";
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
      if (nng_sendmsg(rep, msg, 0) != 0) nng_msg_free(msg);
    }
  });
  {
    Client client(url);
    const std::string request = TheServer().query;
    std::size_t bytes = 0;
    for (auto _ : state) bytes = client.RoundTrip(request);
    if (bytes != size) state.SkipWithError("unexpected reply");
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
  nng_close(rep);
  replier.join();
}
BENCHMARK(BM_RawRoundTripSameSize)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
