// The daily-bar backtest of the strategy runtime: the clean start, the
// validation of the configured dates, then the loading and the replay of the
// bars (BacktestReplay, with the runtime as its stage: the strategy's
// callbacks, the accounts, the run's end and warnings). The indicators, the
// result and its hand-over follow in ImplementInterface_result.cpp.
//
// The run stops at the step after its first error (ImplementInterface_run.cpp)
// and then computes and hands over nothing. A symbol or the benchmark that
// loads no bars, and subscriptions of a frequency other than "1d", are
// warned of; the run goes on without them.
#include <cstdint>
#include <ctime>
#include <string>

#include "biz/ImplementInterface.h"
#include "biz/SettingsCheck.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "loghelper/access_log.h"

namespace VQApi {

using BaseUtilT::getmillisectime;

namespace {

// "内部错误，数据接口不存在\n" in GBK.
constexpr char kNoStrategy[] =
    "\xC4\xDA\xB2\xBF\xB4\xED\xCE\xF3\xA3\xAC\xCA\xFD\xBE\xDD\xBD\xD3\xBF\xDA\xB2\xBB\xB4\xE6\xD4\xDA\n";

constexpr char kDaily[] = "1d";
constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMs = 86400000;

// Rejects a date; the text goes to the running log and standard error.
// False.
bool BadDate(const char* log_text, const char* stderr_text) {
  if (log_text != nullptr) AccessLog(kLogInfo, log_text);
  if (stderr_text != nullptr) BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s", stderr_text);
  return false;
}

}  // namespace

void ImplementInterface::ResetBacktest() {
  *shared_cash = Cash{};
  // The snapshots share the accounts' records, which live in history_pool:
  // they go first.
  backtest_result.Clear();
  accounts.clear();
  history_pool.release();
  replay.Reset();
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
  replay.SetRunning();
  if (RunEnded()) return kErrStrategyServiceCall;

  int64_t start_day = 0;
  int64_t end_bound = 0;
  if (!BacktestPeriod(start_day, end_bound)) return -1;
  const int loaded = replay.Load(*this, strategy.load(), get_sub(kDaily)->Symbols());
  if (loaded != 0) return loaded;
  WarnUnloadedFrequencies();
  if (!PollRun()) return kErrStrategyServiceCall;

  replay.Replay(*this, schedules, *shared_cash, start_day, end_bound);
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

// ---- The runtime as the replay's stage ---------------------------------------

void ImplementInterface::DeliverBar(Bar* bar) {
  on_bar(bar);
  for (AccountMgr& account : accounts) account.OnBar(bar);
}

void ImplementInterface::FireSchedule(const ScheduleData& rule) {
  on_schedule(rule.date_rule.c_str(), rule.time_rule.c_str());
}

void ImplementInterface::SettleDay(const std::string& day_text) {
  for (AccountMgr& account : accounts) account.GenerateCash(day_text.c_str());
}

void ImplementInterface::BarsDelivered() {
  if (run_bars_delivered) run_bars_delivered();
}

}  // namespace VQApi
