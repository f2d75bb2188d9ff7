// The backtest run loop on injected daily bars (the runtime's bar source in
// place of the request client): date validation, the end day included, bars
// at 15:00 in symbol order and never the benchmark's, minute bars and
// schedules, an empty bar map, orders placed from on_bar (also for a symbol
// not yet subscribed, loaded with the time-out retry), the result handed to
// a collector on a real pipe, and a second run that starts clean.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "day_bar.h"
#include "local_time.h"
#include "peers/result_collector.h"
#include "pipeprotocol/PProtocolQry.h"
#include "test_env.h"

using vqtest::LocalMs;

namespace {

using VQApi::GQueueMgrWrap;
using Calls = std::vector<std::string>;

const char kBench[] = "SH.000300";
const char kA[] = "SH.600000";
const char kB[] = "SZ.000001";

// Records its callbacks ("bar <symbol> <time of now()>", "schedule ...") and
// places the orders scripted for a symbol's bar on a day.
class LoopStrategy : public Strategy {
 public:
  LoopStrategy() : Strategy("user", "token", "strategy-1", 2) {}

  void on_init() override {
    calls.push_back("init");
    MaybeThrow("init");
  }
  void on_bar(Bar* bar) override {
    const std::string when = BaseUtilT::ToDateTime(now() * 1000).substr(0, 16);
    calls.push_back(std::string("bar ") + bar->symbol + " " + when);
    MaybeThrow(calls.back());
    if (during_bar) during_bar(calls.back());
    const auto script = orders.find(std::string(bar->symbol) + " " + when.substr(0, 10));
    if (script == orders.end()) return;
    for (const auto& order : script->second) {
      const Order placed = order_volume(order.first.c_str(), order.second > 0 ? order.second : -order.second,
                                        order.second > 0 ? 1 : 2, 2, order.second > 0 ? 1 : 2, 0.0, nullptr);
      calls.push_back("order " + order.first + " " + std::to_string(placed.status));
    }
  }
  void on_schedule(const char* date_rule, const char* time_rule) override {
    const std::string when = BaseUtilT::ToDateTime(now() * 1000).substr(0, 16);
    calls.push_back(std::string("schedule ") + date_rule + " " + time_rule + " " + when);
    MaybeThrow(calls.back());
  }
  void on_backtest_finished(Indicator* indicator) override {
    calls.push_back("finished");
    final_indicator = *indicator;
    MaybeThrow("finished");
  }
  void on_order_status(Order* order) override { MaybeThrow(std::string("order status ") + order->symbol); }
  void on_execution_report(ExecRpt* report) override {
    reports.push_back(report->symbol);
    MaybeThrow(std::string("report ") + report->symbol);
  }

  // Throws when the callback's call text is throw_at.
  void MaybeThrow(const std::string& call) {
    if (call == throw_at) throw std::runtime_error("boom in " + call);
  }
  std::string throw_at;
  std::vector<std::string> reports;
  // Called from on_bar with its call text, before its orders.
  std::function<void(const std::string&)> during_bar;

  // "<symbol> <day>" -> (symbol, signed volume) to order on that bar.
  std::map<std::string, std::vector<std::pair<std::string, int>>> orders;
  Calls calls;
  Indicator final_indicator{};
};

class BacktestLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(collector.error(), 0);
    VQApi::pp_internal::Endpoints endpoints = VQApi::pp_internal::GetEndpoints();
    endpoints.master = master_url;
    VQApi::pp_internal::SetEndpoints(endpoints);
    strategy.reset(new LoopStrategy());
    runtime = GQueueMgrWrap::GetUserApi()->GetImplement(strategy.get());
    ASSERT_NE(runtime, nullptr);
    runtime->set_strategy_id("strategy-1");
    runtime->set_user_token("token");
    runtime->Replay().SetBarSource([this](const std::string& symbol) -> MyDataArray<Bar>* {
      asked.push_back(symbol);
      int& timeouts = time_outs[symbol];
      if (timeouts > 0) {
        --timeouts;
        MyDataArray<Bar>* late = VQApi::NewResult<MyDataArray<Bar>>("test");
        late->set_status(VQApi::kErrTimeout);
        return late;
      }
      const auto found = bars.find(symbol);
      if (found == bars.end()) return nullptr;
      MyDataArray<Bar>* out = VQApi::NewResult<MyDataArray<Bar>>("test");
      for (const Bar& bar : found->second) out->push(bar);
      return out;
    });
  }
  void TearDown() override {
    GQueueMgrWrap::GetUserApi()->RemoveStrategy(strategy.get());
    runtime.reset();
    strategy.reset();
  }

  // Straight into the runtime, which the public setter's checks would not
  // let through for the dates the run itself must refuse.
  void Config(const char* start, const char* end, int cache_mode = 1) {
    runtime->set_backtest_config(start, end, 100000.0, 1.0, 0.0, 0.0, 1, cache_mode);
  }
  // Daily bars of a symbol on Monday to Wednesday, 2020-01-06 to 01-08.
  void ThreeDays(const char* symbol, float a, float b, float c) {
    bars[symbol] = {vqtest::DayBar(symbol, "2020-01-06", a), vqtest::DayBar(symbol, "2020-01-07", b),
                    vqtest::DayBar(symbol, "2020-01-08", c)};
  }
  std::vector<std::string> SnapshotDays() const {
    std::vector<std::string> days;
    for (const VQApi::PositionCash& day : runtime->backtest_result.days) days.push_back(day.trading_day);
    return days;
  }

  // "Today" is Friday 2020-01-10.
  BaseUtilT::ScopedClockOverride clock{LocalMs("2020-01-10 10:00:00")};
  const std::string master_url = vqtest::UniqueIpcAddress("master");
  vqtest::ResultCollector collector{master_url};
  std::unique_ptr<LoopStrategy> strategy;
  std::shared_ptr<VQApi::ImplementInterface> runtime;
  std::map<std::string, std::vector<Bar>> bars;
  std::map<std::string, int> time_outs;
  Calls asked;
};

TEST_F(BacktestLoop, DatesAreValidatedAfterOnInit) {
  ThreeDays(kBench, 1, 1, 1);
  struct Case {
    const char* start;
    const char* end;
    int result;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"2020-01", "2020-01-08", -1, "begin time format error\n"},
      {"2020-01-06", "2020-01", -1, "end time format error\n"},
      {"2020-01-10", "2020-01-10", -1, "begin time should not bigger than  today \n"},
      {"2020-01-06", "2020-01-11", -1, "end time should not bigger than  today \n"},
      {"2020-01-06", "2020-01-10 09:00:00", 0, ""},  // the end day may be today
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " - " + c.end);
    strategy->calls.clear();
    asked.clear();
    Config(c.start, c.end);
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime->Run(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(strategy->calls.front(), "init");
    // A rejected run loads nothing and finishes nothing.
    EXPECT_EQ(asked.empty(), c.result != 0);
    EXPECT_EQ(strategy->calls.back() == "finished", c.result == 0);
  }
  EXPECT_EQ(collector.Results().size(), 1u);
}

TEST_F(BacktestLoop, MissingStrategyAndMissingBenchmarkAnswerFail) {
  VQApi::ImplementInterface alone(nullptr);
  alone.set_mode(2);
  alone.set_backtest_config("2020-01-06", "2020-01-08", 1000.0, 1, 0, 0, 1, 1);
  EXPECT_EQ(alone.Run(), -1);
  EXPECT_EQ(alone.shared_cash->cum_inout, 1000.0);

  // The cached road with no answer at all for the benchmark.
  Config("2020-01-06", "2020-01-08", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(runtime->Run(), VQApi::kErrInternalMemory);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "get bench error!!\n");
  EXPECT_EQ(strategy->calls, (Calls{"init"}));
  // Other roads go on without a benchmark.
  Config("2020-01-06", "2020-01-08", 0);
  EXPECT_EQ(runtime->Run(), 0);
}

TEST_F(BacktestLoop, BarsAtThreeInSymbolOrderSchedulesAtTheirMinuteEndDayIncluded) {
  ThreeDays(kBench, 4000, 4010, 4020);
  bars[kA] = {vqtest::DayBar(kA, "2020-01-06", 10), vqtest::DayBar(kA, "2020-01-08", 11),
              vqtest::DayBar(kA, "2020-01-07 10:00:00", 10.5f),
              vqtest::DayBar(kA, "2020-01-07 15:30:00", 10.6f)};
  bars[kB] = {vqtest::DayBar(kB, "2020-01-06", 20), vqtest::DayBar(kB, "2020-01-08", 21)};
  bars["SH.600519"] = {vqtest::DayBar("SH.600519", "2020-01-07", 30)};  // minutes only: not loaded
  // Subscription order B, A, and the benchmark itself: delivery is in symbol
  // order and never the benchmark's.
  strategy->subscribe("SZ.000001,SH.600000,SH.000300", "1d", false);
  strategy->subscribe("SH.600519", "1m", false);
  strategy->schedule("1d", "09:30:00");
  strategy->schedule("1d", "15:00:00");  // never: after the last minute step
  strategy->schedule("1d", "09:30:30");  // never: not a whole minute
  Config("2020-01-06", "2020-01-08");
  ASSERT_EQ(runtime->Run(), 0);
  EXPECT_EQ(asked, (Calls{kBench, kB, kA, kBench}));
  EXPECT_EQ(strategy->calls, (Calls{"init", "schedule 1d 09:30:00 2020-01-06 00:00",
                                    "bar SH.600000 2020-01-06 00:00", "bar SZ.000001 2020-01-06 00:00",
                                    // Tuesday: only the benchmark's daily bar and a minute bar.
                                    "schedule 1d 09:30:00 2020-01-07 00:00", "bar SH.600000 2020-01-07 10:00",
                                    "schedule 1d 09:30:00 2020-01-08 00:00", "bar SH.600000 2020-01-08 00:00",
                                    "bar SZ.000001 2020-01-08 00:00", "finished"}));
  EXPECT_EQ(SnapshotDays(), (Calls{"2020-01-06", "2020-01-07", "2020-01-08"}));
  const Cash& cash = *runtime->shared_cash;
  EXPECT_EQ(cash.cum_inout, 100000.0);
  EXPECT_EQ(cash.created_at, LocalMs("2020-01-06 00:00:00"));
  EXPECT_EQ(cash.updated_at, LocalMs("2020-01-09 00:00:00"));
}

// Each stretch of bar deliveries (a day's bars at 15:00, a minute's bars)
// is closed by run_bars_delivered before the clock moves on and before the
// day is settled, and the replay closes one more as it ends, also when a
// callback ends the run in the middle of a day.
TEST_F(BacktestLoop, EveryStretchOfBarsIsClosedBeforeTheClockMovesOn) {
  ThreeDays(kBench, 4000, 4010, 4020);
  bars[kA] = {vqtest::DayBar(kA, "2020-01-06", 10), vqtest::DayBar(kA, "2020-01-08", 11),
              vqtest::DayBar(kA, "2020-01-07 10:00:00", 10.5f)};
  bars[kB] = {vqtest::DayBar(kB, "2020-01-06", 20), vqtest::DayBar(kB, "2020-01-08", 21)};
  strategy->subscribe("SZ.000001,SH.600000", "1d", false);
  strategy->schedule("1d", "09:30:00");
  Config("2020-01-06", "2020-01-08");
  runtime->run_bars_delivered = [this] {
    strategy->calls.push_back("closed, days settled " + std::to_string(runtime->backtest_result.days.size()));
  };
  struct Row {
    const char* throw_at;
    Calls calls;
  };
  const Row rows[] = {
      {"",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "bar SZ.000001 2020-01-06 00:00", "closed, days settled 0", "schedule 1d 09:30:00 2020-01-07 00:00",
        "bar SH.600000 2020-01-07 10:00", "closed, days settled 1", "closed, days settled 1",
        "schedule 1d 09:30:00 2020-01-08 00:00", "bar SH.600000 2020-01-08 00:00",
        "bar SZ.000001 2020-01-08 00:00", "closed, days settled 2", "closed, days settled 3", "finished"}},
      {"bar SH.600000 2020-01-08 00:00",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "bar SZ.000001 2020-01-06 00:00", "closed, days settled 0", "schedule 1d 09:30:00 2020-01-07 00:00",
        "bar SH.600000 2020-01-07 10:00", "closed, days settled 1", "closed, days settled 1",
        "schedule 1d 09:30:00 2020-01-08 00:00", "bar SH.600000 2020-01-08 00:00", "closed, days settled 2",
        "closed, days settled 3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.throw_at);
    strategy->calls.clear();
    strategy->throw_at = row.throw_at;
    testing::internal::CaptureStderr();
    runtime->Run();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(strategy->calls, row.calls);
  }
}

TEST_F(BacktestLoop, EmptyBarMapWalksTheDaysWithoutCallbacks) {
  Config("2020-01-06", "2020-01-08", 0);
  strategy->schedule("1d", "09:30:00");
  ASSERT_EQ(runtime->Run(), 0);
  EXPECT_EQ(strategy->calls, (Calls{"init", "finished"}));
  EXPECT_TRUE(runtime->backtest_result.days.empty());
  ASSERT_TRUE(collector.WaitFor(1));
  const PProtocol::BackResult result = collector.Results()[0];
  EXPECT_TRUE(result.days.empty());
  EXPECT_EQ(result.indicator.account_id, "DEFAULT");
  EXPECT_EQ(result.indicator.pnl_ratio, 0.0);
}

TEST_F(BacktestLoop, OrdersFromOnBarFillAtTheCloseAndLoadUnsubscribedSymbolsWithRetries) {
  ThreeDays(kBench, 4000, 4000, 4000);
  ThreeDays(kA, 10, 12, 9);
  ThreeDays(kB, 20, 20, 20);
  ThreeDays("SH.600001", 5, 5, 5);
  strategy->subscribe(kA, "1d", false);
  // On Monday buy A and SH.600001 (not subscribed: two time-outs, then its
  // bars) and SH.600002 (three time-outs: no bars, refused); on Tuesday
  // sell A.
  time_outs["SH.600001"] = 2;
  time_outs["SH.600002"] = 3;
  strategy->orders["SH.600000 2020-01-06"] = {{kA, 1000}, {"SH.600001", 100}, {"SH.600002", 100}};
  strategy->orders["SH.600000 2020-01-07"] = {{kA, -1000}};
  Config("2020-01-06", "2020-01-08");
  testing::internal::CaptureStderr();
  ASSERT_EQ(runtime->Run(), 0);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "[SH.600001] get time out retrying \n[SH.600001] get time out retrying \n"
      "[SH.600002] get time out retrying \n[SH.600002] get time out retrying \n"
      // The refused order, told at the end of the run.
      "warning: 1 order was refused in this backtest (status 8; the reason is in "
      "ord_rej_reason_detail):\n  1 x no bar of the symbol on the day; the first: 2020-01-06 SH.600002 "
      "order_style 1: \xE5\x85\xA5\xE5\x8F\x82symbol\xEF\xBC\x9A"
      "SH.600002 \xE5\xBD\x93\xE6\x97\xA5\xE6\x97\xA0\xE8\xA1\x8C\xE6\x83\x85\xE6\x95\xB0\xE6\x8D\xAE\n");
  EXPECT_EQ(strategy->calls,
            (Calls{"init", "bar SH.600000 2020-01-06 00:00", "order SH.600000 3", "order SH.600001 3",
                   "order SH.600002 8", "bar SH.600001 2020-01-06 00:00", "bar SH.600000 2020-01-07 00:00",
                   "order SH.600000 3", "bar SH.600001 2020-01-07 00:00", "bar SH.600000 2020-01-08 00:00",
                   "bar SH.600001 2020-01-08 00:00", "finished"}));
  // The late-loaded symbol is subscribed now (SH.600002 as well: it was
  // asked for); its bars are delivered from that very day on, in symbol
  // order.
  const std::vector<std::string> subscribed = runtime->get_sub("1d")->Symbols();
  EXPECT_EQ(subscribed, (Calls{kA, "SH.600001", "SH.600002"}));

  ASSERT_TRUE(collector.WaitFor(1));
  const PProtocol::BackResult result = collector.Results()[0];
  ASSERT_EQ(result.days.size(), 3u);
  EXPECT_EQ(result.days[0].orders.size(), 2u);
  EXPECT_EQ(result.days[1].orders.size(), 1u);
  // Minimum commission 5 on each fill and the sale's 0.1% tax: +2000 on A
  // less 5 + 5 + 5 + 12.
  EXPECT_DOUBLE_EQ(result.days[2].cash.cum_pnl, 2000.0);
  EXPECT_DOUBLE_EQ(result.days[2].cash.cum_commission, 27.0);
  EXPECT_DOUBLE_EQ(result.indicator.pnl_ratio, (2000.0 - 27.0) / 100000.0);
  EXPECT_EQ(result.indicator.win_count, 1);
  EXPECT_EQ(result.indicator.win_ratio, 1.0);
  EXPECT_EQ(result.days[0].positions.size(), 2u);
  EXPECT_EQ(result.days[2].positions.size(), 1u);  // SH.600001 still held
}

TEST_F(BacktestLoop, SecondRunStartsClean) {
  ThreeDays(kBench, 4000, 4040, 3960);
  ThreeDays(kA, 10, 12, 9);
  strategy->subscribe(kA, "1d", false);
  strategy->schedule("1d", "09:31:00");
  strategy->orders["SH.600000 2020-01-06"] = {{kA, 1000}};
  strategy->orders["SH.600000 2020-01-07"] = {{kA, -500}};
  Config("2020-01-06", "2020-01-08");
  ASSERT_EQ(runtime->Run(), 0);
  const Calls first_calls = strategy->calls;
  strategy->calls.clear();
  ASSERT_EQ(runtime->Run(), 0);
  EXPECT_EQ(strategy->calls, first_calls);
  ASSERT_TRUE(collector.WaitFor(2));
  std::vector<PProtocol::BackResult> results = collector.Results();
  for (PProtocol::BackResult& result : results) result.finish_time = result.elapsed = 0;
  std::string first, second;
  results[0].SerializeToString(first);
  results[1].SerializeToString(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(results[1].days[0].orders[0].order_id, "2");
}

// The cash record's nav is the net asset value: it follows the balance at
// the start, at every booking and at every daily mark.
TEST_F(BacktestLoop, NavEqualsBalanceInEveryDailyRow) {
  ThreeDays(kBench, 4000, 4000, 4000);
  ThreeDays(kA, 10, 12, 9);
  strategy->subscribe(kA, "1d", false);
  strategy->orders["SH.600000 2020-01-06"] = {{kA, 1000}};
  strategy->orders["SH.600000 2020-01-07"] = {{kA, -500}};
  Config("2020-01-06", "2020-01-08");
  ASSERT_EQ(runtime->Run(), 0);
  ASSERT_EQ(runtime->backtest_result.days.size(), 3u);
  // 100000 less 5 commission; at 12, 500 sold (realised 1000, commission 5
  // and tax 6) and the 500 left at 10 float 1000; at 9 they float -500.
  const double balances[] = {100000.0 - 5.0, 100000.0 + 1000.0 + 1000.0 - 16.0,
                             100000.0 + 1000.0 - 500.0 - 16.0};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Cash& cash = runtime->backtest_result.days[i].cash;
    EXPECT_DOUBLE_EQ(cash.balance, balances[i]);
    EXPECT_EQ(cash.nav, cash.balance);
  }
  ASSERT_TRUE(collector.WaitFor(1));
  const PProtocol::BackResult result = collector.Results()[0];
  ASSERT_EQ(result.days.size(), 3u);
  for (const PProtocol::OnedayInfo& row : result.days) EXPECT_EQ(row.cash.nav, row.cash.balance);
  DataArray<Cash>* cash = runtime->get_cash(nullptr);
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(cash->at(0).nav, cash->at(0).balance);
  cash->release();
}

// A callback that throws ends the run there: nothing more is delivered, no
// result is handed over, the error is logged, and the run gives a non-zero
// code; the next run starts anew.
TEST_F(BacktestLoop, CallbackThatThrowsEndsTheRunWithoutAResult) {
  struct Row {
    const char* throw_at;
    Calls calls;  // what the strategy saw
    std::vector<std::string> reports;
  };
  const Row rows[] = {
      {"init", {"init"}, {}},
      {"schedule 1d 09:30:00 2020-01-07 00:00",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "order SH.600000 3", "schedule 1d 09:30:00 2020-01-07 00:00"},
       {kA}},
      {"bar SH.600000 2020-01-07 00:00",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "order SH.600000 3", "schedule 1d 09:30:00 2020-01-07 00:00", "bar SH.600000 2020-01-07 00:00"},
       {kA}},
      // The order is booked and returned; its report is no longer delivered.
      {"order status SH.600000",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "order SH.600000 3"},
       {}},
      {"finished",
       {"init", "schedule 1d 09:30:00 2020-01-06 00:00", "bar SH.600000 2020-01-06 00:00",
        "order SH.600000 3", "schedule 1d 09:30:00 2020-01-07 00:00", "bar SH.600000 2020-01-07 00:00",
        "schedule 1d 09:30:00 2020-01-08 00:00", "bar SH.600000 2020-01-08 00:00", "finished"},
       {kA}},
  };
  ThreeDays(kBench, 4000, 4000, 4000);
  ThreeDays(kA, 10, 12, 9);
  strategy->subscribe(kA, "1d", false);
  strategy->schedule("1d", "09:30:00");
  strategy->orders["SH.600000 2020-01-06"] = {{kA, 1000}};
  Config("2020-01-06", "2020-01-08");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.throw_at);
    strategy->calls.clear();
    strategy->reports.clear();
    strategy->throw_at = row.throw_at;
    testing::internal::CaptureStderr();
    EXPECT_EQ(runtime->Run(), VQApi::kErrStrategyServiceCall);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("run ended by an error: a callback threw: boom in ") + row.throw_at + "\n");
    EXPECT_EQ(strategy->calls, row.calls);
    EXPECT_EQ(strategy->reports, row.reports);
    EXPECT_TRUE(runtime->RunEnded());
  }
  EXPECT_TRUE(collector.Results().empty());
  // The next run starts anew and hands its result over.
  strategy->throw_at.clear();
  EXPECT_EQ(runtime->Run(), 0);
  EXPECT_FALSE(runtime->RunEnded());
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(collector.Results().size(), 1u);
}

// A run asked for while one is in progress, from a callback of that run or
// from another thread, is refused at once; the run in progress goes on to
// its end and hands its result over.
TEST_F(BacktestLoop, SecondRunWhileOneIsInProgressIsRefused) {
  ThreeDays(kBench, 4000, 4000, 4000);
  ThreeDays(kA, 10, 12, 9);
  strategy->subscribe(kA, "1d", false);
  strategy->orders["SH.600000 2020-01-07"] = {{kA, 100}};
  Config("2020-01-06", "2020-01-08");
  std::vector<int> refused;
  strategy->during_bar = [&](const std::string& call) {
    if (call == "bar SH.600000 2020-01-06 00:00") {
      // From the callback: every way in.
      refused.push_back(strategy->run());
      refused.push_back(runtime->Run());
      refused.push_back(runtime->RunBackTesting());
      refused.push_back(runtime->RunLive());
    } else if (call == "bar SH.600000 2020-01-07 00:00") {
      // From another thread, while this callback holds the run.
      std::async(std::launch::async, [&] {
        refused.push_back(strategy->run());
        refused.push_back(runtime->Run());
      }).get();
    }
  };
  testing::internal::CaptureStderr();
  ASSERT_EQ(runtime->Run(), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(refused, std::vector<int>(6, VQApi::kErrStrategyServiceCall));
  EXPECT_NE(err.find("run refused: a run of strategy \"strategy-1\" is in progress"), std::string::npos)
      << err;
  EXPECT_EQ(strategy->calls,
            (Calls{"init", "bar SH.600000 2020-01-06 00:00", "bar SH.600000 2020-01-07 00:00",
                   "order SH.600000 3", "bar SH.600000 2020-01-08 00:00", "finished"}));
  ASSERT_TRUE(collector.WaitFor(1));
  EXPECT_EQ(collector.Results()[0].days.size(), 3u);
  // Once it has ended, a run may start again.
  strategy->during_bar = nullptr;
  EXPECT_EQ(runtime->Run(), 0);
}

// What a backtest cannot use is told on standard error, each once, besides
// the running log; the backtest still runs.
TEST_F(BacktestLoop, EmptyInputsAreWarnedOfAndTheRunGoesOn) {
  ThreeDays(kA, 10, 12, 9);  // the benchmark has no bars
  strategy->subscribe("SH.600000,SH.600009", "1d", false);
  strategy->subscribe("SH.600000", "5m", false);
  Config("2020-01-06", "2020-01-08", 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(runtime->Run(), 0);
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "warning: the benchmark SH.000300 has no daily bars between 2020-01-06 and 2020-01-08: it takes no "
      "part in the backtest\n"
      "warning: SH.600009 has no daily bars between 2020-01-06 and 2020-01-08: it takes no part in the "
      "backtest\n"
      "warning: frequency \"5m\" (SH.600000) is never loaded by a backtest, which replays daily bars "
      "(\"1d\") only: these subscriptions get no bars\n");
  EXPECT_EQ(strategy->calls.back(), "finished");

  // A run without a run mode does nothing, and says so.
  runtime->set_mode(0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(runtime->Run(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: no run mode set (set_mode: 1 live, 2 backtest): the run did nothing\n");
}

}  // namespace
