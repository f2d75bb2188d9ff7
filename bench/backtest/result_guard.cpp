// The guard of the backtest's speed work: runs the benchmark's backtest (from
// memory, twice on one runtime, and end to end through the data peer) and a
// mixed scenario (gaps, a minute bar, a schedule, every kind of order, short
// positions, an order for a symbol loaded on demand, closing all), and writes
// the encoded result each run handed to the collector into a folder, one
// file per result, with the two wall-clock figures (finish time, duration)
// zeroed. Two folders written before and after a change must be identical.
// Each frame received must also be the envelope's own encoding of the
// result it carries, byte for byte.
//
// Usage: backtest_result_guard <folder>
#include <cstdio>
#include <fstream>

#include "bench_world.h"

namespace {

using namespace benchworld;

Bar MakeBar(const char* symbol, int day, float close) {
  Bar bar;
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, symbol);
  VQApi::CopyText(bar.frequency, "1d");
  struct tm parsed = {};
  long long ms = 0;
  BaseUtilT::StrToDatetime(DayText(day).c_str(), &parsed, ms);
  bar.bob = bar.eob = ms / 1000.0;
  bar.open = bar.high = bar.low = close * 0.99f;
  bar.close = close;
  bar.volume = 1000 + day % 97;
  return bar;
}

const char* const kMixed[] = {"SH.600010", "SH.600011", "SZ.000020", "SZ.000021", "DCE.m1905", "SH.600012"};
const char kOnDemand[] = "SZ.300001";
constexpr int kMixedDays = 80;

// The bars of the mixed scenario: each symbol skips some days, the benchmark
// misses one, one symbol has an extra bar at 10:30 of a day.
std::map<std::string, std::vector<Bar>> MixedBars() {
  std::map<std::string, std::vector<Bar>> out;
  for (int d = 0; d < kMixedDays; ++d) {
    if (d != 7) out["SH.000300"].push_back(MakeBar("SH.000300", Days()[d], 3000.0f + d * 3 - (d % 5) * 11));
    for (int s = 0; s < 6; ++s) {
      if ((d + s) % 9 == 4 && s != 0) continue;
      const float close = 5.0f + s * 3 + ((d * (s + 3)) % 17) * 0.37f - (d % 4) * 0.21f;
      out[kMixed[s]].push_back(MakeBar(kMixed[s], Days()[d], close));
    }
    out[kOnDemand].push_back(MakeBar(kOnDemand, Days()[d], 20.0f + (d % 7)));
  }
  Bar minute = MakeBar(kMixed[1], Days()[10], 9.5f);
  minute.bob += 5400;  // 10:30
  out[kMixed[1]].push_back(minute);
  return out;
}

class MixedStrategy : public Strategy {
 public:
  MixedStrategy() : Strategy("user", "token", "guard-mixed", 2) {}
  void on_init() override {
    ++inits;
    bars = 0;
    schedules = 0;
  }
  void on_schedule(const char*, const char*) override {
    order_target_percent(kMixed[2], (schedules++ % 3) * 0.02, 1, 2, 0.0, nullptr);
  }
  void on_bar(Bar* bar) override {
    const int n = ++bars;
    const char* s = bar->symbol;
    switch (n % 23) {
      case 1:
        order_volume(s, 300, 1, 2, 1, 0.0, nullptr);
        break;
      case 3:
        order_value(s, 5000.0, 1, 2, 1, 0.0, nullptr);
        break;
      case 5:
        order_volume(s, 100, 2, 2, 2, 0.0, nullptr);
        break;
      case 7:
        order_percent(s, 0.01, 1, 2, 1, 0.0, nullptr);
        break;
      case 9:
        order_volume(s, 200, 2, 2, 1, 0.0, nullptr);
        break;  // opens short
      case 11:
        order_volume(s, 100, 1, 2, 2, 0.0, nullptr);
        break;  // closes short
      case 13:
        order_target_volume(s, 0, 1, 2, 0.0, nullptr);
        break;
      case 15:
        order_volume(s, 100000, 2, 2, 2, 0.0, nullptr);
        break;  // more than held
      case 17:
        order_target_value(s, 8000.0, 1, 2, 0.0, nullptr);
        break;
      case 19:
        order_volume(kOnDemand, 100, 1, 2, 1, 0.0, nullptr);
        break;
      case 21:
        order_value(s, 3000.0, 2, 2, 2, 0.0, nullptr);
        break;
      default:
        break;
    }
    if (n % 211 == 0) {
      DataArray<Order>* closed = order_close_all();
      if (closed != nullptr) closed->release();
    }
    if (n % 307 == 0) order_cancel_all();
  }
  int inits = 0;
  int bars = 0;
  int schedules = 0;
};

bool Write(const std::string& folder, const std::string& name, PProtocol::BackResult result) {
  result.finish_time = 0;
  result.elapsed = 0;
  Orvex::protocol::BaseOutputStream stream;
  result.write(stream);
  const std::string bytes(stream.getBuffer(), stream.getLength());
  std::ofstream out(folder + "/" + name + ".bin", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::printf("%s: %zu bytes, %zu days\n", name.c_str(), bytes.size(), result.days.size());
  return static_cast<bool>(out);
}

// Whether the frame the collector received is the envelope's own encoding
// of what it carries: decoded and encoded again, it gives the same bytes.
bool Canonical(const std::string& name, const std::string& frame) {
  envelope::Packet packet;
  std::size_t length = frame.size();
  packet.decode(frame.data(), length);
  std::string again;
  packet.encode(again);
  PProtocol::BackResult result = packet.get<PProtocol::BackResult>("req");
  Orvex::protocol::BaseOutputStream stream;
  stream.write(0, result);
  const bool same = again == frame &&
                    packet.attributes["req"] ==
                        Orvex::protocol::Bytes(stream.getBuffer(), stream.getBuffer() + stream.getLength());
  if (!same) std::fprintf(stderr, "%s: the frame received is not the encoding of its result\n", name.c_str());
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  ::setenv("HOME", Folder().c_str(), 1);
  int failures = 0;
  {
    World<vqtest::ResultCollector>& world = TheWorld<vqtest::ResultCollector>();
    BaseUtilT::ScopedClockOverride clock(Today());
    size_t expected = 0;
    {
      CrossStrategy strategy;
      world.Configure(strategy);
      std::shared_ptr<VQApi::ImplementInterface> runtime = MemoryRuntime(strategy);
      for (int i = 0; i < 2; ++i) failures += runtime->RunBackTesting() != 0;
      expected += 2;
    }
    {
      CrossStrategy strategy;
      world.Configure(strategy);
      set_serv_addr(world.data_url.c_str());
      failures += strategy.run() != 0;
      expected += 1;
    }
    {
      MixedStrategy strategy;
      strategy.set_backtest_config(DayText(Days()[0]).c_str(),
                                   (DayText(Days()[kMixedDays - 1]) + " 14:00:00").c_str(), 1e6, 0.0005, 0.0,
                                   1, 1);
      std::string list;
      for (const char* symbol : kMixed) list += (list.empty() ? "" : ",") + std::string(symbol);
      strategy.subscribe(list.c_str(), "1d", false);
      strategy.schedule("1d", "09:30:00");
      std::shared_ptr<VQApi::ImplementInterface> runtime =
          VQApi::GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
      const std::map<std::string, std::vector<Bar>> bars = MixedBars();
      runtime->Replay().SetBarSource([&bars](const std::string& symbol) -> MyDataArray<Bar>* {
        const auto found = bars.find(symbol);
        if (found == bars.end()) return nullptr;
        MyDataArray<Bar>* out = VQApi::NewResult<MyDataArray<Bar>>("guard");
        for (const Bar& bar : found->second) out->push(bar);
        return out;
      });
      for (int i = 0; i < 2; ++i) failures += runtime->RunBackTesting() != 0;
      expected += 2;
    }
    if (!world.collector.WaitFor(expected)) {
      std::fprintf(stderr, "the collector got fewer than %zu results\n", expected);
      return 1;
    }
    const std::vector<PProtocol::BackResult> results = world.collector.Results();
    const char* const names[] = {"cross-memory-1", "cross-memory-2", "cross-end-to-end", "mixed-1",
                                 "mixed-2"};
    const std::vector<std::string> frames = world.collector.Frames();
    for (size_t i = 0; i < results.size() && i < 5; ++i) {
      failures += !Write(folder, names[i], results[i]);
      failures += i >= frames.size() || !Canonical(names[i], frames[i]);
    }
  }
  std::filesystem::remove_all(Folder());
  return failures == 0 ? 0 : 1;
}
