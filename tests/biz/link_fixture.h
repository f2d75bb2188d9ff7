// Shared pieces of the tests of start-up, links and market data: a strategy
// that records its callbacks, quotes for the pushing peers, link settings
// that point every link at peers of the test, and a thread count.
#pragma once

#include <dirent.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "biz/ImplementInterface.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/LinkSettings.h"
#include "bizreqrsp/VQUserApi.h"
#include "recording_strategy.h"
#include "test_env.h"
#include "wire/BaseStreamO.h"

namespace linktest {

// A live-mode strategy that records its callbacks (see RecordingStrategy),
// the thread of its last tick and that tick. Its live run ends as soon as it
// starts (in on_init), so run returns once the links are open: these tests
// look at what run sets up, not at the live loop.
class Recorder : public RecordingStrategy {
 public:
  Recorder() : RecordingStrategy("user", "token", "strategy-1", 1) {}

  void on_init() override {
    std::shared_ptr<VQApi::VQUserApi> api = VQApi::GQueueMgrWrap::GetUserApi();
    if (std::shared_ptr<VQApi::ImplementInterface> runtime = api ? api->GetImplement(this) : nullptr)
      runtime->RequestStop();
  }

  void on_tick(Tick* tick) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tickThread = std::this_thread::get_id();
      m_lastTick = *tick;
    }
    RecordingStrategy::on_tick(tick);
  }

  std::thread::id TickThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tickThread;
  }
  Tick LastTick() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastTick;
  }

 private:
  std::mutex m_mutex;  // guards the two below
  std::thread::id m_tickThread;
  Tick m_lastTick{};
};

// A real-time quote of a standard code.
inline BEC::SecQuote QuoteOf(const std::string& code) {
  BEC::SecQuote quote;
  quote.code = code;
  quote.price = 10.5f;
  quote.quoteTime = 93001;
  quote.askPrices = {10.6f};
  quote.bidPrices = {10.4f};
  return quote;
}

// Where pull market pipes of the tests listen: a folder of the test's HOME.
inline std::string PipePrefix() { return "ipc://" + vqtest::TempHome() + "/"; }

// Compiled-in settings with the pull pipe prefix of the tests.
inline VQApi::LinkSettings TestLinks() {
  VQApi::LinkSettings links;
  links.market_pipe_prefix = PipePrefix();
  links.data_server_host = "127.0.0.1";
  links.sub_server_host = "127.0.0.1";
  return links;
}

// Threads of this process.
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

}  // namespace linktest
