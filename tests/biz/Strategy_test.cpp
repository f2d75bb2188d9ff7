// The public Strategy class and free functions: lifecycle, run and stop over
// a real request pipe, forwarding, result-code texts and bar conversions.
#include "biz/Strategy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/ProtocolConvert.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/util_time_clock.h"
#include "peers/relay_peer.h"
#include "recording_strategy.h"
#include "test_env.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

using Recorder = RecordingStrategy;

using Calls = std::vector<std::string>;

// Fixture for tests that run a strategy against a live peer. Each test gets its own relay address
// and keeps the market pipe under the temporary home. A test using it still has to hand url to
// set_serv_addr, since SetUp gives only the link settings and not the server address.
class StrategyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no strategy tries to connect to a
    // relay that did not start.
    ASSERT_EQ(relay.error(), 0);
    // The market link's pull pipe listens in this test's HOME.
    VQApi::LinkSettings links;
    links.market_pipe_prefix = "ipc://" + vqtest::TempHome() + "/";
    // This has to come before run(), which opens the market link; a prefix given later would come
    // too late for that pipe.
    VQApi::SetLinkSettings(links);
  }
  // Must stay declared above relay: members are initialised in declaration order, and relay takes
  // its address from url.
  const std::string url = vqtest::UniqueIpcAddress("relay");
  vqtest::RelayPeer relay{url};
};

// Follows the two links through run, run again, stop and stop again. The handles show whether a
// link is open and the recorded calls show what the strategy was told. The expected count goes 2,
// 4, 6 and stays at 6.
TEST_F(StrategyRun, RunConnectsAndFiresTheCallbacksOfTheOpenLinks) {
  Recorder strategy;
  set_serv_addr(url.c_str());
  EXPECT_EQ(strategy.run(), 0);
  EXPECT_NE(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_NE(GQueueMgrWrap::MarketVQCon.load(), 0);
  const Calls connected = {"base connected", "market connected"};
  // The whole list is compared, so the order matters as well: the base link reports before the
  // market link.
  EXPECT_EQ(strategy.calls.Items(), connected);

  // A second run opens nothing new and fires for the links still open.
  const int handle = GQueueMgrWrap::BaseVQCon.load();
  // The unchanged handle shows the base link was reused rather than reopened, while the count
  // rises from 2 to 4 because both connected callbacks fire again.
  EXPECT_EQ(strategy.run(), 0);
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), handle);
  EXPECT_EQ(strategy.calls.Count(), 4u);

  // With no other strategy alive, stop closes both links, sets their handles to 0 and adds two
  // disconnected callbacks, base first and market last.
  strategy.stop();
  EXPECT_EQ(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::MarketVQCon.load(), 0);
  EXPECT_EQ(strategy.calls.Items().back(), "market disconnected");
  // Nothing is open any more: no callback.
  strategy.stop();
  EXPECT_EQ(strategy.calls.Count(), 6u);
}

// The links are shared by the strategies of the process. The second strategy never runs, yet its
// mere existence keeps them open when the first one stops. The first is still told of both
// disconnections, so a disconnected callback does not prove that a link is closed.
TEST_F(StrategyRun, StopWithAnotherStrategyLeavesTheLinksButStillCallsBack) {
  Recorder first;
  Recorder second;
  set_serv_addr(url.c_str());
  ASSERT_EQ(first.run(), 0);
  first.stop();
  EXPECT_NE(GQueueMgrWrap::BaseVQCon.load(), 0);
  EXPECT_EQ(first.calls.Items(),
            (Calls{"base connected", "market connected", "base disconnected", "market disconnected"}));
}

TEST(Strategy, RunWithoutRuntimeReturns81091AndCallsNothing) {
  Recorder strategy;
  // The constructor registers a runtime for the strategy. Removing it leaves a live Strategy
  // object with nothing behind it, which is the state this test needs.
  GQueueMgrWrap::GetUserApi()->RemoveStrategy(&strategy);
  EXPECT_EQ(strategy.run(), 81091);
  EXPECT_EQ(strategy.calls.Count(), 0u);
  EXPECT_EQ(strategy.get_mode(), 0);
  // The call has no result to check, so the mode read back afterwards is the evidence: it is still
  // 0 and not 1.
  strategy.set_mode(1);  // no runtime: nothing happens
  EXPECT_EQ(strategy.get_mode(), 0);
}

// Compares the raw bytes of the whole struct, padding included, so one nonzero byte anywhere gives
// false. A method that returns an empty order must therefore clear the full object and not just
// its named fields.
bool AllZero(const Order& order) {
  Order zero;
  std::memset(&zero, 0, sizeof(zero));
  return std::memcmp(&order, &zero, sizeof(order)) == 0;
}

// Pins what a caller sees once the runtime is gone: settings and cancels report 0 as if they had
// worked, queries give null, and the order methods give a zeroed Order. Of the calls here that
// return a code, run alone reports an error, so a 0 from the others does not mean that anything
// was stored or sent.
TEST(Strategy, WithoutRuntimeEveryMethodGivesItsFixedResult) {
  Recorder strategy;
  GQueueMgrWrap::GetUserApi()->RemoveStrategy(&strategy);
  strategy.set_strategy_id("id");
  strategy.set_token("user", "secret");
  strategy.set_user_token("token");
  strategy.set_cache(2);
  EXPECT_EQ(strategy.schedule("1d", "09:31:00"), 0);
  EXPECT_EQ(strategy.now(), 0);
  EXPECT_EQ(strategy.set_backtest_config("2020-01-01", "2020-12-31", 1, 0, 0, 1, 1), 0);
  EXPECT_EQ(strategy.subscribe("SH.600000", "1d", true), 0);
  EXPECT_EQ(strategy.unsubscribe("SH.600000", "1d"), 0);
  EXPECT_EQ(strategy.get_accounts(), nullptr);
  EXPECT_TRUE(AllZero(strategy.order_volume("SH.600000", 100, 1, 1, 1, 10.0, "DEFAULT")));
  EXPECT_TRUE(AllZero(strategy.order_value("SH.600000", 1000, 1, 1, 1, 10.0, "DEFAULT")));
  EXPECT_TRUE(AllZero(strategy.order_percent("SH.600000", 0.1, 1, 1, 1, 10.0, "DEFAULT")));
  EXPECT_TRUE(AllZero(strategy.order_target_volume("SH.600000", 100, 1, 1, 10.0, "DEFAULT")));
  EXPECT_TRUE(AllZero(strategy.order_target_value("SH.600000", 1000, 1, 1, 10.0, "DEFAULT")));
  EXPECT_TRUE(AllZero(strategy.order_target_percent("SH.600000", 0.1, 1, 1, 10.0, "DEFAULT")));
  Order given;
  // A nonzero fill tells the two outcomes apart: place_order must hand back the order it was
  // given, whereas a zeroed order, as the other order methods return, would fail the comparison.
  std::memset(&given, 0x5A, sizeof(given));
  const Order back = strategy.place_order(given);
  EXPECT_EQ(std::memcmp(&back, &given, sizeof(given)), 0);
  EXPECT_EQ(strategy.order_close_all(), nullptr);
  EXPECT_EQ(strategy.order_cancel("1", "DEFAULT"), 0);
  EXPECT_EQ(strategy.order_cancel_all(), 0);
  EXPECT_EQ(strategy.get_orders("DEFAULT"), nullptr);
  EXPECT_EQ(strategy.get_unfinished_orders("DEFAULT"), nullptr);
  EXPECT_EQ(strategy.get_execution_reports("DEFAULT"), nullptr);
  EXPECT_EQ(strategy.get_cash("DEFAULT"), nullptr);
  EXPECT_EQ(strategy.get_position("DEFAULT"), nullptr);
  EXPECT_EQ(strategy.get_mode(), 0);
  EXPECT_EQ(strategy.run(), 81091);
  EXPECT_EQ(strategy.calls.Count(), 0u);
}

// Checks where each argument lands in the runtime's parameters. The ratio of 1.0 matches no
// argument of the call; it is set by the configuration itself.
TEST(Strategy, BacktestConfigGetsTheFixedRatioAndCutTexts) {
  Strategy strategy("user", "secret", "strategy-9", 2);
  auto runtime = GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(strategy.set_backtest_config("2020-01-01", "2020-12-31 15:00:00", 500000, 0.0003, 0, 1, 2), 0);
  // This pointer is read again after later calls and shows their values, so it points at the
  // runtime's live parameters and not at a snapshot. It is usable while the runtime held above is
  // alive.
  const VQApi::StrategyPara* para = runtime->GetRunningPara();
  EXPECT_STREQ(para->start_time, "2020-01-01");
  EXPECT_STREQ(para->end_time, "2020-12-31 15:00:00");
  EXPECT_DOUBLE_EQ(para->initial_cash, 500000);
  EXPECT_DOUBLE_EQ(para->ratio, 1.0);
  EXPECT_DOUBLE_EQ(para->commission_ratio, 0.0003);
  EXPECT_DOUBLE_EQ(para->option_ratio, 0);
  EXPECT_EQ(para->option_flag, 1);
  EXPECT_EQ(para->cache_mode, 2);
  // A later set_cache wins, and so does a later configuration.
  strategy.set_cache(0);
  EXPECT_EQ(para->cache_mode, 0);
  // The text has 10 + 50 = 60 characters and is kept as its first 35: the date and 25 spaces. The
  // call still returns 0, so trailing blanks pass the date check and cutting is not an error.
  const std::string long_text = "2020-01-02" + std::string(50, ' ');
  EXPECT_EQ(strategy.set_backtest_config(long_text.c_str(), long_text.c_str(), 1, 0, 0, 1, 2), 0);
  EXPECT_EQ(std::string(para->start_time), long_text.substr(0, 35));
  EXPECT_EQ(std::string(para->end_time), long_text.substr(0, 35));
  // The configuration carries its own cache mode, so its 2 replaces the 0 from set_cache.
  // Whichever of the two was called last decides.
  EXPECT_EQ(para->cache_mode, 2);
}

// The clock is fixed in milliseconds and now() answers in whole seconds. The .678 is dropped:
// rounding would give 1577934246 instead of 1577934245.
TEST(Strategy, NowIsTheClockLiveAndZeroBeforeABacktest) {
  BaseUtilT::ScopedClockOverride clock(1577934245678LL);  // 2020-01-02 11:04:05.678 in Shanghai
  Strategy strategy("user", "secret", "strategy-9", 1);
  EXPECT_EQ(strategy.now(), 1577934245LL);
  strategy.set_mode(0);
  EXPECT_EQ(strategy.now(), 1577934245LL);
  // In backtest mode the time does not come from the machine's clock, so the fixed clock is
  // ignored and the answer stays 0 while no backtest has run.
  strategy.set_mode(2);
  EXPECT_EQ(strategy.now(), 0);
}

TEST(Strategy, SchedulesAreKeptInOrder) {
  Strategy strategy;
  EXPECT_EQ(strategy.schedule("1d", "09:31:00"), 0);
  EXPECT_EQ(strategy.schedule("2w", "14:55"), 0);
  auto runtime = GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  ASSERT_NE(runtime, nullptr);
  const std::vector<VQApi::ScheduleData>& rules = runtime->GetSchedules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].date_rule, "1d");
  EXPECT_EQ(rules[0].time_rule, "09:31:00.000");
  // A week rule is stored in days: 2 x 7 = 14.
  EXPECT_EQ(rules[1].target, 14);
}

// A setting the kit cannot run with is refused at the call: -1 (where the
// method gives a result), one line on standard error naming the argument,
// the value and what is allowed, and the setting as it was.
TEST(Strategy, SettingsThatCannotRunAreRefusedAtTheCall) {
  // The constructor's mode 2 and the valid configuration below are the known state. After all the
  // refused calls the same values are looked for again, so a refusal that stored part of its
  // arguments would show.
  Strategy strategy("user", "secret", "strategy-9", 2);
  auto runtime = GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(strategy.set_backtest_config("2020-01-02", "2020-01-31", 500000, 0.0003, 0, 1, 1), 0);
  const double nan = std::nan("");
  // The call is wrapped in a function so that it runs inside the loop, once the capture of
  // standard error has begun, and not while the table is being built.
  struct Case {
    const char* name;
    std::function<int()> call;
    const char* line;  // the start of the line on standard error; "" for none
  };
  // Builds a delayed call from the arguments the rows vary; the option ratio and flag stay 0 and
  // 1. The texts are captured as pointers, which is fine for string literals but would dangle for
  // a temporary string's c_str(). The strategy is captured by reference, so it must outlive the
  // table.
  const auto config = [&strategy](const char* start, const char* end, double cash, double commission,
                                  int cache_mode) {
    return [=, &strategy] {
      return strategy.set_backtest_config(start, end, cash, commission, 0, 1, cache_mode);
    };
  };
  // Each configuration row spoils one argument and leaves the others acceptable, so the argument
  // named in the message can only be the spoilt one. Keep to this when adding rows.
  const Case cases[] = {
      {"cash not a number", config("2020-01-02", "2020-01-31", nan, 0, 1),
       "error: set_backtest_config: initial_cash = nan; allowed: a finite number above 0\n"},
      {"cash negative", config("2020-01-02", "2020-01-31", -5, 0, 1),
       "error: set_backtest_config: initial_cash = -5;"},
      {"cash 0", config("2020-01-02", "2020-01-31", 0, 0, 1),
       "error: set_backtest_config: initial_cash = 0;"},
      {"cash infinite", config("2020-01-02", "2020-01-31", HUGE_VAL, 0, 1),
       "error: set_backtest_config: initial_cash = inf;"},
      {"commission not a number", config("2020-01-02", "2020-01-31", 1e6, nan, 1),
       "error: set_backtest_config: commission_ratio = nan;"},
      {"commission negative", config("2020-01-02", "2020-01-31", 1e6, -0.5, 1),
       "error: set_backtest_config: commission_ratio = -0.5;"},
      {"commission of 100% or more", config("2020-01-02", "2020-01-31", 1e6, 3.0, 1),
       "error: set_backtest_config: commission_ratio = 3; allowed: a number from 0 up to but not including "
       "1"},
      {"a day that does not exist", config("2020-02-30", "2020-03-31", 1e6, 0, 1),
       "error: set_backtest_config: start = \"2020-02-30\"; allowed: a date that exists"},
      {"month 13", config("2020-01-02", "2020-13-01", 1e6, 0, 1),
       "error: set_backtest_config: end = \"2020-13-01\";"},
      {"an hour that does not exist", config("2020-01-02", "2020-01-31 25:00:00", 1e6, 0, 1),
       "error: set_backtest_config: end = \"2020-01-31 25:00:00\";"},
      {"not a date", config("soon", "2020-01-31", 1e6, 0, 1),
       "error: set_backtest_config: start = \"soon\";"},
      {"cache mode 3", config("2020-01-02", "2020-01-31", 1e6, 0, 3),
       "error: set_backtest_config: cache_mode = 3;"},
      {"mode 7",
       [&strategy] {
         // set_mode returns nothing, so the lambda supplies the -1 that the loop expects. For the
         // mode rows the real checks are the error line and the unchanged mode after the loop.
         strategy.set_mode(7);
         return -1;
       },
       "error: set_mode: mode = 7; allowed: 1 (live), 2 (backtest) or 0 (none: a run does nothing)\n"},
      {"mode -1",
       [&strategy] {
         strategy.set_mode(-1);
         return -1;
       },
       "error: set_mode: mode = -1;"},
      {"date rule 1x", [&strategy] { return strategy.schedule("1x", "09:30:00"); },
       "error: schedule: date_rule = \"1x\"; allowed: a whole number of at least 1 followed by"},
      {"date rule without a number", [&strategy] { return strategy.schedule("d", "09:30:00"); },
       "error: schedule: date_rule = \"d\";"},
      {"date rule 0d", [&strategy] { return strategy.schedule("0d", "09:30:00"); },
       "error: schedule: date_rule = \"0d\";"},
      {"hour 25", [&strategy] { return strategy.schedule("1d", "25:00:00"); },
       "error: schedule: time_rule = \"25:00:00\"; allowed: a time of day that exists"},
      {"minute 60", [&strategy] { return strategy.schedule("1w", "09:60"); },
       "error: schedule: time_rule = \"09:60\";"},
      {"no time", [&strategy] { return strategy.schedule("1m", ""); }, "error: schedule: time_rule = \"\";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    // With a start position of 0, rfind matches at the very beginning or not at all, so this is a
    // prefix test. Rows may thus give just the part of the line that matters to them.
    EXPECT_EQ(said.rfind(c.line, 0), 0u) << said;
    // Exactly one newline means one message per refused call, even where the row's prefix stops
    // before the line's end.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  // Nothing refused was kept.
  const VQApi::StrategyPara* para = runtime->GetRunningPara();
  EXPECT_STREQ(para->start_time, "2020-01-02");
  EXPECT_STREQ(para->end_time, "2020-01-31");
  EXPECT_DOUBLE_EQ(para->initial_cash, 500000);
  EXPECT_DOUBLE_EQ(para->commission_ratio, 0.0003);
  EXPECT_EQ(para->cache_mode, 1);
  EXPECT_EQ(strategy.get_mode(), 2);
  // The refused schedule calls left no rule behind, which also lets the count of 2 further down
  // stand for the two accepted ones alone.
  EXPECT_TRUE(runtime->GetSchedules().empty());

  // What can run is taken as it is, quietly.
  testing::internal::CaptureStderr();
  // These values sit at the edges of what is allowed: 29 February in a leap year, a cash amount
  // just above 0, a commission of 0 and cache mode 0.
  EXPECT_EQ(strategy.set_backtest_config("2020-02-29", "2020-12-31 15:00:00", 0.01, 0, 0, 1, 0), 0);
  // A bare number is accepted and read as days, unlike 1x above, whose ending is unknown.
  EXPECT_EQ(strategy.schedule("3", "9:30"), 0);
  EXPECT_EQ(strategy.schedule("2m", "14:59:00.000"), 0);
  strategy.set_mode(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(runtime->GetSchedules().size(), 2u);
  EXPECT_EQ(strategy.get_mode(), 0);
}

// A set-up given again (a second run in the process) keeps each schedule
// rule once: the same date rule and the same time, however written.
TEST(Strategy, TheSameScheduleGivenAgainIsKeptOnce) {
  Strategy strategy;
  auto runtime = GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  ASSERT_NE(runtime, nullptr);
  // Two rounds of three calls and one more make seven calls but three rules. Times are compared in
  // normalised form: 09:31:00 and 9:31 both become 09:31:00.000. A repeated rule returns 0 like a
  // new one, so the result does not tell them apart, and the first one keeps its place in the
  // list.
  for (int setup = 0; setup < 2; ++setup) {
    EXPECT_EQ(strategy.schedule("1d", "09:31:00"), 0);
    EXPECT_EQ(strategy.schedule("1d", "9:31"), 0);  // the same time of day
    EXPECT_EQ(strategy.schedule("2w", "14:55"), 0);
  }
  EXPECT_EQ(strategy.schedule("1d", "09:32"), 0);  // another time: another rule
  const std::vector<VQApi::ScheduleData>& rules = runtime->GetSchedules();
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].time_rule, "09:31:00.000");
  EXPECT_EQ(rules[1].date_rule, "2w");
  EXPECT_EQ(rules[2].time_rule, "09:32:00.000");
}

TEST(Strategy, RunWhoseBaseLinkFailsFiresNoCallback) {
  Recorder strategy;
  testing::internal::CaptureStderr();
  // The runtime exists here, so the code differs from the 81091 given without one. The result
  // depends on no server address being left over from an earlier test in the same process.
  EXPECT_EQ(strategy.run(), 81098);  // no server address set
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(strategy.calls.Count(), 0u);
}

TEST(Strategy, FullConstructorPassesTokenStrategyIdAndMode) {
  Strategy strategy("user", "secret", "strategy-9", 1);
  auto api = GQueueMgrWrap::GetUserApi();
  EXPECT_EQ(api->get_login_req().accountInfo.userName, "user");
  auto runtime = api->GetImplement(&strategy);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->get_strategy_id(), "strategy-9");
  EXPECT_EQ(strategy.get_mode(), 1);
  // The request client's login data, not the runtime's.
  EXPECT_EQ(runtime->get_login_req().accountInfo.userName, "");
}

// What the local data server's client is told about the strategy it works
// for comes from the strategy's runtime.
TEST(Strategy, RequestClientReadsTheRuntimesTokenAndStrategyId) {
  Strategy strategy("user", "secret", "strategy-9", 1);
  strategy.set_user_token("token-3");
  auto api = GQueueMgrWrap::GetUserApi();
  // Both outputs start with a wrong value, so the test shows that they are overwritten in each
  // case: with the runtime's data for a known strategy, and with empty texts for a null one.
  std::string token = "stale";
  std::string id = "stale";
  api->RuntimeIdentity(&strategy, token, id);
  EXPECT_EQ(token, "token-3");
  EXPECT_EQ(id, "strategy-9");
  api->RuntimeIdentity(nullptr, token, id);
  EXPECT_EQ(token, "");
  EXPECT_EQ(id, "");
}

// The shared engine lives as long as at least one strategy does. The unique_ptrs let the test end
// each strategy at a chosen point: the engine survives the first and is gone after the second.
// This holds only if no other strategy is alive in the process.
TEST(Strategy, LastStrategyReleasesTheMachinery) {
  auto first = std::make_unique<Strategy>();
  auto second = std::make_unique<Strategy>();
  first.reset();
  EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
  second.reset();
  EXPECT_EQ(GlobalQueueMgr::basic_engine, nullptr);
  // A strategy made afterwards starts the machinery again.
  Strategy third;
  EXPECT_NE(GlobalQueueMgr::basic_engine, nullptr);
  EXPECT_NE(GQueueMgrWrap::GetUserApi()->GetImplement(&third), nullptr);
}

TEST(Strategy, DefaultStopCallbackWritesItsLine) {
  // A plain Strategy, not the recorder, so that the built-in on_stop runs. The expected text has
  // two spaces between its words.
  Strategy strategy;
  testing::internal::CaptureStdout();
  strategy.on_stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "strategy  stop\n");
}

// No strategy is created here, so there is no request client: current gives null and the address
// is dropped. An address therefore has to be set after the first strategy exists, as the
// StrategyRun tests do. The version text needs no client.
TEST(FreeFunctions, NeedARequestClient) {
  EXPECT_EQ(current("SHSE.600000"), nullptr);
  set_serv_addr("ipc:///nowhere");  // nothing to set: no effect, no crash
  EXPECT_STREQ(get_version(), "V1.1.5.1");
}

// The texts are compared byte by byte and written as escapes, so the check does not depend on the
// encoding of the source. A code without a row still gives a text and not null.
TEST(FreeFunctions, ErrorTextsAsStored) {
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {81091,
       "\xE7\xAD\x96\xE7\x95\xA5\xE6\x9C\x8D\xE5\x8A\xA1\xE8\xB0\x83\xE7\x94\xA8\xE9\x94\x99\xE8\xAF\xAF"},
      {81083, "\xE9\x80\x9A\xE7\x94\xA8\xE8\xB6\x85\xE6\x97\xB6"},
      {0, "\xE6\x8F\x90\xE4\xBA\xA4\xE6\x88\x90\xE5\x8A\x9F"},
      {12345, "\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF"},  // no row: "unknown error"
  };
  for (const Row& row : rows) {
    int code = row.code;
    EXPECT_STREQ(get_error(code), row.text) << row.code;
  }
}

TEST(ProtocolConvert, BarsConvertFieldForFieldBothWays) {
  Bar bar;
  // Clearing first makes the padding and the unused ends of the text fields zero. Without it the
  // byte comparison at the end could fail although every field matches.
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, "SHSE.600000");
  bar.bob = 1577836800.0;
  bar.eob = 1577923200.0;
  // The prices are all different, so swapped fields would show, and all are exact in binary, so a
  // change between float and double loses nothing.
  bar.open = 1.5f;
  bar.close = 2.5f;
  bar.high = 3.5f;
  bar.low = 0.5f;
  bar.volume = 1e9;
  bar.amount = 2e10;
  bar.pre_close = 1.25f;
  // Needs more than 32 bits, so a conversion that narrows the position would lose it.
  bar.position = 1LL << 40;
  VQApi::CopyText(bar.frequency, "1d");

  PProtocol::Bar message = VQApi::BarToPProcotolBar(bar);
  EXPECT_EQ(message.symbol, "SHSE.600000");
  EXPECT_EQ(message.frequency, "1d");
  EXPECT_EQ(message.position, 1LL << 40);
  Bar back = VQApi::PProcotolBarToBar(message);
  // Comparing raw bytes also requires the conversion back to clear its result before filling it; a
  // field added to Bar but not converted fails here once it is given a nonzero value above.
  EXPECT_EQ(std::memcmp(&back, &bar, sizeof bar), 0);
}

// The 40 characters of the symbol are cut to 31 and the 9 of the frequency to 7, each followed by
// a terminator. Building a std::string from the field relies on that terminator to stop reading.
TEST(ProtocolConvert, OverlongMessageTextsAreCutWithATerminator) {
  PProtocol::Bar message;
  message.symbol = std::string(40, 'S');
  message.frequency = "123456789";
  Bar bar = VQApi::PProcotolBarToBar(message);
  EXPECT_EQ(std::string(bar.symbol), std::string(31, 'S'));
  EXPECT_EQ(std::string(bar.frequency), "1234567");
}

}  // namespace
