// Raw loopback TCP ends for link tests: a listener that accepts connections
// and a dialler, both handing out plain sockets, so that a test can write any
// bytes at all (a broken handshake, a length no frame may have, half a
// message) and close whenever it likes. The kit's links speak either the
// framed TCP of the vendor's servers or nng's SP protocol over "tcp://"; this
// peer knows neither and writes what the test gives it.
//
// Threads: one test thread uses an object at a time. Sockets are closed by
// their RawSocket (or by the listener's destructor for its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vqtest {

// One connected socket; closes on destruction.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : m_fd(fd) {}
  RawSocket(RawSocket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  RawSocket& operator=(RawSocket&& other) noexcept;
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  ~RawSocket() { Close(); }

  bool ok() const { return m_fd >= 0; }
  // Writes every byte; false when the peer is gone.
  bool Write(const std::string& bytes);
  // Reads up to `max` bytes, waiting at most `timeout` for the first; empty
  // on time-out or end of stream.
  std::string Read(std::size_t max, std::chrono::milliseconds timeout);
  // Whether the peer closed the connection within `timeout`.
  bool WaitForClose(std::chrono::milliseconds timeout);
  void Close();

 private:
  int m_fd = -1;
};

// Listens on 127.0.0.1 at the given port (0 picks one).
class RawListener {
 public:
  explicit RawListener(std::uint16_t port = 0);
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  ~RawListener();

  bool ok() const { return m_fd >= 0; }
  std::uint16_t port() const { return m_port; }
  // The next connection; not ok() when none came within `timeout`.
  RawSocket Accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Stops listening; the port is free again.
  void Close();

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

// Connects to 127.0.0.1:port; not ok() when refused.
RawSocket RawConnect(std::uint16_t port);

// A loopback port that was free a moment ago.
std::uint16_t FreePort();

}  // namespace vqtest
