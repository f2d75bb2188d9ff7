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

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place != (c == '-')) return false;
    if (!dash_place && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string BuildDir() {
  const char* dir = std::getenv("VQ_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

}  // namespace vqtest
