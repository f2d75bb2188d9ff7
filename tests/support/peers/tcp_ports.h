// Loopback ports with a known misbehaviour, for connect tests.
#pragma once

#include <cstdint>

namespace vqtest {

// A loopback port on which nobody listens at the moment of the call, so a
// connect to it is refused at once.
std::uint16_t RefusedPort();

// A loopback port whose listener never completes another handshake: its
// accept queue is full and never drained, so the kernel drops further
// connection requests and a connect to it waits for its own time-out, like a
// connect to an unreachable host.
class UnansweredPort {
 public:
  // Takes the given port (0 picks one).
  explicit UnansweredPort(std::uint16_t port = 0);
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  ~UnansweredPort();

  std::uint16_t port() const { return m_port; }
  bool ok() const { return m_filler >= 0; }

 private:
  std::uint16_t m_port = 0;
  int m_listener = -1;
  int m_filler = -1;
};

}  // namespace vqtest
