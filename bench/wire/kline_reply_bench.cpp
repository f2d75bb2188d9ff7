// Encoding and decoding of a K-line reply of 1000 bars inside an envelope,
// beside a plain copy of as many bytes as its frame holds.
//
// Encode: the reply is stored under the attribute "rsp" of a fresh
// envelope::Packet and the frame built, into the sender's reused frame
// vector (EncodeReply) or into a new one each time (EncodeReplyNewFrame).
// Decode: the frame is decoded into a fresh envelope and "rsp" read into a
// fresh reply. Copy: memcpy of the frame's size. After the runs the program
// prints the throughput of each and its time as a multiple of the copy's.
// Run it with --benchmark_repetitions=5 on a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"

namespace {

constexpr int kBars = 1000;

// Daily bars with figures of realistic size: dates, prices, volumes and
// amounts differ from bar to bar.
BEC::KLineRsp MakeReply() {
  BEC::KLineRsp reply;
  reply.frequency = BEC::E_KLT_DAY;
  reply.bars.resize(kBars);
  for (int i = 0; i < kBars; ++i) {
    BEC::KLineDesc& bar = reply.bars[i];
    const std::int64_t day = 20200101 + (i / 28) * 100 + i % 28;
    const float base = 10.0f + 0.01f * static_cast<float>(i % 500);
    bar.date = day;
    bar.time = i % 2 == 0 ? day : 570 + i % 240;
    bar.open = base;
    bar.high = base + 0.35f;
    bar.low = base - 0.27f;
    bar.close = base + 0.08f;
    bar.long6 = 1000 + i;
    bar.volume = 15000000 + 7919LL * i;
    bar.long8 = 0;
    bar.long9 = i % 3;
    bar.float10 = 1.5f;
    bar.position = 0;
    bar.amount = 170000000LL + 104729LL * i;
    bar.preClose = base - 0.02f;
    bar.float201 = 0;
    bar.barDate = day;
  }
  return reply;
}

// A fresh envelope carrying the reply, encoded into frame.
void EncodeFrame(const BEC::KLineRsp& reply, std::vector<char>& frame) {
  envelope::Packet packet;
  packet.setRequestId(42);
  packet.setServantName("quote");
  packet.setFuncName("getKLine");
  packet.put("", 0);
  packet.put("rsp", reply);
  packet.encode(frame);
}

std::vector<char> EncodeFrame(const BEC::KLineRsp& reply) {
  std::vector<char> frame;
  EncodeFrame(reply, frame);
  return frame;
}

void BM_EncodeReply(benchmark::State& state) {
  const BEC::KLineRsp reply = MakeReply();
  std::vector<char> frame;  // a sender's frame buffer, reused from message to message
  for (auto _ : state) {
    EncodeFrame(reply, frame);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The same with a new frame vector for every message: once the freed
// arrays at the top of the heap pass glibc's trim threshold they go back to
// the system, and the next message faults them in again.
void BM_EncodeReplyNewFrame(benchmark::State& state) {
  const BEC::KLineRsp reply = MakeReply();
  std::size_t size = 0;
  for (auto _ : state) {
    const std::vector<char> frame = EncodeFrame(reply);
    size = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_DecodeReply(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  for (auto _ : state) {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    BEC::KLineRsp reply;
    packet.get("rsp", reply);
    if (reply.bars.size() != kBars) state.SkipWithError("wrong bar count");
    benchmark::DoNotOptimize(reply.bars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

void BM_CopyFrame(benchmark::State& state) {
  const std::vector<char> frame = EncodeFrame(MakeReply());
  std::vector<char> copy(frame.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

BENCHMARK(BM_CopyFrame);
BENCHMARK(BM_EncodeReply);
BENCHMARK(BM_EncodeReplyNewFrame);
BENCHMARK(BM_DecodeReply);

// The console report, followed by each benchmark's time per iteration as a
// multiple of the copy's. With repetitions, the fastest repetition of each
// counts, the one least disturbed by other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const double time = run.GetAdjustedRealTime();
      auto found = fastest_.find(run.run_name.function_name);
      if (found == fastest_.end() || time < found->second) fastest_[run.run_name.function_name] = time;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto copy = fastest_.find("BM_CopyFrame");
    if (copy == fastest_.end() || copy->second <= 0) return;
    const std::size_t size = EncodeFrame(MakeReply()).size();
    std::printf("\nFrame of %d bars, %zu bytes; fastest repetition of each:\n", kBars, size);
    std::printf("  %-24s %12s %10s\n", "benchmark", "MB/s", "x copy");
    for (const auto& entry : fastest_) {
      const double seconds = entry.second * 1e-9;  // times are reported in nanoseconds
      std::printf("  %-24s %12.0f %10.1f\n", entry.first.c_str(), size / seconds / 1e6,
                  entry.second / copy->second);
    }
  }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
