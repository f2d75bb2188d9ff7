/*
 * Wraps system calls in functions that mostly have a Windows and a Linux body, chosen at compile
 * time. Sending is split in two: SendNoWait writes what fits and reports a full socket as 0 bytes
 * with a clear error, and WaitWritable can then wait for room before the next try. Neither closes
 * the socket, which stays with the caller.
 */
#include "quant/windows/relay_os.h"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vqrelay {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsPeerReset(const boost::system::error_code& ec) { return ec == boost::asio::error::connection_reset; }

#ifdef _WIN32

const char kPathSeparator = '\\';

std::uint32_t ProcessorCount() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

bool MakeFolder(const char* path) {
  if (!::CreateDirectoryA(path, nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  // ERROR_ALREADY_EXISTS is also given for a plain file of that name, so the attributes must
  // confirm a folder.
  const DWORD attributes = ::GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool LocalTime(std::time_t when, std::tm& local) { return ::localtime_s(&local, &when) == 0; }

std::size_t SendNoWait(NativeSocket socket, const char* data, std::size_t size,
                       boost::system::error_code& ec) {
  ec.clear();
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    ec = boost::system::error_code(::WSAGetLastError(), boost::system::system_category());
    return 0;
  }
  for (;;) {
    // Winsock takes the length as an int; a larger buffer is sent in part and the returned count
    // tells the caller where to go on.
    const int chunk = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    const int n = ::send(socket, data, chunk, 0);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEINTR) {
      continue;
    }
    if (error != WSAEWOULDBLOCK) {
      ec = boost::system::error_code(error, boost::system::system_category());
    }
    return 0;
  }
}

bool WaitWritable(NativeSocket socket, int ms) {
  WSAPOLLFD p{};
  p.fd = socket;
  p.events = POLLWRNORM;
  // Only a timeout gives 0. An error gives a negative result and so returns true, leaving the next
  // send to report it.
  return ::WSAPoll(&p, 1, ms) != 0;
}

void ShutdownBoth(NativeSocket socket) { ::shutdown(socket, SD_BOTH); }

#else

const char kPathSeparator = '/';

std::uint32_t ProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, which becomes 1.
  return n > 0 ? static_cast<std::uint32_t>(n) : 1u;
}

bool MakeFolder(const char* path) {
  if (::mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

bool LocalTime(std::time_t when, std::tm& local) { return ::localtime_r(&when, &local) != nullptr; }

std::size_t SendNoWait(NativeSocket socket, const char* data, std::size_t size,
                       boost::system::error_code& ec) {
  ec.clear();
  for (;;) {
    // MSG_DONTWAIT applies to this call alone, so the socket's mode is unchanged; MSG_NOSIGNAL
    // turns SIGPIPE into an EPIPE error.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = boost::system::error_code(errno, boost::system::system_category());
    }
    return 0;
  }
}

bool WaitWritable(NativeSocket socket, int ms) {
  pollfd p{socket, POLLOUT, 0};
  // An interrupted poll also returns true, so a true result does not promise room.
  return ::poll(&p, 1, ms) != 0;
}

void ShutdownBoth(NativeSocket socket) { ::shutdown(socket, SHUT_RDWR); }

#endif

}  // namespace vqrelay
