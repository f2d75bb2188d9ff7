// The strategy runtime's run modes: the live loop, the backtest hand-off,
// the run slot (one run at a time) and the end of a run at its first error.
#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "biz/ImplementInterface.h"
#include "biz/RunSignals.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "loghelper/LogHelp.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// "内部错误，数据接口不存在\n" in GBK.
constexpr char kNoRequestClient[] =
    "\xC4\xDA\xB2\xBF\xB4\xED\xCE\xF3\xA3\xAC\xCA\xFD\xBE\xDD\xBD\xD3\xBF\xDA\xB2\xBB\xB4\xE6\xD4\xDA\n";

// How long the live loop sleeps between checks when nothing wakes it.
constexpr std::chrono::milliseconds kLiveStep{3000};

constexpr char kDaily[] = "1d";

}  // namespace

// ---- The run slot ------------------------------------------------------------

ImplementInterface::RunSlot::RunSlot(ImplementInterface& runtime) : m_runtime(runtime) {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id passed = self;
  if (runtime.run_handover.compare_exchange_strong(passed, std::thread::id())) {
    m_held = true;  // passed on by the holder that called us
    return;
  }
  if (runtime.run_active.exchange(true)) return;  // another run holds it
  m_held = m_taken = true;
  runtime.run_thread.store(self);
  {
    std::lock_guard<std::mutex> lock(runtime.run_error_mutex);
    runtime.run_error.clear();
  }
  runtime.run_ended.store(false);
  runtime.next_poll = std::chrono::steady_clock::now() + kPollStep;
}

ImplementInterface::RunSlot::~RunSlot() {
  // A hold passed on that nobody took (a mode without a run) lapses here.
  std::thread::id self = std::this_thread::get_id();
  m_runtime.run_handover.compare_exchange_strong(self, std::thread::id());
  if (!m_taken) return;
  m_runtime.run_thread.store(std::thread::id());
  m_runtime.run_active.store(false);
}

void ImplementInterface::RunSlot::PassOn() {
  if (m_held) m_runtime.run_handover.store(std::this_thread::get_id());
}

int ImplementInterface::RefuseRun() {
  const std::string text = "run refused: a run of strategy \"" + strategy_id +
                           "\" is in progress; one run at a time, the one in progress goes on\n";
  AccessLog(kLogError, text);
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s", text.c_str());
  return kErrStrategyServiceCall;
}

void ImplementInterface::EndRun(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(run_error_mutex);
    if (run_ended.load()) return;
    run_error = why;
    run_ended.store(true);
  }
  AccessLog(kLogError, "run ended by an error: " + why + "\n");
  {
    // A live loop waiting wakes for it.
    std::lock_guard<std::mutex> lock(live_mutex);
  }
  live_cond.notify_all();
}

void ImplementInterface::FailRun(const std::string& what) {
  if (RunEnded()) return;
  EndRun("a callback threw: " + what);
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "run ended by an error: a callback threw: %s\n",
                          what.c_str());
}

bool ImplementInterface::PollRun() {
  if (const int sig = RunSignals::Caught(); sig != 0 && !RunEnded()) {
    EndRun(std::string("the process was sent ") + RunSignals::Name(sig));
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr,
                            "run ended by an error: the process was sent %s\n", RunSignals::Name(sig));
  }
  if (run_poll && !RunEnded()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_poll) {
      next_poll = now + kPollStep;
      try {
        run_poll();
      } catch (const abi::__forced_unwind&) {
        throw;
      } catch (const std::exception& e) {
        FailRun(e.what());
      }
    }
  }
  return !RunEnded();
}

void ImplementInterface::Warn(const std::string& text) {
  AccessLog(kLogWarn, text + "\n");
  Tell(text, text);
}

void ImplementInterface::Tell(const std::string& utf8, const std::string& gbk) {
  if (run_warning) {
    run_warning(utf8);
  } else {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "warning: %s\n", gbk.c_str());
  }
}

void ImplementInterface::WarnUnloadedFrequencies() {
  std::vector<std::shared_ptr<SubDetail> > details;
  {
    std::lock_guard<std::mutex> lock(sub_mutex);
    for (const auto& entry : subscriptions) {
      if (entry.first != kDaily && entry.second) details.push_back(entry.second);
    }
  }
  for (const std::shared_ptr<SubDetail>& detail : details) {
    const std::vector<std::string> symbols = detail->Symbols();
    if (symbols.empty()) continue;
    std::string list;
    for (const std::string& symbol : symbols) list += (list.empty() ? "" : ",") + symbol;
    Warn("frequency \"" + detail->name + "\" (" + list +
         ") is never loaded by a backtest, which replays daily bars (\"" + kDaily +
         "\") only: these subscriptions get no bars");
  }
}

// ---- Runs ----------------------------------------------------------------------

int ImplementInterface::run() { return Run(); }

int ImplementInterface::Run() {
  RunSlot slot(*this);
  if (!slot.held()) return RefuseRun();
  // SIGTERM and SIGINT end a backtest in order: the run ends at its next
  // poll, its lines are written below, and then the signal is raised again
  // as the guard goes.
  std::optional<RunSignals> signals;
  if (IsBackTestStrategy()) signals.emplace();
  // A failing run leaves the machinery up: the strategy's destructor
  // releases it, once, as it does after every other run.
  int result = 0;
  GuardRun([&] {
    if (IsBackTestStrategy()) {
      if (!RunEnded()) {
        slot.PassOn();
        result = RunBackTesting();
      }
      GQueueMgrWrap::Stop(false);
    } else if (IsLiveStrategy()) {
      if (!RunEnded()) {
        slot.PassOn();
        RunLive();
      }
    } else {
      Warn("no run mode set (set_mode: 1 live, 2 backtest): the run did nothing");
    }
  });
  if (!RunEnded()) return result;
  // Ended early (a callback threw, Ctrl-C, a signal): the lines the run
  // produced are in the file before it returns, whatever ends the process
  // next.
  LogHelp::GetInstance()->Sync();
  return kErrStrategyServiceCall;
}

int ImplementInterface::RunLive() {
  RunSlot slot(*this);
  if (!slot.held()) return RefuseRun();
  if (user_api == nullptr) {
    AccessLog(kLogInfo, kNoRequestClient);
    return -1;
  }
  live_stop.store(false);
  on_init();
  const auto step = run_poll ? std::chrono::milliseconds(kPollStep) : kLiveStep;
  std::unique_lock<std::mutex> lock(live_mutex);
  while (!IsStop() && !live_stop.load() && !RunEnded()) {
    live_cond.wait_for(lock, step);
    if (!run_poll) continue;
    // Without the loop's mutex: the poll may wait for the interpreter, and
    // a stop asked for meanwhile is seen by the flag.
    lock.unlock();
    PollRun();
    lock.lock();
  }
  return RunEnded() ? kErrStrategyServiceCall : 0;
}

void ImplementInterface::RequestStop() {
  {
    // Under the loop's mutex, so a loop about to wait sees the request.
    std::lock_guard<std::mutex> lock(live_mutex);
    live_stop.store(true);
  }
  live_cond.notify_all();
}

}  // namespace VQApi
