/*
 * Workers started by init loop in run, taking tasks from the shared queue until stop clears
 * m_running and wakes them; join then waits for their threads. Tasks run through RunGuarded with
 * no pool lock held.
 */
#include "cutil/std_threadgroup.h"

#include "cutil/worker_fault.h"

bool thread_group::is_thread_in(std::thread* thrd) {
  if (thrd == nullptr) return false;
  const std::thread::id id = thrd->get_id();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (std::thread* t : m_threads) {
    if (t->get_id() == id) return true;
  }
  return false;
}

void thread_group::add_thread(std::thread* thrd) {
  // is_thread_in takes m_mutex itself, so it must return before the lock below: std::mutex is not
  // recursive.
  if (thrd == nullptr || is_thread_in(thrd)) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threads.push_back(thrd);
}

namespace BaseUtilT {

MyThreadPool::MyThreadPool(int threadCount) : m_threadCount(threadCount) {}

MyThreadPool::~MyThreadPool() {
  stop();
  join();
}

void MyThreadPool::init() {
  if (m_threadCount <= 0) return;
  std::lock_guard<std::mutex> lock(m_threadsMutex);
  if (!m_threads.empty()) return;
  // Set before the first thread starts, or run could find it false and leave at once.
  m_running = true;
  for (int i = 0; i < m_threadCount; ++i) {
    m_threads.push_back(std::make_unique<std::thread>(&MyThreadPool::run, this));
    m_group.add_thread(m_threads.back().get());
  }
}

void MyThreadPool::run() {
  std::function<void()> task;
  while (m_running) {
    if (!m_tasks.wait_and_pop(task)) break;  // stopped and drained
    // A stopped queue still hands out what it holds, so this check discards a task popped after
    // stop.
    if (!m_running) break;
    if (task) RunGuarded("thread pool task", task);
    task = nullptr;  // release what the task captured before waiting again
  }
}

void MyThreadPool::stop() {
  m_running = false;
  m_tasks.notify_all();
}

void MyThreadPool::join() {
  std::lock_guard<std::mutex> lock(m_threadsMutex);
  const std::thread::id self = std::this_thread::get_id();
  for (auto& t : m_threads) {
    if (t->joinable() && t->get_id() != self) t->join();
  }
}

void MyThreadPool::AddNewTask(const std::function<void()>& task) {
  if (m_running) m_tasks.push(task);
}

}  // namespace BaseUtilT
