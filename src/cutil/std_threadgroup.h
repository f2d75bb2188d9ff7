// Work queues of the kit: a blocking task queue, a fixed pool of worker
// threads over it and the small registry of thread pointers the pool fills.
//
// MyTaskQueue<T> is a first-in-first-out queue that any thread may push to and
// any number of consumers may pop from; a consumer blocks while it is empty.
// `notify_all` stops it for good: pushes are then dropped, consumers take what
// is still queued and then get "nothing" at once instead of blocking. Items are
// owned by the queue while queued and handed out by value.
//
// MyThreadPool runs queued std::function tasks on its own threads. Any thread
// may queue tasks; tasks run outside every lock, so a task may queue further
// tasks on its own pool. With one worker the tasks run one at a time, in queue
// order. A task that throws does not end the process: the worker logs what it
// threw at priority 300 and takes the next task. `stop` refuses new tasks and
// discards those not yet taken, without waiting; `join` then waits until no
// worker runs any more, so the caller may free what the tasks use. The
// destructor does both. `join` and the destructor must be called from outside
// the pool (a worker calling `join` skips only itself).
//
// thread_group lists thread pointers it does not own, under its own mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace BaseUtilT {
namespace noncopyable_ {

// An empty tag type.
struct base_token {
  base_token() = default;
};

// Base of classes that hold resources and must not be copied.
class noncopyable {
 protected:
  noncopyable() = default;
  ~noncopyable() = default;

 public:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace noncopyable_

template <typename T>
class MyTaskQueue {
 public:
  MyTaskQueue() = default;
  MyTaskQueue(const MyTaskQueue&) = delete;
  MyTaskQueue& operator=(const MyTaskQueue&) = delete;

  // Appends the item and wakes one consumer; dropped once the queue is stopped.
  void push(const T& item) { emplace(item); }
  void push(T&& item) { emplace(std::move(item)); }
  // Appends every item in order under one lock and wakes the consumers
  // once; the items are moved out and the vector left empty. Dropped once
  // the queue is stopped.
  void push_all(std::vector<T>&& items) {
    if (items.empty()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_running) {
        for (T& item : items) m_items.push_back(std::move(item));
      }
    }
    const bool one = items.size() == 1;
    items.clear();
    if (one) {
      m_cond.notify_one();
    } else {
      m_cond.notify_all();
    }
  }

  // Blocks until an item can be taken, or the queue is stopped and empty, in
  // which case it returns a default-constructed T at once.
  T wait_and_pop() {
    T item{};
    wait_and_pop(item);
    return item;
  }

  // The same wait, telling the two outcomes apart: true with the front item
  // moved into `item`, false when the queue is stopped and empty.
  bool wait_and_pop(T& item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_items.empty() || !m_running; });
    if (m_items.empty()) return false;
    item = std::move(m_items.front());
    m_items.pop_front();
    return true;
  }

  // The same wait, taking every queued item at once: true with them moved
  // into `items` (emptied first) in queue order, false when the queue is
  // stopped and empty.
  bool wait_and_pop_all(std::deque<T>& items) {
    items.clear();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return !m_items.empty() || !m_running; });
    if (m_items.empty()) return false;
    items.swap(m_items);
    return true;
  }

  // Stops the queue for good and wakes every consumer.
  void notify_all() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_running = false;
    }
    m_cond.notify_all();
  }

 private:
  template <typename U>
  void emplace(U&& item) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_running) return;
      m_items.push_back(std::forward<U>(item));
    }
    m_cond.notify_one();
  }

  // Guarded by m_mutex:
  std::deque<T> m_items;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_running = true;
};

}  // namespace BaseUtilT

class thread_group {
 public:
  thread_group() = default;
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;

  // True when a listed thread has the id of `thrd`; false for null.
  bool is_thread_in(std::thread* thrd);
  // Lists `thrd`; null and a thread already listed are ignored.
  void add_thread(std::thread* thrd);

 private:
  // Guarded by m_mutex:
  std::vector<std::thread*> m_threads;
  std::mutex m_mutex;
};

namespace BaseUtilT {

class MyThreadPool : noncopyable_::noncopyable {
 public:
  explicit MyThreadPool(int threadCount);
  // Stops the pool and waits for its workers.
  ~MyThreadPool();

  // Starts the workers once (a later call does nothing); with a count of 0 or
  // less the pool never runs and drops every task.
  void init();
  // The worker loop; each worker thread runs it.
  void run();
  // Refuses further tasks and wakes the workers; queued tasks not yet taken
  // are discarded. Does not wait: a busy worker finishes its task first.
  void stop();
  // Waits until every worker has left its loop. Call after `stop`.
  void join();
  // Queues a copy of the task while the pool runs; drops it otherwise.
  void AddNewTask(const std::function<void()>& task);

 private:
  MyTaskQueue<std::function<void()> > m_tasks;
  thread_group m_group;
  const int m_threadCount;
  std::atomic<bool> m_running{false};

  // Guarded by m_threadsMutex; in creation order.
  std::vector<std::unique_ptr<std::thread> > m_threads;
  std::mutex m_threadsMutex;
};

}  // namespace BaseUtilT
