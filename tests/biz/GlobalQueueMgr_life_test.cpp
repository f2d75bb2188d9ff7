// Strategies created and destroyed on several threads at once: the shared
// machinery is started once per use and freed only by the release that ends
// the last use. Run under ThreadSanitizer this also shows that the start
// count and the engine and pool pointers are never touched racily.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "link_fixture.h"

namespace {

using VQApi::GlobalQueueMgr;
using VQApi::GQueueMgrWrap;

TEST(MachineryLife, StrategiesRacingCreationAndDestructionStartAndFreeItOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // Started and released once, so the logger and nng's threads that outlive
  // a release are already up when the threads are counted.
  { Strategy warm_up; }
  const int before = linktest::ThreadCount();

  std::atomic<int> ready{0};
  std::atomic<int> runtimes_missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        Strategy strategy;
        // While this strategy lives, the machinery it started is whole.
        std::shared_ptr<VQApi::VQUserApi> api = GQueueMgrWrap::GetUserApi();
        if (!api || !api->GetImplement(&strategy) || GlobalQueueMgr::basic_engine.load() == nullptr ||
            GlobalQueueMgr::queue_rsp_pool.load() == nullptr) {
          ++runtimes_missing;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(runtimes_missing.load(), 0);
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 0);
  EXPECT_EQ(GlobalQueueMgr::basic_engine.load(), nullptr);
  EXPECT_EQ(GlobalQueueMgr::market_engine.load(), nullptr);
  EXPECT_EQ(GlobalQueueMgr::trade_engine.load(), nullptr);
  EXPECT_EQ(GlobalQueueMgr::queue_req_pool.load(), nullptr);
  EXPECT_EQ(GlobalQueueMgr::queue_rsp_pool.load(), nullptr);
  // A machinery started twice would leave the threads of one start behind.
  EXPECT_EQ(linktest::ThreadCount(), before);

  // And it still starts afterwards.
  Strategy after;
  EXPECT_NE(GlobalQueueMgr::basic_engine.load(), nullptr);
  EXPECT_EQ(GQueueMgrWrap::bunique.load(), 1);
}

}  // namespace
