/*
 * Checks a flag that one thread sets with trigger() and another awaits with wait_or_out(seconds),
 * which returns true once the flag is set and false when the time runs out. The flag sticks: a
 * trigger that comes before the wait, or after a wait that timed out, still satisfies the next
 * one.
 */
#include "cutil/TriggerCondition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using BaseUtilT::TriggerCondition;
using Clock = std::chrono::steady_clock;

TEST(TriggerCondition, AnEarlierTriggerIsRemembered) {
  TriggerCondition c;
  c.trigger();
  c.trigger();  // a repeated trigger changes nothing
  EXPECT_TRUE(c.wait_or_out(5));
  EXPECT_TRUE(c.wait_or_out(0));
}

TEST(TriggerCondition, ZeroSecondsWithoutTriggerIsAnImmediateTimeOut) {
  TriggerCondition c;
  EXPECT_FALSE(c.wait_or_out(0));
}

TEST(TriggerCondition, TimeOutIsCountedInSeconds) {
  TriggerCondition c;
  const auto begin = Clock::now();
  EXPECT_FALSE(c.wait_or_out(2));
  // Only the lower bound is checked, since a loaded machine may wake the waiter later than asked.
  EXPECT_GE(Clock::now() - begin, std::chrono::seconds(2));
}

TEST(TriggerCondition, ATriggerAfterTheTimeOutOnlySetsTheFlag) {
  TriggerCondition c;
  EXPECT_FALSE(c.wait_or_out(1));
  c.trigger();
  EXPECT_TRUE(c.wait_or_out(0));
}

TEST(TriggerCondition, TriggerFromAnotherThreadEndsTheWait) {
  TriggerCondition c;
  std::thread responder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.trigger();
  });
  EXPECT_TRUE(c.wait_or_out(30));
  responder.join();
}

// Many requests at once, each answered by its own thread before, during or
// while its waiter starts: every waiter sees its trigger.
TEST(TriggerCondition, ManyConcurrentRequestsAreEachAnswered) {
  constexpr int kRequests = 64;
  std::vector<std::unique_ptr<TriggerCondition> > conds;
  for (int i = 0; i < kRequests; ++i) conds.push_back(std::make_unique<TriggerCondition>());
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      if (conds[i]->wait_or_out(30)) ++answered;
    });
    threads.emplace_back([&, i] {
      // Requests 0, 3, 6 and so on are answered about 5 ms late, so their waiters have probably
      // blocked by then; the others race with the start of the wait.
      if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      conds[i]->trigger();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, kRequests);
}
