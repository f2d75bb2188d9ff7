// VQApi::BacktestReplay: the replay of one runtime's daily-bar backtest. It
// holds the bar map (bar begin in ms -> symbol -> bar) with the pools its
// nodes and bars live in, the benchmark's bars, the loading of the bars
// through the request client, and the backtest clock; it walks the clock
// over the configured period and delivers the bars and the due schedules to
// the runtime's stage.
//
// - Loading (Load, LoadSymbol): the benchmark "SH.000300" first, then the
//   daily subscriptions, each over the configured period by cache mode (2
//   the section road through the local server, 1 the by-date road, any
//   other the section road); a time-out of the by-date road is asked again,
//   three attempts per request. A set bar source replaces the request
//   client. Every loaded bar is keyed by its bob in ms, then its own symbol;
//   a later bar replaces an earlier one.
// - The clock (Replay): each trading day (a day on which some loaded bar
//   begins at local midnight) from 09:00 to 15:00 in one-minute steps: due
//   schedules and bars keyed at a minute are delivered at their minute,
//   daily bars at 15:00 in ascending symbol order, then the day is settled.
//   Days without bars take one step. The benchmark's bars are never
//   delivered. When no schedule exists, the minute steps without bars are
//   skipped: nothing would happen at them.
// - Now and Clock: the current bar time and clock step (epoch ms) that
//   order entry fills at; Running once a backtest has started.
//
// Threads: the strategy's thread, but for Now, Clock and Running, which any
// thread may read. A clean start (Reset) hands the previous run's map to a
// thread of its own that empties it while the next run loads (see Reset);
// the destructor waits for it.
//
// Ownership: the settings and the request client are borrowed from the
// runtime and must outlive the replay; result arrays the replay asks for are
// released by it; the stage and the strategy are borrowed for the call.
//
// Errors: Load gives 0, kErrInternalMemory when the by-date road gives no
// benchmark answer, kErrStrategyServiceCall when the stage's run ended
// meanwhile; a symbol or the benchmark without bars is warned of through the
// stage and the run goes on without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include "biz/ScheduleData.h"
#include "biz/StrategyPara.h"
#include "bizreqrsp/DataArray.h"
#include "bizreqrsp/records/records.h"
#include "cutil/huge_pages.h"

class Strategy;

namespace VQApi {

class VQUserApi;

class BacktestReplay {
 public:
  using BarsBySymbol = std::pmr::map<std::string, std::shared_ptr<Bar> >;
  using BarMap = std::pmr::map<int64_t, BarsBySymbol>;
  // An array's bars, moved out of it (TakeBarBlock) into a block that the
  // bar map's entries share.
  using BarBlock = std::shared_ptr<std::pmr::vector<Bar> >;
  // Where the bars come from instead of the request client (tests inject
  // bars through it); the caller releases the array.
  using BarSource = std::function<MyDataArray<Bar>*(const std::string& symbol)>;

  // What the replay asks of the runtime it runs for.
  class Stage {
   public:
    // on_bar, then every account's OnBar.
    virtual void DeliverBar(Bar* bar) = 0;
    // on_schedule with the rule's date and time rules.
    virtual void FireSchedule(const ScheduleData& rule) = 0;
    // 15:00 of a trading day, its bars delivered: every account settles.
    virtual void SettleDay(const std::string& day_text) = 0;
    // The end of a stretch of bar deliveries (a day's or a minute's bars)
    // and of the replay.
    virtual void BarsDelivered() = 0;
    // Whether the run goes on (it may end from outside meanwhile).
    virtual bool PollRun() = 0;
    // Whether the run has ended at an error.
    virtual bool RunEnded() const = 0;
    // A warning of the run (a symbol without bars).
    virtual void Warn(const std::string& text) = 0;

   protected:
    ~Stage() = default;
  };

  BacktestReplay(const StrategyPara& settings, VQUserApi* api);
  // Waits for the emptying of a previous run's map.
  ~BacktestReplay();
  BacktestReplay(const BacktestReplay&) = delete;
  BacktestReplay& operator=(const BacktestReplay&) = delete;

  // Empties what a previous backtest left: the bar map (on a thread of its
  // own), the loaded bars, the benchmark's bars; the clock back to 0.
  void Reset();

  // Loads the benchmark's bars and those of `codes` (the daily
  // subscriptions, in order) into the bar map; see Errors.
  int Load(Stage& stage, Strategy* target, const std::vector<std::string>& codes);
  // Loads the whole period's daily bars of one symbol into the bar map
  // (order entry, for a symbol it subscribes on the way).
  void LoadSymbol(const std::string& code, Strategy* target);
  // The daily bars of one symbol over the configured period (see Loading).
  // Null when there is no answer (gave_up, when given, tells whether the
  // time-outs used up the attempts); the caller releases the array.
  MyDataArray<Bar>* RequestDailyBars(const std::string& code, Strategy* target, bool* gave_up = nullptr);
  // Keys every bar of the array into the bar map. The bars move out of the
  // array, which is left empty.
  void KeyBars(MyDataArray<Bar>& bars);
  static BarBlock TakeBarBlock(MyDataArray<Bar>& bars);
  // Keys the blocks' bars as KeyBars of one block after the other would,
  // making the map's nodes a day at a time (loading keys every array this
  // way once all are in).
  void KeyBlocksByDay(const std::vector<BarBlock>& blocks);
  // Puts a bar into the map under `key` and its own symbol, as it stands
  // (tests set a day's bars up this way).
  void PutBar(int64_t key, std::shared_ptr<Bar> bar);
  void SetBarSource(BarSource source) { bar_source = std::move(source); }
  // Where the request client writes the arrays it loads for the replay.
  BaseUtilT::SharedArena& Arena() { return bar_arrays; }

  // The replay from the start (local midnight) to the end bound (epoch ms):
  // the schedules are consulted every minute step, the cash record's
  // created_at and updated_at follow the clock.
  void Replay(Stage& stage, std::vector<ScheduleData>& schedules, Cash& cash, int64_t start_ms,
              int64_t end_bound);

  const BarMap& Bars() const { return map_market_time_bar_data; }
  // The bars keyed by the current bar time; null when that day has none.
  const BarsBySymbol* CurrentDayBars() const;
  // The benchmark's bars of the last backtest, as loaded.
  const std::vector<Bar>& BenchBars() const { return bench_bars; }

  // The clock: the current bar time and clock step (epoch ms).
  int64_t Now() const { return backtest_now.load(); }
  int64_t Clock() const { return backtest_clock.load(); }
  void SetTime(int64_t now_ms, int64_t clock_ms) {
    backtest_now.store(now_ms);
    backtest_clock.store(clock_ms);
  }
  // Whether a backtest has started; never cleared.
  bool Running() const { return backtest_running.load(); }
  void SetRunning() { backtest_running.store(true); }

 private:
  class DayAhead;
  // Keeps the benchmark's bars (bench_bars, and its block for the bar map
  // in `blocks`) and releases the array; warns when there are none.
  void KeepBenchBars(Stage& stage, MyDataArray<Bar>* bench, std::vector<BarBlock>& blocks);
  // The warning of a symbol (or the benchmark) that loaded no bars.
  void WarnNoBars(Stage& stage, const std::string& what) const;
  // The entries of a key, made after `previous` (the last key's entries,
  // or the map's end) when that is their place.
  BarsBySymbol& BarsAt(int64_t key, BarMap::iterator& previous);
  // Keys every bar of the block, in its order (KeyBars).
  void KeyBlock(const BarBlock& block);
  // Waits for the emptying; gives bar_pool's room back when it holds no
  // entry of the current map.
  void ReadyBarMap();
  // 15:00 of a day: its daily bars in symbol order, then the day settles.
  void EndReplayDay(Stage& stage, int64_t day, const std::string& day_text, DayAhead& ahead);
  // One minute of the clock: the due schedules, then the bars keyed at it.
  void ReplayMinute(Stage& stage, std::vector<ScheduleData>& schedules, int64_t t);

  const StrategyPara& settings;
  VQUserApi* const user_api;
  BarSource bar_source;
  std::vector<Bar> bench_bars;

  // The bars orders are filled against: bar begin (ms) -> symbol -> bar.
  // Its nodes (one per loaded bar, hundreds of thousands in a backtest of
  // many symbols) come from bar_pool, which a clean start empties after the
  // map; declared first, so it outlives the map. Its regions stay mapped in
  // bar_pages for the next run.
  static constexpr std::size_t kBarPoolChunk = std::size_t{4} << 20;
  BaseUtilT::KeptPages bar_pages{BaseUtilT::HugePageResource::Get()};
  std::pmr::monotonic_buffer_resource bar_pool{kBarPoolChunk, &bar_pages};
  // The loaded bars themselves (each symbol's array, which the map's
  // entries point into), written there by the loading threads; emptied
  // with bar_pool, its regions kept likewise in array_pages.
  BaseUtilT::KeptPages array_pages{BaseUtilT::HugePageResource::Get()};
  BaseUtilT::SharedArena bar_arrays{kBarPoolChunk, &array_pages};
  BarMap map_market_time_bar_data{&bar_pool};
  // A clean start hands the previous run's map to retired_bars, which a
  // thread of its own (bar_map_emptying) empties while the run loads its
  // bars: its hundreds of thousands of entries each give a share of a block
  // back, which took the strategy's thread several milliseconds. bar_pool
  // gives its room back only once that thread has ended and the map holds
  // nothing (ReadyBarMap, before the first entry is keyed), so no node is
  // freed under the emptying. The emptying touches only retired_bars'
  // nodes and the blocks' shares, never the bars in bar_arrays, whose room
  // the loading may already be filling again.
  BarMap retired_bars{&bar_pool};
  std::thread bar_map_emptying;
  bool bar_pool_retired = false;  // bar_pool holds retired nodes only

  // The clock, written on the strategy's thread, read from any.
  std::atomic<long long> backtest_now{0};
  std::atomic<long long> backtest_clock{0};
  std::atomic<bool> backtest_running{false};
};

}  // namespace VQApi
