/*
 * Keeps a flag under the mutex and tests it before sleeping, so no trigger is missed.
 */
#include "cutil/TriggerCondition.h"

#include <chrono>

namespace BaseUtilT {

bool TriggerCondition::wait_or_out(unsigned int seconds) {
  // A steady-clock deadline is unaffected by changes to the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_until(lock, deadline, [this] { return m_triggered; });
}

void TriggerCondition::trigger() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_triggered = true;
  m_cond.notify_all();
}

}  // namespace BaseUtilT
