/*
 * Thin wrappers over POSIX, the standard library and Boost error codes, sharing no state.
 */
#include "quant/windows/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <chrono>
#include <thread>

namespace vqrelay {

const char kPathSeparator = '/';

std::uint32_t ProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which becomes 1.
  return n > 0 ? static_cast<std::uint32_t>(n) : 1u;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool IsPeerReset(const boost::system::error_code& ec) { return ec == boost::asio::error::connection_reset; }

bool MakeFolder(const char* path) {
  // EEXIST also arises when a plain file has that name, so stat must confirm a directory.
  if (::mkdir(path, 0777) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

}  // namespace vqrelay
