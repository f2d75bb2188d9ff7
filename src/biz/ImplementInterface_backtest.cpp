// The daily-bar backtest of the strategy runtime: the clean start, the
// validation of the configured dates, the loading of the benchmark's and the
// subscribed symbols' daily bars into the bar map, and the replay on a
// simulated minute clock in local time. The indicators, the result and its
// hand-over follow in ImplementInterface_result.cpp.
//
// The clock walks each trading day (a day on which some loaded bar begins at
// local midnight) from 09:00 to 15:00 in one-minute steps: due schedules and
// bars keyed at a minute are delivered at their minute, daily bars at 15:00
// in ascending symbol order, each bar followed by every account's OnBar;
// then every account settles the day. Days without bars take one step. The
// benchmark "SH.000300" is loaded first and never delivered. When no
// schedule exists, the minute steps without bars are skipped: nothing would
// happen at them.
//
// The run stops at the step after its first error (ImplementInterface_run.cpp)
// and then computes and hands over nothing. A symbol or the benchmark that
// loads no bars, and subscriptions of a frequency other than "1d", are
// warned of; the run goes on without them.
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
#include "biz/ImplementInterface.h"
#include "biz/LocalDay.h"
#include "biz/SettingsCheck.h"
#include "biz/Strategy.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "loghelper/access_log.h"

namespace VQApi {

using BaseUtilT::DateTimeCutDay;
using BaseUtilT::getmillisectime;
using BaseUtilT::StrToDatetime;

namespace {

// "内部错误，数据接口不存在\n" in GBK.
constexpr char kNoStrategy[] =
    "\xC4\xDA\xB2\xBF\xB4\xED\xCE\xF3\xA3\xAC\xCA\xFD\xBE\xDD\xBD\xD3\xBF\xDA\xB2\xBB\xB4\xE6\xD4\xDA\n";

constexpr char kBenchSymbol[] = "SH.000300";
constexpr char kDaily[] = "1d";
constexpr int kBarAttempts = 3;
// Threads that fetch the subscriptions' bars at once (see RunBackTesting).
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

// Rejects a date; the text goes to the running log and standard error.
// False.
bool BadDate(const char* log_text, const char* stderr_text) {
  if (log_text != nullptr) AccessLog(kLogInfo, log_text);
  if (stderr_text != nullptr) BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s", stderr_text);
  return false;
}

}  // namespace

// Fetches the next trading day's entries of the bar map into the cache while
// the bars of one day are delivered. The map's entries were keyed a symbol
// at a time, so the entries of one day lie far apart and walking them misses
// the cache at each one; but the entry (and the bar) at one place in a day
// usually lies one fixed stride past the one at that place the day before.
// Fetch guesses the next day's from the last two: a wrong guess costs a
// useless fetch, nothing more (a prefetch never faults and reads nothing).
class ImplementInterface::DayAhead {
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

void ImplementInterface::ResetBacktest() {
  *shared_cash = Cash{};
  // The snapshots share the accounts' records, which live in history_pool:
  // they go first.
  backtest_result.Clear();
  accounts.clear();
  history_pool.release();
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
  log_list.clear();
  refusals.clear();
  broker.Reset();
  placed_time_text.Forget();
  filled_time_text.Forget();
  for (ScheduleData& rule : schedules) {
    rule.counter = 0;
    rule.first = 1;
    rule.last_time = tm{};
  }
  backtest_now.store(0);
  backtest_clock.store(0);
}

void ImplementInterface::ReadyBarMap() {
  if (bar_map_emptying.joinable()) bar_map_emptying.join();
  if (bar_pool_retired && map_market_time_bar_data.empty()) {
    bar_pool.release();
    bar_pool_retired = false;
  }
}

MyDataArray<Bar>* ImplementInterface::RequestDailyBars(const std::string& code, bool* gave_up) {
  if (gave_up != nullptr) *gave_up = false;
  const std::string start = FieldText(running_para.start_time);
  const std::string end = FieldText(running_para.end_time);
  Strategy* target = strategy.load();
  auto ask = [&](int mode) -> MyDataArray<Bar>* {
    if (bar_source) return bar_source(code);
    if (user_api == nullptr) return nullptr;
    if (mode == 2) return user_api->ReqQuoteGetKlineSectionPP(target, code, start, end, kDaily, 1);
    if (mode == 1) return user_api->ReqKLineGetKlineByDate(target, code, start, end, kDaily, 1, &bar_arrays);
    return user_api->ReqQuoteGetKlineSection(target, code, start, end, kDaily, 1);
  };
  const int mode = running_para.cache_mode;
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

namespace {

// A bar's key in the bar map: its begin in epoch ms.
int64_t BarKey(const Bar& bar) { return static_cast<int64_t>(bar.bob * 1000.0); }

}  // namespace

// A retired bar map is emptied while the loading writes new bars over the
// old ones' room (ResetBacktest): dropping a block must not read its bars.
static_assert(std::is_trivially_destructible<Bar>::value, "a block's bars are never destroyed one by one");

ImplementInterface::BarBlock ImplementInterface::TakeBarBlock(MyDataArray<Bar>& bars) {
  // One block holds the copies of the whole array; each entry shares its
  // ownership and points at its own bar, so the block lives while any of
  // its bars is still keyed or held.
  return std::make_shared<std::pmr::vector<Bar>>(bars.TakeItems());
}

ImplementInterface::BarsBySymbol& ImplementInterface::BarsAt(int64_t key, BarMap::iterator& previous) {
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

void ImplementInterface::KeyBlock(const BarBlock& block) {
  ReadyBarMap();
  auto previous = map_market_time_bar_data.end();
  for (Bar& bar : *block) {
    BarsBySymbol& day = BarsAt(BarKey(bar), previous);
    // Symbols are mostly keyed in ascending order: the end is the hint.
    day.insert_or_assign(day.end(), FieldText(bar.symbol), std::shared_ptr<Bar>(block, &bar));
  }
}

void ImplementInterface::KeyBars(MyDataArray<Bar>& bars) {
  if (bars.count() > 0) KeyBlock(TakeBarBlock(bars));
}

void ImplementInterface::KeyBlocksByDay(const std::vector<BarBlock>& blocks) {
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

int ImplementInterface::RunBackTesting() {
  RunSlot slot(*this);
  if (!slot.held()) return RefuseRun();
  const int64_t started_ms = getmillisectime();
  ResetBacktest();
  AddDefaultAccount();
  shared_cash->cum_inout = running_para.initial_cash;
  shared_cash->balance = running_para.initial_cash;
  shared_cash->available = running_para.initial_cash;
  shared_cash->nav = running_para.initial_cash;
  if (strategy.load() == nullptr) {
    AccessLog(kLogInfo, kNoStrategy);
    return -1;
  }
  on_init();
  backtest_running.store(true);
  if (RunEnded()) return kErrStrategyServiceCall;

  int64_t start_day = 0;
  int64_t end_bound = 0;
  if (!BacktestPeriod(start_day, end_bound)) return -1;
  const int loaded = LoadBacktestBars();
  if (loaded != 0) return loaded;
  WarnUnloadedFrequencies();
  if (!PollRun()) return kErrStrategyServiceCall;

  ReplayBacktest(start_day, end_bound);
  if (RunEnded()) return kErrStrategyServiceCall;
  FinishBacktest(started_ms);
  if (RunEnded()) return kErrStrategyServiceCall;
  WarnRefusals();
  return RunEnded() ? kErrStrategyServiceCall : 0;
}

bool ImplementInterface::BacktestPeriod(int64_t& start_day, int64_t& end_bound) {
  // The start day must lie before today, the end day not after.
  const BacktestPeriodRead period = ReadBacktestPeriod(running_para.start_time, running_para.end_time);
  if (!period.start_read) return BadDate("begin time format error\n", "begin time format error\n");
  AccessLog(kLogInfo, FieldText(running_para.start_time) + "----" + FieldText(running_para.end_time));
  if (!period.end_read) return BadDate(nullptr, "end time format error\n");
  if (period.StartNotBeforeToday())
    return BadDate("begin time bigger than today! error\n", "begin time should not bigger than  today \n");
  if (period.EndAfterToday())
    return BadDate("end time bigger than today! error\n", "end time should not bigger than  today \n");
  start_day = period.start_day;
  end_bound = period.end_ms - period.end_ms % kMinuteMs + kDayMs;
  return true;
}

int ImplementInterface::LoadBacktestBars() {
  // The benchmark first, then the daily subscriptions in order. The
  // requests overlap: while one reply is decoded the next request goes out,
  // and this thread keys each symbol's bars in that order as they arrive. A
  // test's bar source is asked from one thread, in order.
  std::vector<std::string> codes = get_sub(kDaily)->Symbols();
  codes.insert(codes.begin(), kBenchSymbol);
  bool gave_up = false;  // written before the benchmark's array is handed over
  DailyBarLoader loader(std::move(codes), bar_source ? 1 : kLoaderThreads,
                        [this, &gave_up](std::size_t index, const std::string& code) {
                          return RequestDailyBars(code, index == 0 ? &gave_up : nullptr);
                        });
  MyDataArray<Bar>* bench = loader.Take(0);
  if (bench == nullptr && running_para.cache_mode == 1 && !gave_up) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "get bench error!!\n");
    return kErrInternalMemory;
  }
  // Every array is keyed once all are in, in this order (KeyBlocksByDay).
  std::vector<BarBlock> blocks;
  blocks.reserve(loader.size());
  KeepBenchBars(bench, blocks);
  for (std::size_t i = 1; i < loader.size(); ++i) {
    if (!PollRun()) return kErrStrategyServiceCall;
    const std::string& code = loader.code(i);
    MyDataArray<Bar>* bars = loader.Take(i);
    if (bars == nullptr || bars->count() <= 0) WarnNoBars(code);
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

void ImplementInterface::KeepBenchBars(MyDataArray<Bar>* bench, std::vector<BarBlock>& blocks) {
  if (bench == nullptr || bench->count() <= 0) WarnNoBars("the benchmark " + std::string(kBenchSymbol));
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

void ImplementInterface::WarnNoBars(const std::string& what) {
  Warn(what + " has no daily bars between " + FieldText(running_para.start_time) + " and " +
       FieldText(running_para.end_time) + ": it takes no part in the backtest");
}

void ImplementInterface::ReplayBacktest(int64_t start_ms, int64_t end_bound) {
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
    ImplementInterface& runtime;
    ~StretchEnd() { runtime.BarsDelivered(); }
  } stretch_end{*this};
  std::string current_day;
  DayTexts texts;
  bool first_step = true;
  DayAhead ahead;
  ReplayLogLines log_lines;
  while (t <= end_bound && !RunEnded()) {
    const int64_t day = LocalDayStart(t);
    backtest_clock.store(t);
    backtest_now.store(day);
    if (first_step) shared_cash->created_at = t;
    first_step = false;
    shared_cash->updated_at = t;

    const std::string& day_text = texts.Of(t, day);
    if (day_text != current_day) {
      current_day = day_text;
      const bool trading = map_market_time_bar_data.count(day) != 0;
      t = day + kMarketOpenMs + (trading ? 0 : kDayMs);
      continue;
    }
    const int64_t day_end = day + kDayEndMs;
    if (t == day_end) {
      EndReplayDay(day, day_text, ahead);
      log_lines.DayEnded();
      t += kAfterDayEndMs;
      continue;
    }
    ReplayMinute(t);
    t += kMinuteMs;
    // Nothing happens at a minute without bars when no schedule exists: go
    // to the next minute that has some, or to the day's end.
    if (schedules.empty() && t < day_end) t = NextMinuteWithBars(map_market_time_bar_data, t, day, day_end);
  }
  shared_cash->updated_at = end_bound;
}

void ImplementInterface::DeliverBar(Bar* bar) {
  on_bar(bar);
  for (AccountMgr& account : accounts) account.OnBar(bar);
}

void ImplementInterface::EndReplayDay(int64_t day, const std::string& day_text, DayAhead& ahead) {
  const auto found = map_market_time_bar_data.find(day);
  if (found != map_market_time_bar_data.end()) {
    ahead.StartDay();
    for (auto& entry : found->second) {
      ahead.Fetch(&entry, entry.second.get());
      DeliverKeyed(entry, [this](Bar* bar) { DeliverBar(bar); });
    }
    BarsDelivered();
  }
  for (AccountMgr& account : accounts) account.GenerateCash(day_text.c_str());
  PollRun();
}

void ImplementInterface::ReplayMinute(int64_t t) {
  const auto at_minute = map_market_time_bar_data.find(t);
  const bool has_bars = at_minute != map_market_time_bar_data.end();
  for (ScheduleData& rule : schedules) {
    rule.TheLoopTime(t);
    if (!rule.CanDoForSchedule()) continue;
    if (has_bars) backtest_now.store(t);
    on_schedule(rule.date_rule.c_str(), rule.time_rule.c_str());
    rule.Rewind();
  }
  if (!has_bars) return;
  for (auto& entry : at_minute->second) {
    DeliverKeyed(entry, [this, t](Bar* bar) {
      backtest_now.store(t);
      DeliverBar(bar);
    });
  }
  BarsDelivered();
}

void ImplementInterface::BarsDelivered() {
  if (run_bars_delivered) run_bars_delivered();
}

}  // namespace VQApi
