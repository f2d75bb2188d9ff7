// A gate a test opens once; threads that wait at it block until then
// (a worker held inside a task or a dispatch, released when the test says).
//
// Threads: any thread may open or wait.
#pragma once

#include <condition_variable>
#include <mutex>

namespace vqtest {

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cond.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

}  // namespace vqtest
