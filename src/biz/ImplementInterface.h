// VQApi::ImplementInterface: the runtime behind one Strategy.
//
// The request client creates one runtime per registered strategy (through
// the factory that RegisterRuntimeFactory gives it), owns it through a shared
// pointer in its strategy registry and releases it when the strategy is
// destroyed. The runtime subscribes to the topics of the three process-wide
// engines (basic data, market data, trade), dispatches every reply event to
// its handler and hands the packet to the request client's TriggerSync, which
// wakes the request waiting for it; it keeps the strategy's settings and
// forwards every callback to the strategy. It also keeps the strategy's
// subscriptions and schedules and runs it: the live loop, or the hand-off to
// the backtest.
//
// Source units, by concern: ImplementInterface.cpp (construction, dispatch,
// reply handlers, forwarders), ImplementInterface_settings.cpp (settings,
// subscriptions, schedules, the clock), ImplementInterface_run.cpp (run
// modes, the run slot, the run's end and warnings),
// ImplementInterface_backtest.cpp (the backtest: clean start, dates, and the
// runtime as the replay's stage), ImplementInterface_result.cpp (the
// indicators, the result and its hand-over), ImplementInterface_order.cpp
// (accounts, order functions and queries; the fill model they call is
// BacktestBroker) and ImplementInterface_backlog.cpp (the backtest log). The
// replay itself (the bar map, its pools, loading, the clock) is
// BacktestReplay.
//
// Threads: ProcessEvent and the reply handlers run on the worker of the
// engine that delivered the event, with that engine's topic lock held; the
// settings, the schedules and the runs belong to the strategy's thread (set
// them before run). The subscriptions are guarded (sub_mutex, then each
// detail's own mutex). RequestStop may come from any thread; the live loop
// wakes at once for it and for Release. The strategy pointer, the
// stop flag and the mode are atomic. The runtime is destroyed by whoever
// drops its last reference, which must not be an engine worker (its
// destructor unsubscribes and so waits for the engines' dispatch). Removing
// a strategy releases its runtime at once, even while a request in flight
// still holds it: the runtime unsubscribes, waits for the dispatch in
// progress and forgets the strategy, so the strategy may go right after. The
// engine disposes of what no subscriber takes.
//
// Errors: a reply handler that throws (a reply that does not decode) is
// logged; the packet still goes to TriggerSync, so the waiting request learns
// at once and reports kErrPacketParse itself. A run ends at its first error
// (a callback that throws on the run thread, EndRun, or the run itself
// throwing): it is logged, nothing is handed over as a result, and the run
// returns kErrStrategyServiceCall; the machinery stays up, released once, by
// the strategy's destructor. Only one run of a runtime is in progress at a
// time: a second is refused (RunSlot).
#pragma once

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "biz/AccountMgr.h"
#include "biz/BacktestBroker.h"
#include "biz/BacktestReplay.h"
#include "biz/OrderTexts.h"
#include "biz/ScheduleData.h"
#include "biz/StrategyPara.h"
#include "biz/SubDetail.h"
#include "bizreqrsp/DataArray.h"
#include "bizreqrsp/records/records.h"
#include "cutil/EventEngine.h"
#include "cutil/huge_pages.h"
#include "wire/BaseStreamO.h"

class Strategy;

namespace VQApi {

class ImplementInterface;
class VQUserApi;

// Hands the request client the way runtimes are made; called before the
// first strategy registers itself. Repeated calls do nothing more.
void RegisterRuntimeFactory();

// The runtime of a registered strategy, shared with the request client's
// registry; null before the machinery starts, after it is released, or for
// a strategy that is not registered. Any thread.
std::shared_ptr<ImplementInterface> RuntimeOf(Strategy* strategy);

class ImplementInterface final : public RegInterface, private BacktestReplay::Stage {
 public:
  using Handler = void (ImplementInterface::*)(envelope::Packet* packet);

  // Fills the handler map and subscribes to every topic.
  explicit ImplementInterface(VQUserApi* api);
  // Releases the runtime (see Release).
  ~ImplementInterface();
  ImplementInterface(const ImplementInterface&) = delete;
  ImplementInterface& operator=(const ImplementInterface&) = delete;

  void ProcessEvent(eventT*& event) override;
  virtual void ProcessMarket() {}

  // Forwarders to the strategy, in the slot order of its callbacks; each
  // does nothing while no strategy is set.
  virtual void on_init();
  virtual void on_tick(Tick* tick);
  virtual void on_bar(Bar* bar);
  virtual void on_order_status(Order* order);
  virtual void on_execution_report(ExecRpt* report);
  virtual void on_parameter(Parameter* parameter);
  // Cuts the time rule before its last dot first.
  virtual void on_schedule(const char* date_rule, const char* time_rule);
  virtual void on_backtest_finished(Indicator* indicator);
  virtual void on_account_status(AccountStatus* status);
  virtual void on_error(int code, const char* text);
  virtual void on_stop();
  virtual void on_base_data_connected();
  virtual void on_market_data_connected();
  virtual void on_trade_data_connected();
  virtual void on_base_data_disconnected();
  virtual void on_market_data_disconnected();
  virtual void on_trade_data_disconnected();

  void SetStrategy(Strategy* target) { strategy.store(target); }
  void SetPass(bool value) { pass.store(value); }
  bool GetPass() const { return pass.load(); }
  // Sets the stop flag (events are left to other subscribers, a live loop
  // ends), unsubscribes from every topic, waiting for the engines' dispatch
  // in progress, and forgets the strategy: once it returns, no engine calls
  // into the runtime and no forwarder reaches the strategy, even while others
  // still hold the runtime. Must not run on an engine worker.
  void Release();
  bool IsStop() const { return stop_flag.load(); }

  bool IsFrameEvent(eventT* event);
  void ProcessEventFrame(eventT*& event);
  void RegisterAll();
  void UnRegisterAll();

  // Settings (ImplementInterface_settings.cpp).
  void set_token(const char* user, const char* password);
  void set_user_token(const char* token) { user_token = token != nullptr ? token : ""; }
  void set_strategy_id(const char* id) { strategy_id = id != nullptr ? id : ""; }
  void set_cache(int cache_mode) { running_para.cache_mode = cache_mode; }
  bool is_cache() const { return running_para.cache_mode != 0; }
  bool is_old_cache() const { return running_para.cache_mode == 2; }
  void set_mode(int value) { mode.store(value); }
  int get_mode() const { return mode.load(); }
  bool IsLiveStrategy() const { return get_mode() == 1; }
  bool IsBackTestStrategy() const { return get_mode() == 2; }
  int set_backtest_config(const char* start, const char* end, double initial_cash, double ratio,
                          double commission_ratio, double option_ratio, int option_flag, int cache_mode);
  StrategyPara* GetRunningPara() { return &running_para; }
  const std::string& get_user_token() const { return user_token; }
  const std::string& get_strategy_id() const { return strategy_id; }
  const BEC::LoginReq& get_login_req() const { return login_req; }
  const std::string& get_login_key() const { return login_key; }
  // Seconds since the epoch: the backtest's bar time while a backtest runs
  // (0 before and after), the clock's time in any other mode.
  long long now();

  // Subscriptions and schedules (ImplementInterface_settings.cpp).
  //
  // The detail of a frequency, created empty when absent.
  std::shared_ptr<SubDetail> get_sub(const std::string& frequency);
  // Adds the codes of a symbol list to the frequency's list (after emptying
  // it when unsubscribe_previous is set); in live mode also subscribes their
  // real-time quotes and returns that request's result, else 0.
  int subscribe(const char* symbols, const char* frequency, bool unsubscribe_previous);
  // Removes the codes from the frequency's list; no request is sent. 0.
  int unsubscribe(const char* symbols, const char* frequency);
  // Appends a schedule rule, unless an equal one (the same date rule and
  // normalised time rule) is there already. 0.
  int schedule(const char* date_rule, const char* time_rule);
  const std::vector<ScheduleData>& GetSchedules() const { return schedules; }

  // Run modes (ImplementInterface_run.cpp), on the thread that called
  // Strategy::run.
  //
  // Run's result.
  int run();
  // Backtest mode: RunBackTesting, then the links' stop, and the backtest's
  // result; live mode: RunLive, then 0; any other mode: a warning (no run
  // mode set), 0. A run that ended at an error (see below) gives
  // kErrStrategyServiceCall; one refused gives what RefuseRun gives.
  int Run();
  // on_init, then waits until the strategy stops (RequestStop), the runtime
  // is released or the run ends at an error: in 3000 ms steps, or in
  // kPollStep steps while a run_poll is set, calling it after each. 0, -1
  // without a request client, kErrStrategyServiceCall after an error.
  int RunLive();
  // Ends a live loop in progress (Strategy::stop); a later run starts anew.
  void RequestStop();

  // ---- The run in progress (ImplementInterface_run.cpp) ------------------
  //
  // One run at a time: Strategy::run, Run, RunBackTesting and RunLive each
  // hold the runtime's run slot for their duration. One started while the
  // slot is held (from a callback of the run, or from another thread) is
  // refused at once and the run in progress goes on untouched. A holder
  // passes its hold on to the run function it calls next on the same thread
  // (PassOn), with no callback in between; the slot taken anew starts with
  // no error.
  //
  // A run ends at its first error: a callback that throws while the run
  // thread delivers it (every forwarder catches on that thread), or EndRun
  // (the Python module's, for an exception of the callable or a signal).
  // From then on the forwarders deliver nothing more on the run thread, the
  // loops stop at their next step, a backtest computes and hands over no
  // result, and the run returns kErrStrategyServiceCall. The error goes to
  // the running log; one a callback threw also to standard error.
  class RunSlot {
   public:
    explicit RunSlot(ImplementInterface& runtime);
    ~RunSlot();
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    bool held() const { return m_held; }
    // The next RunSlot made on this thread for the runtime shares this hold.
    void PassOn();

   private:
    ImplementInterface& m_runtime;
    bool m_held = false;
    bool m_taken = false;  // this slot took the hold (not passed on to it)
  };
  // A run refused because another holds the slot: a line on the running log
  // and on standard error; kErrStrategyServiceCall.
  int RefuseRun();
  // Ends the run in progress at its next step (any thread; only the first
  // reason is kept). The reason goes to the running log.
  void EndRun(const std::string& why);
  // Called on the run thread at most every kPollStep while a run loads,
  // replays or waits, to learn of a request to end it from outside (the
  // Python module checks for signals there and calls EndRun); none: never.
  std::function<void()> run_poll;
  static constexpr std::chrono::milliseconds kPollStep{100};
  // Where a run's warnings go (a symbol or the benchmark without bars, a
  // frequency a backtest never loads, no run mode set), besides the running
  // log: a line on standard error when empty; the Python module raises a
  // RuntimeWarning instead.
  std::function<void(const std::string& text)> run_warning;
  // Called on the run thread at the end of each stretch of a replay's bar
  // deliveries (a day's or a minute's bars) and when the replay ends, before
  // anything else happens there; none: never. The Python module hands back
  // there the interpreter lock that its bar deliveries keep from one bar to
  // the next.
  std::function<void()> run_bars_delivered;
  bool RunEnded() const override { return run_ended.load(); }

  // The daily-bar backtest (ImplementInterface_backtest.cpp,
  // ImplementInterface_result.cpp), on the calling thread: starts clean
  // (ResetBacktest), sets the opening cash, calls on_init, validates the
  // configured dates, loads the benchmark's and the "1d" subscriptions'
  // daily bars, replays them on a minute clock (schedules from 09:00 to
  // 14:59, bars at 15:00 in symbol order, the accounts settled at each
  // day's end), computes the indicators, calls on_backtest_finished and
  // hands the result over. 0 after a complete run; -1 without a strategy or
  // for bad dates; 81081 when the cached road gives no benchmark answer;
  // kErrStrategyServiceCall when it ended at an error (nothing handed over)
  // or was refused (another run holds the slot). A symbol or the benchmark
  // without bars, and subscriptions of another frequency, are warned of.
  int RunBackTesting();
  // Empties what a previous backtest left: the shared cash record, the
  // accounts and their history, the replay (its bar map, the benchmark's
  // bars, the clock), the backtest log, the last result, the broker's id
  // counters and the schedules' counters.
  void ResetBacktest();
  // The replay: its bar map, loading and clock (tests set bars and the bar
  // source up through it).
  BacktestReplay& Replay() { return replay; }

  // ---- Backtest accounts, order entry and the backtest log ---------------
  // (ImplementInterface_order.cpp, ImplementInterface_backlog.cpp)
  //
  // All of it runs on the strategy's thread: the order functions from its
  // callbacks, the queries from its code; only the broker's id counters are
  // atomic. Orders are filled only in a backtest, whole, at the close of
  // the symbol's daily bar keyed by the current bar time, and booked into
  // the account before the call returns (sizing, checks, fill, costs and
  // booking are the broker's, see BacktestBroker); on_order_status comes
  // before the book changes, on_execution_report after. In live mode orders
  // come back unplaced and no account exists. Result arrays are new and
  // belong to the caller, who releases them; the queries give null for an
  // unknown account. Order and log texts are GBK.

  // Sets the backtest account "DEFAULT" up (its record, the shared cash
  // record, the link to backtest_result, the book's texts) and appends it
  // to accounts.
  void AddDefaultAccount();
  // The first account whose id equals the text; null or empty means
  // "DEFAULT". Null when there is none.
  AccountMgr* GetAccountMgr(const char* account);
  DataArray<Account>* get_accounts();
  Order order_volume(const char* symbol, int volume, int side, int order_type, int position_effect,
                     double price, const char* account);
  Order order_value(const char* symbol, double value, int side, int order_type, int position_effect,
                    double price, const char* account);
  Order order_percent(const char* symbol, double percent, int side, int order_type, int position_effect,
                      double price, const char* account);
  Order order_target_volume(const char* symbol, int volume, int position_side, int order_type, double price,
                            const char* account);
  Order order_target_value(const char* symbol, double value, int position_side, int order_type, double price,
                           const char* account);
  Order order_target_percent(const char* symbol, double percent, int position_side, int order_type,
                             double price, const char* account);
  // Places an order of any style; sets the caller's status to 0 first.
  Order PlaceOrder(Order& order);
  // Checks, fills and books one order of a quantity: the filled order
  // (status 3) or the rejected one (status 8).
  Order InsertOrder(const char* symbol, int volume, int side, int order_type, int position_effect,
                    double price, const char* account);
  int order_close_all();
  int order_cancel(const char* cl_ord_id, const char* account);
  int order_cancel_all();
  DataArray<Order>* get_orders(const char* account);
  DataArray<Order>* get_unfinished_orders(const char* account);
  DataArray<ExecRpt>* get_execution_reports(const char* account);
  DataArray<Cash>* get_cash(const char* account);
  DataArray<Position>* get_position(const char* account);
  // Subscribes a symbol not yet subscribed with the frequency and loads the
  // whole period's daily bars of it into the bar map.
  void BackCheckSymbolAndFill(const char* symbol, const char* frequency);
  // Sets the backtest's current bar time and clock (epoch ms).
  void SetBacktestTime(int64_t now_ms, int64_t clock_ms) { replay.SetTime(now_ms, clock_ms); }

  // Appends a record to the backtest log and writes the line through the
  // writer of its level (0 fatal, 100-300 error, 400 warning, 500-600
  // information, 700 debug; any other level only appends).
  void LogBackMsg(const char* text, int level, int64_t time, const char* category, const char* strategy_text,
                  const char* token);
  // LogBackMsg with this runtime's strategy id and user token.
  void LogOwnBackMsg(const char* text, const char* category, int64_t time, int level);
  // The same with the text's UTF-8 form made by the caller (a record's
  // message is that form, the category's line too when the category is
  // ASCII).
  void LogOwnBackMsg(const std::string& text, std::string utf8, const char* category, int64_t time,
                     int level);
  // Queue the text on the running log (levels 0, 300, 600, 600, 700) and
  // write it, as UTF-8, to the runtime's log category. The category
  // argument is not used.
  void LogFatal(const char* text, const char* category);
  void LogError(const char* text, const char* category);
  void LogWarn(const char* text, const char* category);
  void LogInfo(const char* text, const char* category);
  void LogDebug(const char* text, const char* category);

  // The accounts' orders and reports (a block per order and report, tens of
  // thousands in a backtest of many symbols) come from history_pool, which
  // a clean start empties after the daily snapshots (which share them) and
  // the accounts; declared before both, so it outlives them. Its regions
  // stay mapped in history_pages for the next run.
  static constexpr std::size_t kHistoryChunk = std::size_t{4} << 20;
  BaseUtilT::KeptPages history_pages{BaseUtilT::HugePageResource::Get()};
  std::pmr::monotonic_buffer_resource history_pool{kHistoryChunk, &history_pages};
  std::vector<AccountMgr> accounts;
  std::shared_ptr<Cash> shared_cash = std::make_shared<Cash>(Cash{});  // all zero
  BacktestResult backtest_result;
  std::vector<PProtocol::LogInfo> log_list;
  // ---- end of backtest accounts, order entry and the backtest log --------

  // Reply handlers; the packet stays the caller's.
  void UnpackLoginRsp(envelope::Packet* packet);
  void UnpackQuoteHeartBeat(envelope::Packet* packet);
  void UnpackSubscribeHeartBeat(envelope::Packet* packet);
  void UnpackQuoteHoliday(envelope::Packet* packet);
  void UnpackSubscribeRsp(envelope::Packet* packet);
  void UnpackQuoteRealtime(envelope::Packet* packet);
  void UnpackQuoteRsp(envelope::Packet* packet);
  void UnpackQuoteGetKlineN(envelope::Packet* packet);
  void UnpackKLineGetKlineBydate(envelope::Packet* packet);
  void UnpackQuoteSortGetQuoteSort(envelope::Packet* packet);
  void UnpackQuotePCSortGetConstituents(envelope::Packet* packet);
  void UnpackQuotePCSortGetPlateStocklist(envelope::Packet* packet);
  void UnpackFinaData(envelope::Packet* packet);
  void UnpackGetPipe(envelope::Packet* packet);

 private:
  // The link check and the result code of a reply: true when both passed.
  enum class Check { kNone, kBasic, kMarket };
  bool ReplyPassed(envelope::Packet& packet, Check check);
  // LogBackMsg of a text whose UTF-8 form is given.
  void LogBackLine(const char* text, std::string utf8, int level, int64_t time, const char* category,
                   const char* strategy_text, const char* token);
  // Order entry of a checked mode and account: the broker's Enter with the
  // runtime's desk (the bars, loading, the steps' log lines) and the fill's
  // events, then the refusal's log lines and its count. A request refused
  // as given says so in the caller's order too (status 8, the detail).
  Order EnterOrder(Order& request, AccountMgr& account);
  class OrderDesk;
  // Counts a refused order by its reason; the first of each reason is kept
  // as the warning at the end of the run shows it.
  // `request` is the order as the strategy placed it.
  void CountRefusal(const BacktestBroker::Refusal& refusal, const Order& request, const std::string& when);
  // At the end of a backtest that refused orders: one warning (Warn) with
  // the count per reason and the first order of each, also on the backtest
  // log. After the hand-over, so the result carries the log as it was.
  void WarnRefusals();
  // This run's refused orders by reason: the count, and the first one as
  // the warning names it (UTF-8, and GBK for the logs).
  struct RefusalNote {
    int count = 0;
    std::string first_utf8;
    std::string first_gbk;
  };
  std::map<BacktestBroker::Why, RefusalNote> refusals;
  // The backtest's steps (ImplementInterface_backtest.cpp).
  //
  // The configured period: the start day (local midnight) and the end bound
  // (epoch ms); false, with the fault logged and written to standard error,
  // when a date does not parse, the start is not before today or the end is
  // after it.
  bool BacktestPeriod(int64_t& start_day, int64_t& end_bound);
  // The runtime as the replay's stage: on_bar and every account's OnBar;
  // on_schedule; every account settles the day; run_bars_delivered, if set.
  void DeliverBar(Bar* bar) override;
  void FireSchedule(const ScheduleData& rule) override;
  void SettleDay(const std::string& day_text) override;
  void BarsDelivered() override;
  // The indicators, on_backtest_finished, the result and its hand-over.
  void FinishBacktest(int64_t started_ms);

  // The run in progress (ImplementInterface_run.cpp).
  //
  // Whether the calling thread runs this runtime's run.
  bool OnRunThread() const { return run_active.load() && run_thread.load() == std::this_thread::get_id(); }
  // Calls the strategy's callback; on the run thread, only while the run has
  // not ended, and a callback that throws ends it (FailRun).
  template <class Call>
  void Forward(Call&& call);
  // EndRun for an exception a callback threw: also a line on standard error.
  void FailRun(const std::string& what);
  // Calls `body`; what it throws ends the run (FailRun), except the forced
  // unwind of a thread being ended, which passes on.
  template <class Body>
  void GuardRun(Body&& body) {
    try {
      body();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (const std::exception& e) {
      FailRun(e.what());
    } catch (...) {
      FailRun("an exception that is not a std::exception");
    }
  }
  // Ends the run when SIGTERM or SIGINT was caught (RunSignals), and calls
  // run_poll when kPollStep has passed since the last call; whether the
  // run goes on.
  bool PollRun() override;
  // A run's warning: the running log (level 400) and Tell.
  void Warn(const std::string& text) override;
  // run_warning with the UTF-8 form, or without one a line "warning: ..."
  // of the GBK form on standard error (which writes it as UTF-8).
  void Tell(const std::string& utf8, const std::string& gbk);
  // After loading: one warning per frequency other than "1d" that has
  // subscriptions, which a backtest never loads.
  void WarnUnloadedFrequencies();
  std::map<std::string, Handler> handler_map;
  BEC::LoginReq login_req;
  std::string user_token;
  std::atomic<int> mode{0};
  std::string strategy_id;
  StrategyPara running_para;
  std::vector<ScheduleData> schedules;
  // The time texts of order entry's log lines: the bar time an order is
  // placed at, the clock it is filled at (strategy's thread).
  DateTimeText placed_time_text;
  DateTimeText filled_time_text;
  // The fill model of order entry, with the order and execution counters;
  // reads running_para and strategy_id, declared before it.
  BacktestBroker broker{running_para, strategy_id};
  // The replay of a backtest (its bars and clock); reads running_para.
  BacktestReplay replay;

  // sub_mutex guards the map (lookup and insertion); each detail guards its
  // own symbols.
  std::mutex sub_mutex;
  std::map<std::string, std::shared_ptr<SubDetail> > subscriptions;

  // The live loop's wake-up: live_mutex pairs with live_cond; live_stop is
  // set by RequestStop and cleared when a live run starts.
  std::mutex live_mutex;
  std::condition_variable live_cond;
  std::atomic<bool> live_stop{false};

  std::string login_key;
  std::string login_text;
  std::atomic<bool> pass{false};
  std::atomic<bool> stop_flag{false};

  // The run slot: whether a run holds it and its thread, the thread a holder
  // passed it on to, and whether the run ended at an error. run_error_mutex
  // guards run_error, the first error's text.
  std::atomic<bool> run_active{false};
  std::atomic<std::thread::id> run_thread{};
  std::atomic<std::thread::id> run_handover{};
  std::atomic<bool> run_ended{false};
  std::mutex run_error_mutex;
  std::string run_error;
  std::chrono::steady_clock::time_point next_poll{};  // run thread only
  VQUserApi* user_api;
  std::atomic<Strategy*> strategy{nullptr};
};

}  // namespace VQApi
