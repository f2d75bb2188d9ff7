/*
 * Tests the blocking MyTaskQueue, the thread_group set of thread pointers, and MyThreadPool, whose
 * workers run queued tasks. A queue is stopped by notify_all(): it then drops pushes but still
 * hands out what it holds. A pool accepts tasks only between init() and stop(), and join() or the
 * destructor waits for tasks that are already running. Tests follow the progress of tasks through
 * Countdown and Gate, and a replaced operator new lets a task make the next allocation of its own
 * thread fail.
 */
#include "cutil/std_threadgroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "loghelper/LogHelp.h"

using BaseUtilT::MyTaskQueue;
using BaseUtilT::MyThreadPool;

// Allocation failures on demand: the next t_failAllocations allocations of the
// calling thread throw std::bad_alloc, as when memory runs out.
namespace {
// Because the counter belongs to one thread, a worker that arms it does not disturb allocations of
// the test thread.
thread_local int t_failAllocations = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_failAllocations > 0) {
    // Counted down before the throw, so a value of 1 fails one allocation and the next one
    // succeeds.
    --t_failAllocations;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Kept out of line: inlined into a delete expression, free() would look
// mismatched with the new expression to the compiler.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
// The sized form must be replaced as well, since the memory comes from malloc whichever form a
// delete expression picks.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vqtest::Gate;

// Counts finished tasks and lets the test wait for a number of them.
class Countdown {
 public:
  void done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    // Notifying under the lock keeps a waiter from returning, and perhaps destroying this object,
    // before notify_all has finished with the condition.
    m_cond.notify_all();
  }
  void wait_for(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is tested before blocking, so tasks that finished before the call are not missed;
    // >= also accepts a count that has already gone past n.
    m_cond.wait(lock, [&] { return m_count >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_count = 0;
};

}  // namespace

TEST(MyTaskQueue, StoppedQueueHandsOutWhatItHoldsThenDefaults) {
  MyTaskQueue<std::string> q;
  q.push("a");
  q.push("b");
  q.notify_all();
  q.push("late");  // dropped
  EXPECT_EQ(q.wait_and_pop(), "a");
  EXPECT_EQ(q.wait_and_pop(), "b");
  // This form cannot tell an empty string that was queued from a stopped queue; the form below
  // can, through its return value.
  EXPECT_EQ(q.wait_and_pop(), "");  // stopped and empty: at once
  std::string item = "untouched";
  EXPECT_FALSE(q.wait_and_pop(item));
  EXPECT_EQ(item, "untouched");
}

// Items pushed together keep their order behind what was queued before; a
// stopped queue drops them like single pushes.
TEST(MyTaskQueue, PushAllQueuesEveryItemInOrderUntilStopped) {
  MyTaskQueue<std::string> q;
  q.push("a");
  q.push_all({"b", "c", "d"});
  q.push_all({});
  for (const char* want : {"a", "b", "c", "d"}) EXPECT_EQ(q.wait_and_pop(), want);
  q.notify_all();
  q.push_all({"late", "later"});
  std::string item;
  EXPECT_FALSE(q.wait_and_pop(item));
}

TEST(MyTaskQueue, StopWakesEveryBlockedConsumer) {
  MyTaskQueue<int> q;
  std::atomic<int> woken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      int item = -1;
      if (!q.wait_and_pop(item)) ++woken;
    });
  }
  // Some consumers may not have started waiting yet. The stop is remembered, so they return false
  // as well and the count reaches 4 in either case.
  q.notify_all();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(woken, 4);
}

TEST(MyTaskQueue, ManyProducersManyConsumersLoseNothingAndKeepEachProducersOrder) {
  constexpr int kProducers = 8, kConsumers = 4, kPerProducer = 5000;
  MyTaskQueue<int> q;
  std::vector<std::vector<int> > seen(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    // mine is bound to this consumer's own vector when the thread is created, so the consumers
    // need no lock and later changes of c do not matter.
    consumers.emplace_back([&q, &mine = seen[c]] {
      int item;
      while (q.wait_and_pop(item)) mine.push_back(item);
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      // The number encodes its producer: item 5 of producer 2 is 10005, and 10005 / 5000 gives 2
      // again below.
      for (int i = 0; i < kPerProducer; ++i) q.push(p * kPerProducer + i);
    });
  }
  for (auto& t : producers) t.join();
  // The stop must follow the join of the producers, as any push after it would be dropped and
  // leave a count of 0.
  q.notify_all();  // consumers drain what is left, then leave
  for (auto& t : consumers) t.join();

  std::vector<int> count(kProducers * kPerProducer, 0);
  for (const auto& mine : seen) {
    // Order is checked within one consumer's list, because nothing orders the lists of different
    // consumers against each other. -1 lies below the first item, 0.
    std::vector<int> last(kProducers, -1);
    for (int item : mine) {
      ++count[item];
      int producer = item / kPerProducer;
      EXPECT_LT(last[producer], item) << "a consumer saw producer " << producer << " out of order";
      last[producer] = item;
    }
  }
  for (int n : count) ASSERT_EQ(n, 1);
}

// Items pushed together arrive together: a consumer that takes all at once
// finds each producer's group whole and in order; a stopped queue drops a
// group and hands out what it still holds.
TEST(MyTaskQueue, GroupsPushedTogetherAreTakenWholeAndInOrder) {
  constexpr int kProducers = 4, kGroups = 2000, kGroup = 7;
  MyTaskQueue<int> q;
  std::vector<int> seen;
  std::thread consumer([&] {
    std::deque<int> items;
    while (q.wait_and_pop_all(items)) {
      EXPECT_EQ(items.size() % kGroup, 0u) << "a group was split";
      seen.insert(seen.end(), items.begin(), items.end());
    }
  });
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&q, p] {
      std::vector<int> group;
      for (int g = 0; g < kGroups; ++g) {
        // Each group is seven consecutive numbers starting at a multiple of 7: producer 1, group 3
        // begins at (2000 + 3) * 7 = 14021.
        for (int i = 0; i < kGroup; ++i) group.push_back((p * kGroups + g) * kGroup + i);
        q.push_all(std::move(group));
        // push_all leaves the moved vector empty, and the next round relies on that when it fills
        // group again without clearing it.
        EXPECT_TRUE(group.empty());
      }
    });
  }
  for (auto& t : producers) t.join();
  q.notify_all();
  consumer.join();
  ASSERT_EQ(seen.size(), std::size_t(kProducers) * kGroups * kGroup);
  // Whole groups were appended one after another, so each group must start at an index that is a
  // multiple of 7.
  for (std::size_t i = 0; i < seen.size(); i += kGroup) {
    for (int k = 1; k < kGroup; ++k) ASSERT_EQ(seen[i + k], seen[i] + k) << "at " << i;
  }

  MyTaskQueue<int> stopped;
  stopped.push(1);
  stopped.notify_all();
  std::vector<int> late = {2, 3};
  stopped.push_all(std::move(late));
  // The 9 shows that old contents are replaced, not added to. When the queue is stopped and empty,
  // the target is left empty, while wait_and_pop leaves its target as it was.
  std::deque<int> items = {9};
  EXPECT_TRUE(stopped.wait_and_pop_all(items));
  EXPECT_EQ(items, std::deque<int>{1});
  EXPECT_FALSE(stopped.wait_and_pop_all(items));
  EXPECT_TRUE(items.empty());
}

TEST(ThreadGroup, NullAndDuplicatesAreIgnored) {
  thread_group group;
  EXPECT_FALSE(group.is_thread_in(nullptr));
  group.add_thread(nullptr);

  std::thread a([] {});
  std::thread b([] {});
  EXPECT_FALSE(group.is_thread_in(&a));
  group.add_thread(&a);
  group.add_thread(&a);
  EXPECT_TRUE(group.is_thread_in(&a));
  EXPECT_FALSE(group.is_thread_in(&b));
  // The test joins both threads itself, since destroying a std::thread that is still joinable ends
  // the program.
  a.join();
  b.join();
}

TEST(MyThreadPool, TasksOutsideTheRunningPeriodAreDropped) {
  struct Case {
    const char* name;
    int threads;
  };
  for (const Case& c : {Case{"no threads", 0}, Case{"negative count", -1}, Case{"one thread", 1}}) {
    SCOPED_TRACE(c.name);
    std::atomic<int> ran{0};
    {
      MyThreadPool pool(c.threads);
      pool.AddNewTask([&] { ++ran; });  // before init
      pool.init();
      Countdown done;
      pool.AddNewTask([&] { done.done(); });
      // With a count of 0 or -1 there is no worker to run the task, and waiting for it would block
      // forever.
      if (c.threads > 0) done.wait_for(1);
      pool.stop();
      pool.join();
      pool.AddNewTask([&] { ++ran; });  // after stop
      pool.init();                      // a second init does not revive it
      pool.AddNewTask([&] { ++ran; });
    }
    // Checked after the pool is destroyed, when no worker is left that could still raise the
    // count.
    EXPECT_EQ(ran, 0);
  }
}

TEST(MyThreadPool, OneWorkerRunsTasksOneAtATimeInQueueOrder) {
  MyThreadPool pool(1);
  pool.init();
  std::vector<std::string> trace;  // touched by the single worker only
  Countdown done;
  for (const char* name : {"A", "B", "C"}) {
    pool.AddNewTask([&trace, &done, name] {
      trace.push_back(std::string(name) + "+");
      // Gives another worker, if there were one, the chance to slip in between the two marks,
      // which would show as A+ B+ A-.
      std::this_thread::yield();
      trace.push_back(std::string(name) + "-");
      done.done();
    });
  }
  done.wait_for(3);
  pool.stop();
  pool.join();
  EXPECT_EQ(trace, (std::vector<std::string>{"A+", "A-", "B+", "B-", "C+", "C-"}));
}

TEST(MyThreadPool, ManyProducersOneWorkerKeepsEachProducersOrder) {
  constexpr int kProducers = 8, kPerProducer = 2000;
  MyThreadPool pool(1);
  pool.init();
  std::vector<std::vector<int> > ran(kProducers);  // touched by the worker only
  Countdown done;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        pool.AddNewTask([&, p, i] {
          ran[p].push_back(i);
          done.done();
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  // All 16000 tasks must have run before stop(), because tasks still queued at that point may
  // never run.
  done.wait_for(kProducers * kPerProducer);
  pool.stop();
  pool.join();
  for (int p = 0; p < kProducers; ++p) {
    ASSERT_EQ(ran[p].size(), static_cast<size_t>(kPerProducer));
    for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(ran[p][i], i) << "producer " << p;
  }
}

TEST(MyThreadPool, SeveralWorkersRunEveryTaskExactlyOnce) {
  constexpr int kTasks = 10000;
  MyThreadPool pool(4);
  pool.init();
  std::vector<std::atomic<int> > runs(kTasks);
  Countdown done;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      // Producer 1 queues tasks 1, 5, 9 and so on; together the four cover every index once.
      for (int i = p; i < kTasks; i += 4) {
        pool.AddNewTask([&, i] {
          ++runs[i];
          done.done();
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  done.wait_for(kTasks);
  pool.stop();
  pool.join();
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i;
}

TEST(MyThreadPool, ATaskMayQueueMoreTasksOnItsOwnPool) {
  MyThreadPool pool(1);
  pool.init();
  Countdown done;
  // Each call runs in a task of its own, from chain(100) down to chain(0), 101 tasks in all. If
  // AddNewTask waited for the worker, the single worker would block on itself at the first step.
  std::function<void(int)> chain = [&](int left) {
    if (left == 0) {
      done.done();
      return;
    }
    pool.AddNewTask([&, left] { chain(left - 1); });
  };
  pool.AddNewTask([&] { chain(100); });
  done.wait_for(1);
}

TEST(MyThreadPool, AThrowingTaskIsLoggedAndTheWorkerGoesOn) {
  LogHelp::LogFile("FileRooling", "running.log");
  LogHelp::GetInstance()->Start();
  {
    MyThreadPool pool(1);
    pool.init();
    Countdown done;
    pool.AddNewTask([] { throw std::runtime_error("task failed"); });
    pool.AddNewTask([] { throw 42; });
    pool.AddNewTask([&] { done.done(); });
    done.wait_for(1);
  }
  // The worker has been joined with the pool by now, so both reports were made before the log is
  // closed and read back.
  LogHelp::Release();
  std::ifstream file(get_log_file() + "running.log");
  std::vector<std::string> lines;
  // Cuts everything up to the first ']', which varies between runs. Without a ']' find gives npos,
  // npos + 1 wraps to 0, and the whole line is kept.
  for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(']') + 1));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[ERROR]  thread pool task threw: task failed ",
                       "[ERROR]  thread pool task threw an exception that is not a std::exception ",
                   }));
}

// Reporting what a task threw needs memory; when none is left the report is
// dropped and the worker still goes on with the next task.
TEST(MyThreadPool, AWorkerSurvivesAReportThatRunsOutOfMemory) {
  MyThreadPool pool(1);
  pool.init();
  Countdown done;
  // In each task the next allocation, the first one of the report, fails.
  pool.AddNewTask([] {
    // Built before the failure is armed, as storing its text can allocate; armed earlier, the
    // failure could hit this constructor instead of the report.
    std::runtime_error error("task failed");
    t_failAllocations = 1;
    throw error;
  });
  pool.AddNewTask([] {
    t_failAllocations = 1;
    throw 42;
  });
  // Runs only if the single worker outlived both failed reports.
  pool.AddNewTask([&] { done.done(); });
  done.wait_for(1);
}

TEST(MyThreadPool, JoinWaitsForTheTaskInFlightAndQueuedTasksNeverRun) {
  MyThreadPool pool(1);
  pool.init();
  Gate started, release;
  std::atomic<bool> finished{false};
  std::atomic<int> laterRan{0};
  pool.AddNewTask([&] {
    started.open();
    release.wait();
    finished = true;
  });
  // Once the only worker is known to be inside the first task, the five tasks added next are sure
  // to stay queued behind it.
  started.wait();
  for (int i = 0; i < 5; ++i) pool.AddNewTask([&] { ++laterRan; });

  pool.stop();  // does not wait
  std::atomic<bool> joined{false};
  // join() runs on a thread of its own because the test thread still has to open the gate; calling
  // it here would block both forever.
  std::thread joiner([&] {
    pool.join();
    joined = true;
  });
  // A slow joiner cannot make the check below fail: the pause only gives a join that returns too
  // early the time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined) << "join returned while a task was still running";
  release.open();
  joiner.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(laterRan, 0);
}

TEST(MyThreadPool, DestructorWaitsForWorkersInFlight) {
  std::atomic<int> finished{0};
  {
    MyThreadPool pool(3);
    pool.init();
    Countdown started;
    for (int i = 0; i < 3; ++i) {
      pool.AddNewTask([&] {
        started.done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
    }
    // All three tasks must be running before the pool goes out of scope; one still queued could be
    // dropped, and the final count would fall short of 3.
    started.wait_for(3);
  }
  EXPECT_EQ(finished, 3);
}
