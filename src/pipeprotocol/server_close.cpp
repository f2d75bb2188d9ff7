#include "pipeprotocol/server_close.h"

#ifdef __linux__
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#endif

#include <future>
#include <thread>
#include <utility>

#include "cutil/log_sink.h"
#include "pipeprotocol/reply_server.h"

namespace vqpipe {

namespace {

// Pause between two looks at whether nng has removed the connections.
constexpr std::chrono::milliseconds kPollStep{10};

#ifdef __linux__
bool AllZero(const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

// Whether `local`, the local address of a connection, is the listener's
// address `addr` (for an address "any", its port).
bool SameLocalAddress(const sockaddr_storage& local, socklen_t size, const nng_sockaddr& addr) {
  switch (addr.s_family) {
    case NNG_AF_IPC: {
      if (local.ss_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path)) {
        return false;
      }
      const auto& un = reinterpret_cast<const sockaddr_un&>(local);
      const std::size_t room = size - offsetof(sockaddr_un, sun_path);
      const std::size_t length = strnlen(un.sun_path, room);
      return length == std::strlen(addr.s_ipc.sa_path) &&
             std::memcmp(un.sun_path, addr.s_ipc.sa_path, length) == 0;
    }
    case NNG_AF_INET:
    case NNG_AF_INET6: {
      const bool v4 = addr.s_family == NNG_AF_INET;
      const std::uint16_t port = v4 ? addr.s_in.sa_port : addr.s_in6.sa_port;
      const bool any = v4 ? addr.s_in.sa_addr == 0 : AllZero(addr.s_in6.sa_addr, sizeof addr.s_in6.sa_addr);
      if (local.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(local);
        return in.sin_port == port && (any || (v4 && in.sin_addr.s_addr == addr.s_in.sa_addr));
      }
      if (local.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(local);
        return in6.sin6_port == port &&
               (any || (!v4 && std::memcmp(&in6.sin6_addr, addr.s_in6.sa_addr, sizeof in6.sin6_addr) == 0));
      }
      return false;
    }
    default:
      return false;
  }
}

// Whether fd is a connected system socket (not a listening one) whose local
// address is `addr`: on Linux a connection a listener accepted has the
// listener's address, and a connection this process dialled has another.
bool AcceptedAt(int fd, const nng_sockaddr& addr) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    return false;
  }
  int listening = 0;
  socklen_t flag_size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || listening != 0) {
    return false;
  }
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return false;
  }
  return SameLocalAddress(local, size, addr);
}
#endif

}  // namespace

int EndAcceptedConnections(nng_listener listener) {
#ifdef __linux__
  nng_sockaddr addr;
  if (nng_listener_get_addr(listener, NNG_OPT_LOCADDR, &addr) != 0) {
    return -1;
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  const int own = ::dirfd(dir);
  int ended = 0;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) {
      continue;
    }
    // Only shut down, never closed: the descriptor stays nng's, and no
    // other file can take its number meanwhile.
    if (AcceptedAt(static_cast<int>(fd), addr) && ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0) {
      ++ended;
    }
  }
  ::closedir(dir);
  return ended;
#else
  (void)listener;
  return -1;
#endif
}

void CloseListeningSocket(nng_socket sock, nng_listener listener,
                          std::shared_ptr<ConnectionCount> connections, const std::string& name,
                          std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  if (connections->Closing()) {
    // Replies handed to a connection just before the stop get a moment to
    // go out.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPipeSettleMs));
    const auto gone = [&connections] { return connections->connections() == 0; };
    if (!gone() && EndAcceptedConnections(listener) >= 0) {
      // Connections that were still being accepted are ended as they come.
      while (!gone() && std::chrono::steady_clock::now() - start < bound / 2) {
        std::this_thread::sleep_for(kPollStep);
        EndAcceptedConnections(listener);
      }
    }
  }
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  // The counter stays alive while the close runs: nng notifies it until
  // the last connection is gone.
  std::thread closer([sock, connections, closed] {
    nng_close(sock);
    closed->set_value();
  });
  if (done.wait_until(start + bound) == std::future_status::ready) {
    closer.join();
    return;
  }
  closer.detach();
  BaseUtilT::FoundationLog(BaseUtilT::kLogError,
                           name + ": the socket's close did not end within " + std::to_string(bound.count()) +
                               " ms (" + std::to_string(connections->connections()) +
                               " connection(s) left); it is left to end with the process");
}

}  // namespace vqpipe
