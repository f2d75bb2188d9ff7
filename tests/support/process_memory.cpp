/*
 * Reads and resets the process's memory figures through text files under /proc/self. Each call
 * opens its own file and keeps no state between calls; both size queries share one scan of the
 * status file.
 */
#include "process_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vqtest {

namespace {

// The figure of one "Name:   123 kB" line of /proc/self/status, in bytes.
std::uint64_t StatusBytes(const char* name) {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  const std::size_t length = std::strlen(name);
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    // The colon test rejects a field whose name merely starts with the one asked for.
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      std::sscanf(line + length + 1, "%llu", &kib);
      break;
    }
  }
  std::fclose(file);
  // "VmRSS:   123 kB" gives 125952; a missing field gives 0.
  return std::uint64_t(kib) * 1024;
}

}  // namespace

std::uint64_t ResidentBytes() { return StatusBytes("VmRSS"); }

std::uint64_t PeakMemoryBytes() { return StatusBytes("VmHWM"); }

bool ResetPeakMemory() {
  std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
  if (file == nullptr) return false;
  const bool written = std::fputs("5", file) >= 0;
  // The write is buffered, so a kernel refusal may show only in fclose(), which comes first in the
  // test so that it runs even after a failed fputs().
  return std::fclose(file) == 0 && written;
}

bool HugePagesAdvised(const void* p) {
  std::FILE* file = std::fopen("/proc/self/smaps", "r");
  if (file == nullptr) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  char line[512];
  bool inside = false;
  bool advised = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    unsigned long long from = 0;
    unsigned long long to = 0;
    // A mapping's first line: "from-to perms ...", both in hexadecimal.
    if (std::sscanf(line, "%llx-%llx ", &from, &to) == 2) {
      // The end is exclusive: 1000-3000 holds 0x2fff but not 0x3000. The answer is kept for the
      // attribute lines that follow, up to the next mapping.
      inside = address >= from && address < to;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      advised = std::strstr(line, " hg") != nullptr;
      break;
    }
  }
  std::fclose(file);
  return advised;
}

}  // namespace vqtest
