#include "test_env.h"

#include <malloc.h>
#include <unistd.h>

#include <cstddef>

#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
// From the sanitizer runtime (its header does not ship with g++).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define VQ_SANITIZER_HEAP 1
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vqtest {

namespace {
std::string g_home;
std::string g_case_folder;
std::atomic<int> g_counter{0};
}  // namespace

void StartCaseFolder(const std::string& case_name) {
  std::string name = case_name;
  for (char& c : name)
    if (c == '/' || c == '\\') c = '.';  // parameterised names
  g_case_folder = g_home + "/cases/" + UniqueName(name);
}

// Made on first use, so that a case that uses none leaves HOME as it was.
const std::string& CaseFolder() {
  std::error_code ec;
  std::filesystem::create_directories(g_case_folder, ec);
  return g_case_folder;
}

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

std::size_t HeapInUse() {
#ifdef VQ_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
  return 0;  // the Windows tests take no heap figures
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vqtest
