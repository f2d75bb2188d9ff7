#include "loghelper/LogLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using Clock = LogLimiter::Clock;
using std::chrono::seconds;

TEST(LogLimiter, AFloodPassesAtMostTheBurstPerWindowAndTheNextLineCountsTheRest) {
  LogLimiter limiter(3, seconds(10));
  const Clock::time_point t0 = Clock::now();
  std::uint64_t suppressed = 99;
  int passed = 0;
  for (int i = 0; i < 100000; ++i) {
    if (limiter.Admit(suppressed, t0 + std::chrono::microseconds(i))) {
      ++passed;
      EXPECT_EQ(suppressed, 0u);
    }
  }
  EXPECT_EQ(passed, 3);
  // The first line of the next window reports what was held back.
  ASSERT_TRUE(limiter.Admit(suppressed, t0 + seconds(11)));
  EXPECT_EQ(suppressed, 99997u);
  EXPECT_EQ(LogLimiter::Note(suppressed), " (99997 similar lines suppressed)");
  ASSERT_TRUE(limiter.Admit(suppressed, t0 + seconds(11)));
  EXPECT_EQ(suppressed, 0u);
  EXPECT_EQ(LogLimiter::Note(0), "");
}

TEST(LogLimiter, ThreadsFloodingAtOnceShareOneBudget) {
  LogLimiter limiter(5, std::chrono::hours(1));
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::uint64_t suppressed = 0;
      for (int i = 0; i < 10000; ++i) {
        if (limiter.Admit(suppressed)) ++passed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(passed.load(), 5);
}

}  // namespace
