// One-shot timed waiter behind every synchronous request.
//
// The requester creates a condition before it sends, waits on it with a
// time-out in whole seconds, and the thread that handles the matching response
// triggers it. The trigger is remembered: a response that arrives before the
// wait begins is not lost, and a trigger that comes after the time-out only
// sets the flag. One thread waits; any thread may trigger, as often as it
// likes. The owner destroys the condition once nobody waits on it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace BaseUtilT {

class TriggerCondition {
 public:
  TriggerCondition() = default;
  TriggerCondition(const TriggerCondition&) = delete;
  TriggerCondition& operator=(const TriggerCondition&) = delete;

  // True when triggered before `seconds` seconds have passed (at once when it
  // was triggered earlier); false after the time-out. Spurious wake-ups do not
  // end the wait.
  bool wait_or_out(unsigned int seconds);
  // Sets the triggered flag for good and wakes the waiter.
  void trigger();

 private:
  // Guarded by m_mutex:
  bool m_triggered = false;
  std::condition_variable m_cond;
  std::mutex m_mutex;
};

}  // namespace BaseUtilT
