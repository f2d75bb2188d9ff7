/*
 * Hands out plain loopback TCP sockets from the accepting and the connecting side, with no framing
 * of its own. A failed accept or connect gives a socket holding a negative descriptor, so callers
 * check ok() first. Each descriptor has one owner: a move leaves -1 behind, and Close may be
 * called repeatedly.
 */
#include "peers/raw_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vqtest {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int rv;
  do {
    // An interrupted poll starts again with the full timeout. The result is also true for a closed
    // or failed connection, which the recv that follows then reports.
    rv = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (rv < 0 && errno == EINTR);
  return rv > 0;
}

}  // namespace

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
  // Without this check a self-move would close the very socket it should keep.
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

bool RawSocket::Write(const std::string& bytes) {
  std::size_t done = 0;
  while (m_fd >= 0 && done < bytes.size()) {
    const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Writing an empty string succeeds on an open socket and fails on a closed one.
  return m_fd >= 0;
}

std::string RawSocket::Read(std::size_t max, std::chrono::milliseconds timeout) {
  if (m_fd < 0 || !Readable(m_fd, timeout)) {
    return std::string();
  }
  std::string bytes(max, '\0');
  // One recv only, so fewer than max bytes may come back while more are on their way.
  const ssize_t n = ::recv(m_fd, &bytes[0], max, 0);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

bool RawSocket::WaitForClose(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (m_fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(m_fd, left)) {
      return false;
    }
    const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    // Bytes received meanwhile are dropped. Errors such as a reset count as a close; EINTR and
    // EAGAIN only lead to another wait.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      return true;
    }
  }
  return true;
}

void RawSocket::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

RawListener::RawListener(std::uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) {
    return;
  }
  // SO_REUSEADDR lets a fixed port be bound again while old connections on it are still in
  // TIME_WAIT.
  const int one = 1;
  ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = Loopback(port);
  socklen_t len = sizeof addr;
  if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Close();
    return;
  }
  // getsockname has overwritten addr, so this is the port the kernel picked when 0 was asked for.
  m_port = ntohs(addr.sin_port);
}

RawListener::~RawListener() { Close(); }

RawSocket RawListener::Accept(std::chrono::milliseconds timeout) {
  if (m_fd < 0 || !Readable(m_fd, timeout)) {
    return RawSocket();
  }
  // A failed accept4 returns -1, which makes the socket not ok().
  return RawSocket(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
}

void RawListener::Close() {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

RawSocket RawConnect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return RawSocket();
  }
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return RawSocket();
  }
  return RawSocket(fd);
}

std::uint16_t FreePort() {
  // Binding port 0 finds the number; the probe releases it on return, so another process may take
  // it before the caller does.
  RawListener probe;
  return probe.port();
}

}  // namespace vqtest
