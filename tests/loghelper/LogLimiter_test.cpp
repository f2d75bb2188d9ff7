#include "loghelper/LogLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loghelper/LogHelp.h"
#include "test_env.h"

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

// The totals a limiter reports at the close of its windows.
class Reports {
 public:
  LogLimiter::Report Sink() {
    return [this](std::uint64_t total) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_totals.push_back(total);
      m_changed.notify_all();
    };
  }
  // Waits until `count` reports came; the totals so far.
  std::vector<std::uint64_t> WaitFor(std::size_t count, std::chrono::milliseconds timeout = seconds(5)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_totals.size() >= count; });
    return m_totals;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::uint64_t> m_totals;
};

// A flood shorter than the window, with no line after it: its total is
// reported once the window closes, and not again by the next line.
TEST(LogLimiter, AShortFloodIsTotalledWhenItsWindowCloses) {
  Reports reports;
  // A window long enough for the flood to fit in it on a loaded machine.
  LogLimiter limiter(3, std::chrono::milliseconds(1000), reports.Sink());
  std::uint64_t suppressed = 0;
  int passed = 0;
  for (int i = 0; i < 1000; ++i) {
    if (limiter.Admit(suppressed)) ++passed;
  }
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(reports.WaitFor(1), (std::vector<std::uint64_t>{997}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(reports.WaitFor(2, std::chrono::milliseconds(0)).size(), 1u) << "reported twice";
  ASSERT_TRUE(limiter.Admit(suppressed));
  EXPECT_EQ(suppressed, 0u);
}

// A flood over several windows, from several threads: every line held back
// is counted exactly once, either in a line let through or in a report.
TEST(LogLimiter, EveryLineHeldBackIsCountedOnceInALineOrAReport) {
  Reports reports;
  LogLimiter limiter(2, std::chrono::milliseconds(50), reports.Sink());
  std::atomic<std::uint64_t> held{0}, noted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < end) {
        std::uint64_t suppressed = 0;
        if (limiter.Admit(suppressed)) {
          noted += suppressed;
        } else {
          ++held;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last window closes
  std::uint64_t reported = 0;
  for (std::uint64_t total : reports.WaitFor(0)) reported += total;
  EXPECT_GT(held.load(), 0u);
  EXPECT_EQ(noted.load() + reported, held.load());
}

// The total of a limiter made with a text reaches the running log.
TEST(LogLimiter, TheTotalOfAShortFloodIsLogged) {
  LogHelp* log = LogHelp::GetInstance();
  LogHelp::LogFile("FileRooling", "running.log");
  log->Start();
  LogLimiter limiter("frames dropped", 2, std::chrono::milliseconds(1000));  // the flood fits, even slowly
  std::uint64_t suppressed = 0;
  for (int i = 0; i < 50; ++i) limiter.Admit(suppressed);
  const std::string path = vqtest::TempHome() + "/.quillmarsh/Log/running.log";
  const std::string expected = "[ERROR]  frames dropped (48 similar lines suppressed) ";
  EXPECT_TRUE(vqtest::Eventually([&] { return vqtest::FileText(path).find(expected) != std::string::npos; }))
      << vqtest::FileText(path);
  LogHelp::Release();
}

// A limiter destroyed with a report due makes no report.
TEST(LogLimiter, ALimiterDestroyedBeforeItsWindowClosesReportsNothing) {
  Reports reports;
  {
    LogLimiter limiter(1, std::chrono::milliseconds(100), reports.Sink());
    std::uint64_t suppressed = 0;
    for (int i = 0; i < 10; ++i) limiter.Admit(suppressed);
  }
  EXPECT_TRUE(reports.WaitFor(1, std::chrono::milliseconds(300)).empty());
}

}  // namespace
