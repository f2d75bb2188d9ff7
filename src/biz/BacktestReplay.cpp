#include "biz/BacktestReplay.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "biz/DailyBarLoader.h"
#include "biz/LocalDay.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

constexpr char kBenchSymbol[] = "SH.000300";
constexpr char kDaily[] = "1d";
constexpr int kBarAttempts = 3;
// Threads that fetch the subscriptions' bars at once (see Load).
constexpr int kLoaderThreads = 4;
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMs = 86400000;
constexpr int64_t kMarketOpenMs = 32400000;   // 09:00
constexpr int64_t kDayEndMs = 54000000;       // 15:00
constexpr int64_t kAfterDayEndMs = 36000000;  // 15:00 to 01:00 of the next day

// Whether the bar is the benchmark's: its symbol text (up to the first NUL)
// is kBenchSymbol, terminator included.
bool IsBenchBar(const Bar& bar) {
  static_assert(sizeof bar.symbol >= sizeof kBenchSymbol, "the symbol field holds the benchmark's code");
  return std::memcmp(bar.symbol, kBenchSymbol, sizeof kBenchSymbol) == 0;
}

// Delivers one keyed bar unless it is the benchmark's: on_bar, then every
// account's OnBar. The entry is held for both: an order from on_bar may load
// bars that replace it.
template <class Entry, class Deliver>
void DeliverKeyed(const Entry& entry, Deliver&& deliver) {
  if (IsBenchBar(*entry.second)) return;
  const std::shared_ptr<Bar> held = entry.second;
  deliver(held.get());
}

// The day text of the clock ("%04d-%02d-%02d"), made again only when the
// day's midnight changes, which is exactly when the text does.
class DayTexts {
 public:
  const std::string& Of(int64_t t, int64_t day) {
    if (text.empty() || day != text_day) {
      text = BaseUtilT::LocalDayText(t);
      text_day = day;
    }
    return text;
  }

 private:
  std::string text;
  int64_t text_day = 0;
};

// The first minute of the day from `t` on that has bars keyed, or the day's
// end.
template <class BarMap>
int64_t NextMinuteWithBars(const BarMap& bars, int64_t t, int64_t day, int64_t day_end) {
  for (auto it = bars.lower_bound(t); it != bars.end(); ++it) {
    if (it->first >= day_end) break;
    if ((it->first - day) % kMinuteMs == 0) return it->first;
  }
  return day_end;
}

// The log lines of the replay on their way to the log writer: held in a
// batch that is queued at a day's end once kAge has passed since the last
// one was (and at the end of the replay), and by itself every
// LogBatch::kMaxLines lines. A day with orders has a few dozen lines; waking
// the writer for every such day cost the replay a system call and the
// writer a wake-up thousands of times a run. The texts and their order are
// unchanged; a line reaches the writer at most kAge and a day late.
class ReplayLogLines {
 public:
  ReplayLogLines() : batch(std::make_unique<LogHelp::Batch>()), queued(std::chrono::steady_clock::now()) {}
  void DayEnded() {
    const auto now = std::chrono::steady_clock::now();
    if (now - queued < kAge) return;
    batch.reset();  // queues the held lines
    batch = std::make_unique<LogHelp::Batch>();
    queued = now;
  }

 private:
  static constexpr std::chrono::milliseconds kAge{20};
  std::unique_ptr<LogHelp::Batch> batch;
  std::chrono::steady_clock::time_point queued;
};

}  // namespace

// Fetches the next trading day's entries of the bar map into the cache while
// the bars of one day are delivered. The map's entries were keyed a symbol
// at a time, so the entries of one day lie far apart and walking them misses
// the cache at each one; but the entry (and the bar) at one place in a day
// usually lies one fixed stride past the one at that place the day before.
// Fetch guesses the next day's from the last two: a wrong guess costs a
// useless fetch, nothing more (a prefetch never faults and reads nothing).
class BacktestReplay::DayAhead {
 public:
  void StartDay() { place_ = 0; }
  // The entry at the next place of the day, and its bar.
  template <class Entry>
  void Fetch(const Entry* entry, const Bar* bar) {
    const Spot now{Address(entry), Address(bar)};
    if (place_ == last_.size()) last_.push_back(now);
    const Spot before = last_[place_];
    last_[place_++] = now;
    // The tree node holds its links before the entry: from one line before
    // it to its end.
    Prefetch(2 * now.entry - before.entry - kLine, sizeof(Entry) + kLine);
    Prefetch(2 * now.bar - before.bar, sizeof(Bar));
  }

 private:
  static constexpr std::uintptr_t kLine = 64;
  struct Spot {
    std::uintptr_t entry, bar;
  };
  static std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
  static void Prefetch(std::uintptr_t from, std::size_t size) {
    for (std::size_t offset = 0; offset < size; offset += kLine)
      __builtin_prefetch(reinterpret_cast<const void*>(from + offset));
    __builtin_prefetch(reinterpret_cast<const void*>(from + size - 1));
  }

  std::vector<Spot> last_;
  std::size_t place_ = 0;
};

BacktestReplay::BacktestReplay(const StrategyPara& settings, VQUserApi* api)
    : settings(settings), user_api(api) {}

BacktestReplay::~BacktestReplay() {
  if (bar_map_emptying.joinable()) bar_map_emptying.join();
}

void BacktestReplay::Reset() {
  ReadyBarMap();
  if (!map_market_time_bar_data.empty()) {
    // Equal allocators: the swap hands the nodes over, it copies nothing.
    retired_bars.swap(map_market_time_bar_data);
    bar_pool_retired = true;
    try {
      bar_map_emptying = std::thread([this] { retired_bars.clear(); });
    } catch (const std::system_error&) {
      retired_bars.clear();  // no thread to be had: emptied here
    }
  }
  bar_arrays.release();
  bench_bars.clear();
  backtest_now.store(0);
  backtest_clock.store(0);
}

void BacktestReplay::ReadyBarMap() {
  if (bar_map_emptying.joinable()) bar_map_emptying.join();
  if (bar_pool_retired && map_market_time_bar_data.empty()) {
    bar_pool.release();
    bar_pool_retired = false;
  }
}

MyDataArray<Bar>* BacktestReplay::RequestDailyBars(const std::string& code, Strategy* target, bool* gave_up) {
  if (gave_up != nullptr) *gave_up = false;
  const std::string start = FieldText(settings.start_time);
  const std::string end = FieldText(settings.end_time);
  auto ask = [&](int mode) -> MyDataArray<Bar>* {
    if (bar_source) return bar_source(code);
    if (user_api == nullptr) return nullptr;
    if (mode == 2) return user_api->ReqQuoteGetKlineSectionPP(target, code, start, end, kDaily, 1);
    if (mode == 1) return user_api->ReqKLineGetKlineByDate(target, code, start, end, kDaily, 1, &bar_arrays);
    return user_api->ReqQuoteGetKlineSection(target, code, start, end, kDaily, 1);
  };
  const int mode = settings.cache_mode;
  if (mode != 1) return ask(mode);
  // A timed-out request is sent again, three attempts per request.
  for (int attempt = 1;; ++attempt) {
    MyDataArray<Bar>* bars = ask(mode);
    if (bars == nullptr || bars->status() != kErrTimeout) return bars;
    bars->release();
    if (attempt == kBarAttempts) {
      if (gave_up != nullptr) *gave_up = true;
      return nullptr;
    }
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s",
                            ("[" + code + "] get time out retrying \n").c_str());
  }
}

void BacktestReplay::LoadSymbol(const std::string& code, Strategy* target) {
  MyDataArray<Bar>* bars = RequestDailyBars(code, target);
  if (bars == nullptr) return;
  KeyBars(*bars);
  bars->release();
}

void BacktestReplay::PutBar(int64_t key, std::shared_ptr<Bar> bar) {
  const std::string symbol = FieldText(bar->symbol);
  map_market_time_bar_data[key][symbol] = std::move(bar);
}

const BacktestReplay::BarsBySymbol* BacktestReplay::CurrentDayBars() const {
  const auto day = map_market_time_bar_data.find(backtest_now.load());
  return day != map_market_time_bar_data.end() ? &day->second : nullptr;
}

namespace {

// A bar's key in the bar map: its begin in epoch ms.
int64_t BarKey(const Bar& bar) { return static_cast<int64_t>(bar.bob * 1000.0); }

}  // namespace

// A retired bar map is emptied while the loading writes new bars over the
// old ones' room (ResetBacktest): dropping a block must not read its bars.
static_assert(std::is_trivially_destructible<Bar>::value, "a block's bars are never destroyed one by one");

BacktestReplay::BarBlock BacktestReplay::TakeBarBlock(MyDataArray<Bar>& bars) {
  // One block holds the copies of the whole array; each entry shares its
  // ownership and points at its own bar, so the block lives while any of
  // its bars is still keyed or held.
  return std::make_shared<std::pmr::vector<Bar>>(bars.TakeItems());
}

BacktestReplay::BarsBySymbol& BacktestReplay::BarsAt(int64_t key, BarMap::iterator& previous) {
  // Keys come in time order, mostly on days already keyed: each key is
  // looked for right after the previous one before the whole map is
  // searched. A hint that is not the key's place costs a search, never a
  // wrong entry: emplace_hint finds the place or the entry itself.
  auto& by_time = map_market_time_bar_data;
  auto at =
      previous != by_time.end() && previous->first < key ? std::next(previous) : by_time.lower_bound(key);
  if (at == by_time.end() || at->first != key) at = by_time.emplace_hint(at, key, BarsBySymbol());
  previous = at;
  return at->second;
}

void BacktestReplay::KeyBlock(const BarBlock& block) {
  ReadyBarMap();
  auto previous = map_market_time_bar_data.end();
  for (Bar& bar : *block) {
    BarsBySymbol& day = BarsAt(BarKey(bar), previous);
    // Symbols are mostly keyed in ascending order: the end is the hint.
    day.insert_or_assign(day.end(), FieldText(bar.symbol), std::shared_ptr<Bar>(block, &bar));
  }
}

void BacktestReplay::KeyBars(MyDataArray<Bar>& bars) {
  if (bars.count() > 0) KeyBlock(TakeBarBlock(bars));
}

void BacktestReplay::KeyBlocksByDay(const std::vector<BarBlock>& blocks) {
  // The entries end as keying the blocks one after the other leaves them
  // (a later bar of a key replaces an earlier one, a later block's an
  // earlier block's), but the map's nodes are made a day at a time: the
  // replay walks them, and the next run's clean start frees them, a day at
  // a time, in the order they lie in memory. Keyed a block at a time, the
  // nodes of one day lay a symbol's stride apart and each one missed the
  // cache. Each block's keys and symbol are read first, in its own order,
  // so that the merge by day touches no bar. A block whose bars are out of
  // time order is keyed the old way, and so is every block then, to keep
  // the replacements in order.
  struct Lane {
    std::vector<int64_t> keys;
    std::string symbol;  // every bar's, when one_symbol
    bool one_symbol = true;
    std::size_t next = 0;
  };
  ReadyBarMap();
  std::vector<Lane> lanes(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::pmr::vector<Bar>& bars = *blocks[i];
    Lane& lane = lanes[i];
    lane.keys.reserve(bars.size());
    if (!bars.empty()) lane.symbol = FieldText(bars.front().symbol);
    for (const Bar& bar : bars) {
      if (!lane.keys.empty() && BarKey(bar) < lane.keys.back()) {
        for (const BarBlock& block : blocks) KeyBlock(block);
        return;
      }
      lane.keys.push_back(BarKey(bar));
      lane.one_symbol = lane.one_symbol && FieldText(bar.symbol) == lane.symbol;
    }
  }
  auto previous = map_market_time_bar_data.end();
  for (;;) {
    bool any = false;
    int64_t key = 0;
    for (const Lane& lane : lanes) {
      if (lane.next == lane.keys.size()) continue;
      if (!any || lane.keys[lane.next] < key) key = lane.keys[lane.next];
      any = true;
    }
    if (!any) return;
    BarsBySymbol& day = BarsAt(key, previous);
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      Lane& lane = lanes[i];
      for (; lane.next < lane.keys.size() && lane.keys[lane.next] == key; ++lane.next) {
        Bar& bar = (*blocks[i])[lane.next];
        std::shared_ptr<Bar> entry(blocks[i], &bar);
        if (lane.one_symbol) {
          day.insert_or_assign(day.end(), lane.symbol, std::move(entry));
        } else {
          day.insert_or_assign(day.end(), FieldText(bar.symbol), std::move(entry));
        }
      }
    }
  }
}

int BacktestReplay::Load(Stage& stage, Strategy* target, const std::vector<std::string>& subscribed) {
  // The benchmark first, then the daily subscriptions in order. The
  // requests overlap: while one reply is decoded the next request goes out,
  // and this thread keys each symbol's bars in that order as they arrive. A
  // test's bar source is asked from one thread, in order.
  std::vector<std::string> codes = subscribed;
  codes.insert(codes.begin(), kBenchSymbol);
  bool gave_up = false;  // written before the benchmark's array is handed over
  DailyBarLoader loader(std::move(codes), bar_source ? 1 : kLoaderThreads,
                        [this, target, &gave_up](std::size_t index, const std::string& code) {
                          return RequestDailyBars(code, target, index == 0 ? &gave_up : nullptr);
                        });
  MyDataArray<Bar>* bench = loader.Take(0);
  if (bench == nullptr && settings.cache_mode == 1 && !gave_up) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "get bench error!!\n");
    return kErrInternalMemory;
  }
  // Every array is keyed once all are in, in this order (KeyBlocksByDay).
  std::vector<BarBlock> blocks;
  blocks.reserve(loader.size());
  KeepBenchBars(stage, bench, blocks);
  for (std::size_t i = 1; i < loader.size(); ++i) {
    if (!stage.PollRun()) return kErrStrategyServiceCall;
    const std::string& code = loader.code(i);
    MyDataArray<Bar>* bars = loader.Take(i);
    if (bars == nullptr || bars->count() <= 0) WarnNoBars(stage, code);
    if (bars == nullptr) {
      AccessLog(kLogError, code + "got no data \n");
      continue;
    }
    AccessLog(kLogInfo, code + " len " + std::to_string(bars->count()) + "\n");
    if (bars->count() > 0) blocks.push_back(TakeBarBlock(*bars));
    bars->release();
  }
  KeyBlocksByDay(blocks);
  return 0;
}

void BacktestReplay::KeepBenchBars(Stage& stage, MyDataArray<Bar>* bench, std::vector<BarBlock>& blocks) {
  if (bench == nullptr || bench->count() <= 0)
    WarnNoBars(stage, "the benchmark " + std::string(kBenchSymbol));
  if (bench == nullptr) {
    AccessLog(kLogError, std::string(kBenchSymbol) + " got no data \n ");
    return;
  }
  AccessLog(kLogInfo, std::string(kBenchSymbol) + " len " + std::to_string(bench->count()) + "\n");
  bench_bars.reserve(static_cast<size_t>(bench->count()));
  for (int i = 0; i < bench->count(); ++i) bench_bars.push_back(bench->at(i));
  if (bench->count() > 0) blocks.push_back(TakeBarBlock(*bench));
  bench->release();
}

void BacktestReplay::WarnNoBars(Stage& stage, const std::string& what) const {
  stage.Warn(what + " has no daily bars between " + FieldText(settings.start_time) + " and " +
             FieldText(settings.end_time) + ": it takes no part in the backtest");
}

void BacktestReplay::Replay(Stage& stage, std::vector<ScheduleData>& schedules, Cash& cash, int64_t start_ms,
                            int64_t end_bound) {
  int64_t t = start_ms;
  backtest_now.store(start_ms);
  if (map_market_time_bar_data.empty()) {
    AccessLog(kLogInfo, "map_market_time_bar_data empty: ");
  } else {
    t = std::max(t, map_market_time_bar_data.begin()->first);
    backtest_now.store(map_market_time_bar_data.begin()->first);
  }
  // However the replay ends, its last stretch of bars is closed.
  struct StretchEnd {
    Stage& stage;
    ~StretchEnd() { stage.BarsDelivered(); }
  } stretch_end{stage};
  std::string current_day;
  DayTexts texts;
  bool first_step = true;
  DayAhead ahead;
  ReplayLogLines log_lines;
  while (t <= end_bound && !stage.RunEnded()) {
    const int64_t day = LocalDayStart(t);
    backtest_clock.store(t);
    backtest_now.store(day);
    if (first_step) cash.created_at = t;
    first_step = false;
    cash.updated_at = t;

    const std::string& day_text = texts.Of(t, day);
    if (day_text != current_day) {
      current_day = day_text;
      const bool trading = map_market_time_bar_data.count(day) != 0;
      t = day + kMarketOpenMs + (trading ? 0 : kDayMs);
      continue;
    }
    const int64_t day_end = day + kDayEndMs;
    if (t == day_end) {
      EndReplayDay(stage, day, day_text, ahead);
      log_lines.DayEnded();
      t += kAfterDayEndMs;
      continue;
    }
    ReplayMinute(stage, schedules, t);
    t += kMinuteMs;
    // Nothing happens at a minute without bars when no schedule exists: go
    // to the next minute that has some, or to the day's end.
    if (schedules.empty() && t < day_end) t = NextMinuteWithBars(map_market_time_bar_data, t, day, day_end);
  }
  cash.updated_at = end_bound;
}

void BacktestReplay::EndReplayDay(Stage& stage, int64_t day, const std::string& day_text, DayAhead& ahead) {
  const auto found = map_market_time_bar_data.find(day);
  if (found != map_market_time_bar_data.end()) {
    ahead.StartDay();
    for (auto& entry : found->second) {
      ahead.Fetch(&entry, entry.second.get());
      DeliverKeyed(entry, [&stage](Bar* bar) { stage.DeliverBar(bar); });
    }
    stage.BarsDelivered();
  }
  stage.SettleDay(day_text);
  stage.PollRun();
}

void BacktestReplay::ReplayMinute(Stage& stage, std::vector<ScheduleData>& schedules, int64_t t) {
  const auto at_minute = map_market_time_bar_data.find(t);
  const bool has_bars = at_minute != map_market_time_bar_data.end();
  for (ScheduleData& rule : schedules) {
    rule.TheLoopTime(t);
    if (!rule.CanDoForSchedule()) continue;
    if (has_bars) backtest_now.store(t);
    stage.FireSchedule(rule);
    rule.Rewind();
  }
  if (!has_bars) return;
  for (auto& entry : at_minute->second) {
    DeliverKeyed(entry, [this, &stage, t](Bar* bar) {
      backtest_now.store(t);
      stage.DeliverBar(bar);
    });
  }
  stage.BarsDelivered();
}

}  // namespace VQApi
