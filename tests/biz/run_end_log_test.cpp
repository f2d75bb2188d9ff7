// A backtest that ends early has written every log line it produced: ended
// by a callback that throws (the process then ending at once, without its
// exit handlers), or by SIGTERM or SIGINT at their default actions (the run
// ends in order at its next poll, its lines are written, and the signal is
// raised again, so the process still dies by it). The replay holds its lines
// in a batch until the day ends: before, a signal took the day's lines with
// the process.
//
// Each scenario runs in a child process (the signal is process-wide; the
// child starts the kit's machinery itself), which writes its running log
// under the test's HOME; the test reads it once the child has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "biz/ImplementInterface.h"
#include "biz/OrderTexts.h"
#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "day_bar.h"
#include "local_time.h"
#include "loghelper/LogHelp.h"
#include "test_env.h"

using vqtest::LocalMs;

namespace {

const char kA[] = "SH.600000";

// How the strategy ends the run on the second day, after that day's order.
enum class End { kThrow, kSigterm, kSigint };

// Orders 100 shares of kA on each of its bars; on the second day's bar it
// ends the run as told.
class EndingStrategy : public Strategy {
 public:
  explicit EndingStrategy(End end) : Strategy("user", "token", "strategy-1", 2), end_(end) {}

  void on_bar(Bar* bar) override {
    if (std::strcmp(bar->symbol, kA) != 0) return;
    order_volume(kA, 100, 1, 2, 1, 0.0, nullptr);
    if (++bars_ != 2) return;
    if (end_ == End::kThrow) throw std::runtime_error("ended on the second day");
    ::raise(end_ == End::kSigterm ? SIGTERM : SIGINT);
  }

 private:
  End end_;
  int bars_ = 0;
};

// The child's run: a backtest over Monday to Wednesday, 2020-01-06 to 08,
// with the bars of every symbol (the benchmark's too) from memory; ended
// on Tuesday. The child then ends at once, before the strategy's end
// releases the logger (which writes whatever is still queued): exit status
// 7 when the run reported its early end, 1 when it did not, and no exit
// handler runs. The logger writes only what a Sync asks for (or its
// release), so a run that goes without its Sync loses its lines every time.
[[noreturn]] void RunEndingBacktestAndExit(End end) {
  LogHelp::HoldLinesUntilSync(true);
  BaseUtilT::ScopedClockOverride today(LocalMs("2020-01-10 10:00:00"));
  EndingStrategy strategy(end);
  std::shared_ptr<VQApi::ImplementInterface> runtime =
      VQApi::GQueueMgrWrap::GetUserApi()->GetImplement(&strategy);
  runtime->Replay().SetBarSource([](const std::string& symbol) -> MyDataArray<Bar>* {
    MyDataArray<Bar>* out = VQApi::NewResult<MyDataArray<Bar>>("test");
    for (const char* day : {"2020-01-06", "2020-01-07", "2020-01-08"})
      out->push(vqtest::DayBar(symbol.c_str(), day, 10));
    return out;
  });
  strategy.subscribe(kA, "1d", false);
  strategy.set_backtest_config("2020-01-06", "2020-01-08", 100000.0, 0.0, 0.0, 1, 1);
  std::_Exit(runtime->Run() == 0 ? 1 : 7);
}

std::string RunningLog() { return vqtest::FileText(vqtest::TempHome() + "/.quillmarsh/Log/running.log"); }

// The order entry's lines of kA in the running log.
std::vector<std::string> OrderLines() {
  std::vector<std::string> found;
  const std::string log = RunningLog();
  const std::string order = std::string(VQApi::kOrderInput) + kA;
  for (std::size_t at = log.find(order); at != std::string::npos; at = log.find(order, at + 1))
    found.push_back(log.substr(at, log.find('\n', at) - at));
  return found;
}

TEST(RunEndLog, ARunEndedByAThrowHasWrittenItsLinesWhenItReturns) {
  EXPECT_EXIT(RunEndingBacktestAndExit(End::kThrow), ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(OrderLines().size(), 2u);
  EXPECT_NE(RunningLog().find("run ended by an error: a callback threw: ended on the second day"),
            std::string::npos);
}

TEST(RunEndLog, SigtermAndSigintEndTheRunInOrderAndThenTheProcess) {
  for (const End end : {End::kSigterm, End::kSigint}) {
    const int sig = end == End::kSigterm ? SIGTERM : SIGINT;
    SCOPED_TRACE(sig);
    // Without the signal's end the child would exit with 7.
    EXPECT_EXIT(RunEndingBacktestAndExit(end), ::testing::KilledBySignal(sig),
                "run ended by an error: the process was sent SIG");
    // Both orders' lines (the second day's was still in the replay's batch
    // when the signal came), and no third: the run ended with the day.
    EXPECT_EQ(OrderLines().size(), 2u);
    const std::string name = end == End::kSigterm ? "SIGTERM" : "SIGINT";
    EXPECT_NE(RunningLog().find("run ended by an error: the process was sent " + name), std::string::npos);
    std::remove((vqtest::TempHome() + "/.quillmarsh/Log/running.log").c_str());
  }
}

}  // namespace
