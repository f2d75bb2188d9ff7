// A name server for the connectors' bounded host lookup
// (cutil/host_lookup.h) that a test can make stall. Until Stall() it answers
// every name with the address it was given (none: finds nothing); after it,
// every lookup waits until Release() or the end of this object, then finds
// nothing. The lookups share its state, so one that is still waiting after
// its caller gave up ends cleanly once released.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "cutil/host_lookup.h"

namespace vqtest {

class StalledResolver {
 public:
  explicit StalledResolver(boost::asio::ip::tcp::endpoint answer = boost::asio::ip::tcp::endpoint())
      : m_state(std::make_shared<State>()) {
    m_state->answer = answer;
  }
  ~StalledResolver() { Release(); }
  StalledResolver(const StalledResolver&) = delete;
  StalledResolver& operator=(const StalledResolver&) = delete;

  // The resolver to hand to a connector.
  BaseUtilT::HostResolver resolver() const {
    std::shared_ptr<State> state = m_state;
    return [state](const std::string&, unsigned short, boost::asio::ip::tcp::endpoint& endpoint) {
      std::unique_lock<std::mutex> lock(state->mutex);
      ++state->calls;
      if (!state->stalled) {
        endpoint = state->answer;
        return state->answer.port() != 0;
      }
      ++state->waiting;
      state->changed.notify_all();
      state->changed.wait(lock, [&state] { return state->released; });
      return false;
    };
  }

  // Lookups from now on stall.
  void Stall() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stalled = true;
  }
  // Ends every stalled lookup (they find nothing); later ones stall no more.
  void Release() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->released = true;
    m_state->changed.notify_all();
  }
  // Lookups asked for so far.
  int calls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
  }
  // Waits up to `timeout` until `count` lookups have stalled.
  bool WaitForStalled(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    return m_state->changed.wait_for(lock, timeout, [this, count] { return m_state->waiting >= count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    boost::asio::ip::tcp::endpoint answer;
    bool stalled = false;
    bool released = false;
    int calls = 0;
    int waiting = 0;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace vqtest
