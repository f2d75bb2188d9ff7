// K-line queries answered by the local data server over an ipc pipe, beside
// raw nng request/reply round trips of the same sizes on the same kind of
// pipe, with 1, 4 and 16 clients at once.
//
// The server runs in this process with its real reply loop, request
// handling, leveldb store and log; four series of 100, 2,500, 10,000 and
// 100,000 daily bars are stored, and each is queried whole. A remembered
// query is one whose answer the server keeps encoded (every query after the
// first); a query from the store walks the store each time (its range end
// moves by a millisecond per query, so nothing is remembered). The raw
// baseline is a bare rep0 socket with as many contexts as the server, each
// answering every request with a prepared body of the query's reply size,
// copied into the request's message as the server copies its reply. Each
// client keeps one req0 connection.
//
//   build/bench/dataserver/bench_dataserver --benchmark_repetitions=5
//
// Compare BM_RememberedQuery/<bars>/real_time/threads:<clients> with
// BM_RawRoundTrip/<bars>/real_time/threads:<clients>: time per query and
// queries per second (items_per_second, summed over the clients).
#include <benchmark/benchmark.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cutil/util_time.h"
#include "dataserver/rep_server.h"
#include "dataserver/term_service.h"
#include "dataserver/term_store.h"
#include "loghelper/LogHelp.h"
#include "peers/pipe_peers.h"
#include "wire/BaseStreamO.h"

namespace {

const int kSizes[] = {100, 2500, 10000, 100000};
constexpr int kContexts = 64;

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

PProtocol::QueryReq Req(int type, const std::string& symbol, long long begin, long long end) {
  PProtocol::QueryReq req;
  req.req_type = type;
  req.kline_type = 4;
  req.symbol = symbol;
  req.begin_time = begin;
  req.end_time = end;
  req.flag = false;
  req.user_token = "bench";
  req.cache_group = 1;
  return req;
}

using Client = vqtest::PipeReqClient;

// The baseline: a rep0 socket whose contexts answer every request with the
// same body, copied into the request's message.
class RawServer {
 public:
  RawServer(const std::string& url, std::size_t reply_size) : body_(reply_size, 'r') {
    nng_rep0_open(&sock_);
    nng_socket_set_size(sock_, NNG_OPT_RECVMAXSZ, 0);
    for (int i = 0; i < kContexts; ++i) {
      auto work = std::make_unique<Work>();
      work->server = this;
      nng_aio_alloc(&work->aio, Callback, work.get());
      nng_ctx_open(&work->ctx, sock_);
      works_.push_back(std::move(work));
    }
    if (nng_listen(sock_, url.c_str(), nullptr, 0) != 0) throw std::runtime_error("raw listen " + url);
    for (auto& work : works_) nng_ctx_recv(work->ctx, work->aio);
  }
  ~RawServer() {
    for (auto& work : works_) nng_aio_stop(work->aio);
    for (auto& work : works_) {
      nng_ctx_close(work->ctx);
      nng_aio_free(work->aio);
    }
    nng_close(sock_);
  }

 private:
  struct Work {
    RawServer* server = nullptr;
    nng_aio* aio = nullptr;
    nng_ctx ctx;
    bool sending = false;
  };
  static void Callback(void* arg) {
    Work* work = static_cast<Work*>(arg);
    const int rv = nng_aio_result(work->aio);
    if (rv == NNG_ECLOSED || rv == NNG_ECANCELED) return;
    if (work->sending) {
      if (rv != 0) nng_msg_free(nng_aio_get_msg(work->aio));
      work->sending = false;
      nng_ctx_recv(work->ctx, work->aio);
      return;
    }
    if (rv != 0) {
      nng_ctx_recv(work->ctx, work->aio);
      return;
    }
    nng_msg* msg = nng_aio_get_msg(work->aio);
    nng_msg_clear(msg);
    const std::string& body = work->server->body_;
    nng_msg_append(msg, body.data(), body.size());
    nng_aio_set_msg(work->aio, msg);
    work->sending = true;
    nng_ctx_send(work->ctx, work->aio);
  }

  const std::string body_;
  nng_socket sock_;
  std::vector<std::unique_ptr<Work>> works_;
};

// One stored series and what its whole query looks like.
struct Series {
  std::string symbol;
  long long first = 0;
  long long last = 0;
  std::string query;
  std::size_t reply_size = 0;
  std::string raw_url;
  std::unique_ptr<RawServer> raw;
};

// The data server with the series stored, in this process.
struct Served {
  std::string home;
  std::string url;
  std::unique_ptr<vqterm::Store> store;
  std::unique_ptr<vqterm::TermService> service;
  std::unique_ptr<vqterm::ReplyServer> server;
  std::map<int, Series> series;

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
    if (store == nullptr) throw std::runtime_error("store: " + error);
    service = std::make_unique<vqterm::TermService>(*store);
    vqterm::ReplyServer::Config config;
    config.url = url;
    config.contexts = kContexts;
    server = std::make_unique<vqterm::ReplyServer>(
        config,
        [this](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) { service->deal_qry2(request, reply); });
    const char* failed = "";
    if (server->Start(&failed) != 0) throw std::runtime_error(failed);
    Client client(url);
    for (int bars : kSizes) {
      Series& s = series[bars];
      s.symbol = "SH.B" + std::to_string(bars);
      StoreSeries(bars, &s, &client);
      s.raw_url = "ipc://" + home + "/raw" + std::to_string(bars) + ".ipc";
      s.raw = std::make_unique<RawServer>(s.raw_url, s.reply_size);
    }
    // The allocator settles its thresholds on the first large blocks freed:
    // both servers pass through that before anything is measured.
    for (auto& entry : series) {
      Client raw(entry.second.raw_url);
      for (int i = 0; i < 3; ++i) {
        client.RoundTrip(entry.second.query);
        raw.RoundTrip(entry.second.query);
      }
    }
  }
  ~Served() {
    for (auto& entry : series) entry.second.raw.reset();
    server->Stop();
    server.reset();
    service.reset();
    store.reset();
    LogHelp::Release();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // Stores `bars` daily bars on the weekdays from 1900 on, and queries them
  // once so that the answer is remembered.
  static void StoreSeries(int bars, Series* s, Client* client) {
    PProtocol::QueryReq insert = Req(2, s->symbol, 0, 0);
    long long day = BaseUtilT::DateTimeCutDay(-2208988800000LL + 86400000LL);  // 1900-01-02 (local)
    while (static_cast<int>(insert.bars.size()) < bars) {
      struct tm local;
      const time_t secs = day / 1000;
      localtime_r(&secs, &local);
      if (local.tm_wday != 0 && local.tm_wday != 6) {
        PProtocol::Bar bar;
        bar.symbol = s->symbol;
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
    s->first = static_cast<long long>(insert.bars.front().bob) * 1000;
    s->last = static_cast<long long>(insert.bars.back().bob) * 1000;
    insert.begin_time = s->first;
    insert.end_time = s->last;
    if (client->RoundTrip(Frame("insertkline", insert)) == 0) throw std::runtime_error("insert failed");
    s->query = Frame("qrykline", Req(1, s->symbol, s->first, s->last));
    s->reply_size = client->RoundTrip(s->query);
    if (s->reply_size < static_cast<std::size_t>(bars) * 50) throw std::runtime_error("query failed");
  }
};

Served& TheServer() {
  static Served served;
  return served;
}

void Report(benchmark::State& state, std::size_t bytes, std::size_t expected) {
  if (bytes != expected) state.SkipWithError("unexpected reply");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgThreads);
}

void BM_RememberedQuery(benchmark::State& state) {
  const Series& s = TheServer().series.at(static_cast<int>(state.range(0)));
  Client client(TheServer().url);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = client.RoundTrip(s.query);
  Report(state, bytes, s.reply_size);
}

void BM_RawRoundTrip(benchmark::State& state) {
  const Series& s = TheServer().series.at(static_cast<int>(state.range(0)));
  Client client(s.raw_url);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = client.RoundTrip(s.query);
  Report(state, bytes, s.reply_size);
}

// Registers each query beside its raw round trip, size by size and client
// count by client count, so that both meet the process in the same state.
void RegisterSideBySide() {
  for (int bars : kSizes) {
    for (int clients : {1, 4, 16}) {
      benchmark::RegisterBenchmark("BM_RememberedQuery", BM_RememberedQuery)
          ->Arg(bars)
          ->UseRealTime()
          ->Threads(clients);
      benchmark::RegisterBenchmark("BM_RawRoundTrip", BM_RawRoundTrip)
          ->Arg(bars)
          ->UseRealTime()
          ->Threads(clients);
    }
  }
}

// The 2,500-bar query with a range end that moves by a millisecond each
// time, so no answer is remembered and every query walks the store.
void BM_QueryFromTheStore(benchmark::State& state) {
  const Series& s = TheServer().series.at(static_cast<int>(state.range(0)));
  Client client(TheServer().url);
  std::size_t bytes = 0;
  // Never the same end twice, also across repetitions.
  static std::atomic<long long> moved{0};
  for (auto _ : state) {
    state.PauseTiming();
    const std::string query = Frame("qrykline", Req(1, s.symbol, s.first, s.last + ++moved));
    state.ResumeTiming();
    bytes = client.RoundTrip(query);
  }
  Report(state, bytes, bytes < s.reply_size / 2 ? 0 : bytes);
}
BENCHMARK(BM_QueryFromTheStore)->Arg(2500)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  RegisterSideBySide();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
