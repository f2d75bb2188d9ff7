// What an idle connected strategy process costs: a live strategy with its
// links up (a request pipe to a data server, its pull pipe for market data)
// and nothing to do, measured as the processor time of the whole process
// over 10 s of wall time; beside it, in the same run, one thread that polls
// a flag every 500 microseconds for as long, which is how a waiting thread
// that never sleeps for good costs.
//
// The data server (the tests' relay peer) runs in a child process, so that
// its own time is not counted. The process's time includes every thread
// the kit starts: the request and response pools, the event engines, the
// heartbeats (a heartbeat round trip every 3 s), the keep-alive thread, the
// pull pipe's receive thread, nng's threads and the logger.
//
//   build/bench/idle/bench_idle
//
// core_percent: processor time over wall time, in percent of one core.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/VQUserApi.h"
#include "peers/relay_peer.h"
#include "pipeprotocol/reply_server.h"

namespace {

constexpr std::chrono::seconds kMeasured{10};

std::string Folder() {
  static const std::string folder = [] {
    std::string path =
        std::filesystem::temp_directory_path().string() + "/vq-bench-idle-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string DataUrl() { return "ipc://" + Folder() + "/data"; }

double ProcessSeconds() {
  struct rusage usage;
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadSeconds() {
  struct timespec t;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A live strategy that does nothing once its links are up.
class IdleStrategy : public Strategy {
 public:
  IdleStrategy() : Strategy("user", "token", "bench-idle", 1) {}
  void on_init() override { initialised.set_value(); }
  std::promise<void> initialised;
};

void BM_PollingEvery500us(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    double used = 0;
    std::thread poller([&] {
      const double start = ThreadSeconds();
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
      used = ThreadSeconds() - start;
    });
    std::this_thread::sleep_for(kMeasured);
    stop = true;
    poller.join();
    state.counters["core_percent"] = 100 * used / kMeasured.count();
  }
}
BENCHMARK(BM_PollingEvery500us)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleConnectedStrategy(benchmark::State& state) {
  for (auto _ : state) {
    VQApi::LinkSettings links;
    links.market_pipe_prefix = "ipc://" + Folder() + "/";
    VQApi::SetLinkSettings(links);
    IdleStrategy strategy;
    std::future<void> linked = strategy.initialised.get_future();
    set_serv_addr(DataUrl().c_str());
    std::future<int> run = std::async(std::launch::async, [&strategy] { return strategy.run(); });
    if (linked.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
        VQApi::GQueueMgrWrap::MarketVQCon.load() == 0) {
      state.SkipWithError("the links did not come up");
      strategy.stop();
      run.wait();
      continue;
    }
    // Whatever the start-up left running settles first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = ProcessSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double used = ProcessSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    strategy.stop();
    run.wait();
    state.counters["core_percent"] = 100 * used / wall;
  }
}
BENCHMARK(BM_IdleConnectedStrategy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("HOME", Folder().c_str(), 1);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // The data server, in a process of its own, until this one ends.
  const pid_t peer = ::fork();
  if (peer == 0) {
    vqtest::RelayPeer relay(DataUrl());
    if (relay.error() != 0) ::_exit(1);
    for (;;) ::pause();
  }
  for (int i = 0; i < 500 && !vqpipe::LiveIpcServer(DataUrl()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (!benchmark::ReportUnrecognizedArguments(argc, argv))
    benchmark::RunSpecifiedBenchmarks();
  else
    status = 1;
  benchmark::Shutdown();
  ::kill(peer, SIGTERM);
  ::waitpid(peer, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  return status;
}
