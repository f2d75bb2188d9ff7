// Collector: a thread-safe list of received messages that a test can wait on.
// Peers append from their own threads; the test thread reads and waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vqtest {

class Collector {
 public:
  void Add(std::string item) {
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      m_items.push_back(std::move(item));
    }
    m_cv.notify_all();
  }

  std::vector<std::string> Items() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_items;
  }

  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_items.size();
  }

  // Waits until at least count items arrived; false when the time ran out.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(m_mtx);
    return m_cv.wait_for(lock, timeout, [&] { return m_items.size() >= count; });
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_items.clear();
  }

 private:
  mutable std::mutex m_mtx;
  mutable std::condition_variable m_cv;
  std::vector<std::string> m_items;
};

}  // namespace vqtest
