// Shared environment of the project's tests.
//
// Every test program links test_main.cpp, which before any test runs pins the
// time zone to Asia/Shanghai and points HOME at a fresh temporary folder that
// is removed at exit. CTest runs each test case as its own process, so
// process-wide state (loggers, start-up counters, handles) never leaks from
// one case into the next; programs whose subject keeps no process-wide state
// may run whole (vq_gtest's WHOLE), their cases apart by CaseFolder().
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

// VQ_UNDER_ADDRESS_SANITIZER, VQ_UNDER_THREAD_SANITIZER: defined when the
// program is built with that sanitizer, by g++ (which says so in
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__) or by clang (__has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define VQ_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VQ_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VQ_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VQ_UNDER_THREAD_SANITIZER 1
#endif
#endif

namespace vqtest {

// The temporary folder HOME points at for this process.
const std::string& TempHome();

// A folder of the running test case's own under the temporary HOME, named
// when the case starts and made at the first call: fresh for every run of a
// case, so cases that run in one process (in any order, or repeated) never
// see each other's files.
const std::string& CaseFolder();

// A name unique to this process and call, usable in ipc:// addresses and
// file names so that tests running in parallel never collide.
std::string UniqueName(const std::string& prefix);

// An ipc:// address under the temporary HOME, unique to this call.
std::string UniqueIpcAddress(const std::string& prefix);

// The build folder (where the project's programs are), from VQ_BUILD_DIR.
std::string BuildDir();

// Bytes of heap this process has allocated and not freed, as its allocator
// counts them: the sanitizer's allocator under AddressSanitizer or
// ThreadSanitizer, else glibc's (mallinfo2: arena and mmapped chunks).
std::size_t HeapInUse();

// Waits until pred holds, polling every 5 ms; false when it did not within
// the time.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether `text` is a GUID text of the kit:
// "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", 36 characters.
bool IsGuidText(const std::string& text);

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::string& path);

}  // namespace vqtest
