/*
 * Makes loopback ports that refuse connects or leave them waiting. Both kinds bind a socket and
 * read the port number back from the kernel, which picks one when asked for 0. RefusedPort()
 * closes its socket before returning, while UnansweredPort holds its listener and one queued
 * connection until it is destroyed.
 */
#include "peers/tcp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vqtest {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

std::uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t RefusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const std::uint16_t port = BoundPort(fd);
  ::close(fd);  // bound, never listened: connects are refused
  return port;
}

UnansweredPort::UnansweredPort(std::uint16_t port) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(port);
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listener, 0) != 0) {
    // Leaves port() at 0 and ok() false; the destructor still closes the listener.
    return;
  }
  m_port = BoundPort(m_listener);
  // One completed connection fills a backlog of 0.
  m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target = Loopback(m_port);
  // The kernel completes this handshake without an accept(), so the blocking connect returns while
  // the connection stays in the queue.
  if (::connect(m_filler, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(m_filler);
    // Makes ok() false and keeps the destructor from closing the descriptor twice.
    m_filler = -1;
  }
}

UnansweredPort::~UnansweredPort() {
  if (m_filler >= 0) {
    ::close(m_filler);
  }
  if (m_listener >= 0) {
    ::close(m_listener);
  }
}

}  // namespace vqtest
