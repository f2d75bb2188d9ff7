// Daily bars per second through a whole backtest: a moving-average cross
// (5 over 20 days, buying 100 shares on the upward cross and selling them on
// the downward one) over 100 symbols x 2500 daily bars.
// - EndToEnd: Strategy::run, loading included: the bars come by date from a
//   data peer over a request/reply pipe, the result goes to a collector on
//   another pipe, which acknowledges it without decoding or keeping it.
// - RunLoop: the same backtest with the bars handed to the runtime from
//   memory (its bar source): validation, keying, the replay, the orders, the
//   settlements, the indicators and the hand-over, without the requests.
// - Baseline: the same cross over the same bars in a plain loop, no engine.
// The counter "bars_per_second" counts the 250000 bars of the symbols.
#include <benchmark/benchmark.h>

#include "bench_world.h"

namespace {

using namespace benchworld;

using BenchWorld = World<vqtest::ResultAcknowledger>;

void EndToEnd(benchmark::State& state) {
  BenchWorld& world = TheWorld<vqtest::ResultAcknowledger>();
  BaseUtilT::ScopedClockOverride clock(Today());
  CrossStrategy strategy;
  world.Configure(strategy);
  set_serv_addr(world.data_url.c_str());
  const std::size_t before = world.collector.count();
  for (auto _ : state) {
    if (strategy.run() != 0) state.SkipWithError("run failed");
  }
  if (world.collector.count() - before != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a result was not acknowledged");
  state.counters["bars_per_second"] = benchmark::Counter(static_cast<double>(kSymbols) * kBars,
                                                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["orders"] = static_cast<double>(strategy.orders / state.iterations());
}

void RunLoop(benchmark::State& state) {
  BenchWorld& world = TheWorld<vqtest::ResultAcknowledger>();
  BaseUtilT::ScopedClockOverride clock(Today());
  CrossStrategy strategy;
  world.Configure(strategy);
  std::shared_ptr<VQApi::ImplementInterface> runtime = MemoryRuntime(strategy);
  for (auto _ : state) {
    if (runtime->RunBackTesting() != 0) state.SkipWithError("run failed");
  }
  state.counters["bars_per_second"] = benchmark::Counter(static_cast<double>(kSymbols) * kBars,
                                                         benchmark::Counter::kIsIterationInvariantRate);
  state.counters["orders"] = static_cast<double>(strategy.orders / state.iterations());
}

void Baseline(benchmark::State& state) {
  const auto& bars = MemoryBars();
  for (auto _ : state) {
    long long orders = 0;
    std::map<std::string, Cross> crosses;
    for (int i = 0; i < kBars; ++i) {
      for (const auto& entry : bars) {
        if (entry.first == "SH.000300") continue;
        orders += crosses[entry.first].Step(entry.second[i].close) != 0;
      }
    }
    benchmark::DoNotOptimize(orders);
  }
  state.counters["bars_per_second"] = benchmark::Counter(static_cast<double>(kSymbols) * kBars,
                                                         benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(EndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RunLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  ::setenv("HOME", Folder().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
