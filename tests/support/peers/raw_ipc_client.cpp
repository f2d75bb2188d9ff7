/*
 * Speaks nng's ipc framing by hand over Unix stream sockets, as a client that chooses its length
 * fields and as a listener that can stop reading. Both turn the address into a socket path, trade
 * the SP header and only then store the connection in fd_. A value of -1 means no connection, and
 * the calls that use the connection test for it first. On the listener, Accept must succeed before
 * there is anything to read.
 */
#include "peers/raw_ipc_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vqtest {

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer a
    // false return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    // End of stream before size bytes is a failure too, and data may then be partly filled.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The socket file of an "ipc://" address; false when it is not one or too
// long.
bool SocketAddress(const std::string& url, sockaddr_un& address, std::string& path) {
  static const std::string kScheme = "ipc://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
  path = url.substr(kScheme.size());
  address = sockaddr_un{};
  // The path must be shorter than sun_path, since the copy below includes the terminating zero.
  // With Linux's 108 bytes, 107 characters fit and 108 do not.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Writes this side's SP header and reads the other's.
bool ExchangeHeader(int fd, std::uint16_t protocol) {
  const char header[8] = {
      0, 'S', 'P', 0, static_cast<char>(protocol >> 8), static_cast<char>(protocol & 0xFF), 0, 0};
  char answer[8];
  // Both sides can write first without blocking each other, as 8 bytes fit in the socket buffer.
  // Of the answer only the letters are checked; its protocol number is not compared.
  return WriteAll(fd, header, sizeof header) && ReadAll(fd, answer, sizeof answer) && answer[1] == 'S' &&
         answer[2] == 'P';
}

}  // namespace

RawIpcClient::RawIpcClient(const std::string& url, std::uint16_t protocol) {
  sockaddr_un address;
  std::string path;
  if (!SocketAddress(url, address, path)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !ExchangeHeader(fd, protocol)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawIpcClient::~RawIpcClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawIpcClient::SendFrame(std::uint64_t length, const std::string& bytes) {
  if (fd_ < 0) return false;
  char header[9];
  header[0] = 1;
  // Most significant byte first: a length of 300 gives six zero bytes, then 1 (300 >> 8) and 44.
  // The length is not compared with bytes.size().
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<char>(length >> (56 - 8 * i));
  return WriteAll(fd_, header, sizeof header) && WriteAll(fd_, bytes.data(), bytes.size());
}

bool RawIpcClient::ClosedByPeer(int timeout_ms) {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char scratch[4096];
  for (;;) {
    // Worked out anew on each turn, so a listener that keeps sending cannot stretch the wait past
    // the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd_, scratch, sizeof scratch);
    if (n <= 0) return true;
  }
}

RawIpcListener::RawIpcListener(const std::string& url, std::uint16_t protocol) : protocol_(protocol) {
  sockaddr_un address;
  if (!SocketAddress(url, address, path_)) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return;
  // bind creates the socket file and fails when the path already exists, which leaves listening()
  // false.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
}

RawIpcListener::~RawIpcListener() {
  if (fd_ >= 0) ::close(fd_);
  // listen_fd_ is set only after a successful bind, so a file that belongs to another listener is
  // not unlinked.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
}

bool RawIpcListener::Accept(int timeout_ms) {
  if (listen_fd_ < 0) return false;
  pollfd p{listen_fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  const int fd = ::accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return false;
  // timeout_ms covers the wait for a connection; this exchange blocks until the other side sends
  // its header or closes.
  if (!ExchangeHeader(fd, protocol_)) {
    ::close(fd);
    return false;
  }
  // The former connection is dropped only now, so a failed Accept leaves it in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

void RawIpcListener::StopReading() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RD);
}

bool RawIpcListener::WaitForBytes(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // POLLIN is raised at end of stream as well, so true may also mean that the other side closed;
  // the next read then returns 0.
  return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0;
}

std::size_t RawIpcListener::Drain(int quiet_ms) {
  std::size_t drained = 0;
  char buffer[65536];
  // The quiet time starts again after each read, so the whole call may last much longer than
  // quiet_ms.
  while (WaitForBytes(quiet_ms)) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
  return drained;
}

bool RawIpcListener::ReadMessage(std::string* message, int timeout_ms) {
  char header[9];
  if (!WaitForBytes(timeout_ms) || !ReadAll(fd_, header, sizeof header) || header[0] != 1) return false;
  std::uint64_t length = 0;
  // The cast to unsigned char matters: a byte of 0x80 or more could otherwise be sign-extended and
  // set all the higher bits. Bytes 1 and 44 at the end give (1 << 8) | 44 = 300.
  for (int i = 1; i < 9; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  // Lengths above 1 GiB are refused before the allocation below.
  if (length > (std::uint64_t(1) << 30)) return false;
  message->assign(static_cast<std::size_t>(length), '\0');
  // An empty message has no bytes to wait for, so it succeeds at once.
  return length == 0 || (WaitForBytes(timeout_ms) && ReadAll(fd_, &(*message)[0], message->size()));
}

}  // namespace vqtest
