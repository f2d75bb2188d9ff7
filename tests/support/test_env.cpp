#include "test_env.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace vqtest {

namespace {
std::string g_home;
std::atomic<int> g_counter{0};
}  // namespace

void SetTempHome(const std::string& home) { g_home = home; }

const std::string& TempHome() { return g_home; }

std::string UniqueName(const std::string& prefix) {
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++g_counter);
}

std::string UniqueIpcAddress(const std::string& prefix) {
  // ipc paths are limited to about 107 bytes: keep them short.
  return "ipc://" + g_home + "/" + UniqueName(prefix) + ".ipc";
}

std::string BuildDir() {
  const char* dir = std::getenv("VQ_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

}  // namespace vqtest
