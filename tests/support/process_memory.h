// Memory of the test process, measured by the process itself from
// /proc/self: the resident set now and its peak since the last
// ResetPeakMemory(), and how a mapping is marked. A test that bounds what an operation may hold resets
// the peak, runs it, and compares PeakMemoryBytes() with what it held
// before.
//
// Threads: any. Errors: a /proc file that cannot be read or written makes the
// calls return 0 and false; tests then fail on the figure, never pass on it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqtest {

// Resident set size now (VmRSS), in bytes.
std::uint64_t ResidentBytes();

// Peak resident set size (VmHWM), in bytes, since the process started or the
// last ResetPeakMemory().
std::uint64_t PeakMemoryBytes();

// Sets the peak back to the present resident set (writes 5 to
// /proc/self/clear_refs); false when the kernel refuses.
bool ResetPeakMemory();

// Whether the mapping that holds p is marked for transparent huge pages
// (VmFlags "hg" in /proc/self/smaps); false when no mapping holds it.
bool HugePagesAdvised(const void* p);

}  // namespace vqtest
