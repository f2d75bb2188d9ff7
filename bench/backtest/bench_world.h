// The world of the backtest benchmark and of its result guard: 100 symbols
// x 2500 daily bars (a deterministic random walk per symbol), the moving-
// average cross strategy that trades them, and the data peer and result
// collector on pipes in a temporary folder. The collector is the program's
// choice: the benchmark's only acknowledges (its cost is not the kit's), the
// guard's decodes and keeps every result.
//
// Threads: the peers answer on their own threads; the rest runs on the
// caller's thread. Header-only: each program includes it once.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "peers/daily_bar_peer.h"
#include "peers/result_collector.h"
#include "pipeprotocol/PProtocolQry.h"

namespace benchworld {

constexpr int kSymbols = 100;
constexpr int kBars = 2500;
constexpr int kShort = 5;
constexpr int kLong = 20;

inline std::string Folder() {
  static const std::string folder = [] {
    std::string path =
        std::filesystem::temp_directory_path().string() + "/vq-bench-backtest-" + std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The weekdays from 2010-01-04 on, as yyyymmdd.
inline const std::vector<int>& Days() {
  static const std::vector<int> days = [] {
    std::vector<int> out;
    struct tm day = {};
    day.tm_year = 110;
    day.tm_mon = 0;
    day.tm_mday = 4;
    day.tm_hour = 12;
    while (static_cast<int>(out.size()) < kBars) {
      time_t t = mktime(&day);
      struct tm local;
      localtime_r(&t, &local);
      if (local.tm_wday != 0 && local.tm_wday != 6)
        out.push_back((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
      ++day.tm_mday;
    }
    return out;
  }();
  return days;
}

inline std::string SymbolOf(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "SH.6%05d", i);
  return text;
}

// A deterministic random walk of closes per symbol.
inline std::vector<float> Closes(int symbol) {
  std::vector<float> closes;
  unsigned state = 12345u + 7919u * static_cast<unsigned>(symbol);
  float price = 10.0f + symbol % 20;
  for (int i = 0; i < kBars; ++i) {
    state = state * 1103515245u + 12345u;
    const float step = (static_cast<int>((state >> 16) % 201) - 100) / 2000.0f;
    price = std::max(1.0f, price * (1 + step));
    closes.push_back(price);
  }
  return closes;
}

inline std::string DayText(int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
  return text;
}

// Both roads start from the same bars as the engine sees them.
inline const std::map<std::string, std::vector<Bar>>& MemoryBars() {
  static const std::map<std::string, std::vector<Bar>> bars = [] {
    std::map<std::string, std::vector<Bar>> out;
    for (int s = -1; s < kSymbols; ++s) {
      const std::string symbol = s < 0 ? "SH.000300" : SymbolOf(s);
      const std::vector<float> closes = Closes(s < 0 ? 999 : s);
      std::vector<Bar>& list = out[symbol];
      for (int i = 0; i < kBars; ++i) {
        Bar bar;
        std::memset(&bar, 0, sizeof bar);
        VQApi::CopyText(bar.symbol, symbol.c_str());
        VQApi::CopyText(bar.frequency, "1d");
        struct tm parsed = {};
        long long ms = 0;
        BaseUtilT::StrToDatetime(DayText(Days()[i]).c_str(), &parsed, ms);
        bar.bob = bar.eob = ms / 1000.0;
        bar.open = bar.high = bar.low = bar.close = closes[i];
        list.push_back(bar);
      }
    }
    return out;
  }();
  return bars;
}

// The cross of one symbol: true to buy, false to sell, nothing otherwise.
struct Cross {
  std::deque<float> closes;
  double short_sum = 0;
  double long_sum = 0;
  bool holding = false;
  int Step(float close) {
    closes.push_back(close);
    short_sum += close;
    long_sum += close;
    const size_t n = closes.size();
    if (n > static_cast<size_t>(kShort)) short_sum -= closes[n - 1 - kShort];
    if (n > static_cast<size_t>(kLong)) {
      long_sum -= closes.front();
      closes.pop_front();
    }
    if (closes.size() < static_cast<size_t>(kLong)) return 0;
    const bool above = short_sum / kShort > long_sum / kLong;
    if (above && !holding) {
      holding = true;
      return 1;
    }
    if (!above && holding) {
      holding = false;
      return -1;
    }
    return 0;
  }
};

class CrossStrategy : public Strategy {
 public:
  CrossStrategy() : Strategy("user", "token", "bench-cross", 2) {}
  void on_bar(Bar* bar) override {
    const int signal = crosses[bar->symbol].Step(bar->close);
    if (signal > 0) order_volume(bar->symbol, 100, 1, 2, 1, 0.0, nullptr);
    if (signal < 0) order_volume(bar->symbol, 100, 2, 2, 2, 0.0, nullptr);
    if (signal != 0) ++orders;
  }
  void on_backtest_finished(Indicator*) override { crosses.clear(); }
  std::map<std::string, Cross> crosses;
  long long orders = 0;
};

template <class ResultPeer>
struct World {
  World() {
    VQApi::pp_internal::Endpoints endpoints = VQApi::pp_internal::GetEndpoints();
    endpoints.master = master_url;
    VQApi::pp_internal::SetEndpoints(endpoints);
    VQApi::LinkSettings links;
    links.market_pipe_prefix = "ipc://" + Folder() + "/";
    VQApi::SetLinkSettings(links);
    for (const auto& entry : MemoryBars()) {
      std::vector<BEC::KLineDesc> descs;
      const std::vector<float> closes =
          Closes(entry.first == "SH.000300" ? 999 : std::stoi(entry.first.substr(4)));
      for (int i = 0; i < kBars; ++i) descs.push_back(vqtest::DailyBar(Days()[i], closes[i]));
      data.SetBars(CustomerCodeToStandardCodeBySecurity(entry.first.c_str()), descs);
    }
  }
  void Configure(Strategy& strategy) {
    strategy.set_backtest_config(DayText(Days().front()).c_str(), DayText(Days().back()).c_str(), 1e8, 0.0003,
                                 0.0, 1, 1);
    std::string list;
    for (int s = 0; s < kSymbols; ++s) list += (s ? "," : "") + SymbolOf(s);
    strategy.subscribe(list.c_str(), "1d", false);
  }

  const std::string data_url = "ipc://" + Folder() + "/data";
  const std::string master_url = "ipc://" + Folder() + "/master";
  vqtest::DailyBarPeer data{data_url};
  ResultPeer collector{master_url};
};

template <class ResultPeer>
World<ResultPeer>& TheWorld() {
  static World<ResultPeer> world;
  return world;
}

inline long long Today() {
  struct tm parsed = {};
  long long ms = 0;
  BaseUtilT::StrToDatetime("2020-06-01 10:00:00", &parsed, ms);
  return ms;
}

// The runtime of a strategy, its bars handed over from memory: each array
// sized once and written into the runtime's bar arena, as the request
// client writes the arrays it loads.
inline std::shared_ptr<VQApi::ImplementInterface> MemoryRuntime(Strategy& strategy) {
  std::shared_ptr<VQApi::ImplementInterface> runtime =
      VQApi::GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  VQApi::ImplementInterface* target = runtime.get();  // the source lives in the runtime
  runtime->Replay().SetBarSource([target](const std::string& symbol) -> MyDataArray<Bar>* {
    MyDataArray<Bar>* out = VQApi::NewResult<MyDataArray<Bar>>("bench", &target->Replay().Arena());
    const auto found = MemoryBars().find(symbol);
    if (found != MemoryBars().end()) {
      out->reserve(found->second.size());
      for (const Bar& bar : found->second) out->push(bar);
    }
    return out;
  });
  return runtime;
}

}  // namespace benchworld
