#include "dataserver/reply_memory.h"

#include <malloc.h>

namespace vqterm {

namespace {

constexpr int kHeapBelowBytes = 32 << 20;
constexpr int kKeepFreeBytes = 64 << 20;

}  // namespace

void KeepReplyMemory() {
  // Setting either also stops glibc from moving the thresholds by itself.
  mallopt(M_MMAP_THRESHOLD, kHeapBelowBytes);
  mallopt(M_TRIM_THRESHOLD, kKeepFreeBytes);
}

}  // namespace vqterm
