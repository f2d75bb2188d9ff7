// The strategy runtime's run modes: the live loop and the backtest hand-off.
#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <exception>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "cutil/log_sink.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// "内部错误，数据接口不存在\n" in GBK.
constexpr char kNoRequestClient[] =
    "\xC4\xDA\xB2\xBF\xB4\xED\xCE\xF3\xA3\xAC\xCA\xFD\xBE\xDD\xBD\xD3\xBF\xDA\xB2\xBB\xB4\xE6\xD4\xDA\n";

// How long the live loop sleeps between checks when nothing wakes it.
constexpr std::chrono::milliseconds kLiveStep{3000};

}  // namespace

int ImplementInterface::run() { return Run(); }

int ImplementInterface::Run() {
  // A failing run leaves the machinery up: the strategy's destructor
  // releases it, once, as it does after every other run.
  int result = 0;
  try {
    if (IsBackTestStrategy()) {
      result = RunBackTesting();
      GQueueMgrWrap::Stop(false);
    } else if (IsLiveStrategy()) {
      RunLive();
    }
  } catch (const std::exception& e) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "Run%s\n", e.what());
  } catch (const abi::__forced_unwind&) {
    throw;  // a thread being ended passes on
  } catch (...) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "Run\n");
  }
  return result;
}

int ImplementInterface::RunLive() {
  if (user_api == nullptr) {
    AccessLog(kLogInfo, kNoRequestClient);
    return -1;
  }
  live_stop.store(false);
  on_init();
  std::unique_lock<std::mutex> lock(live_mutex);
  while (!IsStop() && !live_stop.load()) live_cond.wait_for(lock, kLiveStep);
  return 0;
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
