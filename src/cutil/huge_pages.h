// BaseUtilT::HugePageResource: a memory resource that hands out 2 MiB
// aligned regions mapped straight from the system and marked for
// transparent huge pages, for pools that fill many megabytes at once (the
// backtest's bar map holds a node per bar). On a virtual machine each
// fault of a fresh 4 KiB page costs microseconds; a huge page is faulted
// in once per 2 MiB.
//
// Use it as the upstream of a std::pmr pool: every allocation maps its own
// region, so it suits a few large requests, not many small ones. Without
// huge pages from the system it still works, with ordinary pages.
//
// KeptPages keeps what a pool gives back for the pool's next round: a
// backtest's pools are emptied at the start of every run and then fill the
// same regions again, which, kept mapped, are not faulted in a second time.
// A region given back is kept; an allocation takes a kept region of the
// same size and alignment when there is one, else asks the upstream. The
// destructor gives every kept region back to the upstream; it must outlive
// the pools that use it (declare it before them).
//
// SharedArena is a monotonic pool that several threads fill at once (the
// threads that load a backtest's bars write each symbol's bars straight
// into it): what it hands out stays until release(), which gives all of it
// back to its upstream at once; giving back a single allocation does
// nothing.
//
// AdviseHugePages marks the whole 2 MiB pages of a region that something
// else allocated (a message of many megabytes that nng allocates and the
// caller fills at once) for transparent huge pages, as HugePageResource
// marks its own regions. Header-only, so that code built where the resource
// is not (the Windows build) still compiles: there, and wherever the system
// has no such hint, it does nothing.
//
// Threads: HugePageResource has no state; any thread may use it. A
// KeptPages is used by one thread at a time, like the pool above it. A
// SharedArena's allocations may come from any threads at once (one mutex);
// release() only when no allocation is under way or still in use.
// Errors: an allocation the system refuses throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <mutex>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace BaseUtilT {

constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Marks the huge pages that lie wholly inside [p, p + bytes); a hint the
// system may ignore, with no effect on what the memory holds.
inline void AdviseHugePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  if (p == nullptr || bytes > UINTPTR_MAX - start) return;
  const std::uintptr_t first = (start + kHugePageSize - 1) & ~(std::uintptr_t{kHugePageSize} - 1);
  const std::uintptr_t last = (start + bytes) & ~(std::uintptr_t{kHugePageSize} - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

class HugePageResource final : public std::pmr::memory_resource {
 public:
  // The one instance; it lives for the whole process.
  static HugePageResource* Get();

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

class KeptPages final : public std::pmr::memory_resource {
 public:
  explicit KeptPages(std::pmr::memory_resource* upstream) : m_upstream(upstream) {}
  KeptPages(const KeptPages&) = delete;
  KeptPages& operator=(const KeptPages&) = delete;
  ~KeptPages() override;

 private:
  struct Region {
    void* p;
    std::size_t bytes;
    std::size_t alignment;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::memory_resource* const m_upstream;
  std::vector<Region> m_kept;
};

class SharedArena final : public std::pmr::memory_resource {
 public:
  // `chunk` is the size of the first region asked of the upstream.
  SharedArena(std::size_t chunk, std::pmr::memory_resource* upstream) : m_pool(chunk, upstream) {}
  SharedArena(const SharedArena&) = delete;
  SharedArena& operator=(const SharedArena&) = delete;

  void release();

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::mutex m_mutex;  // guards m_pool
  std::pmr::monotonic_buffer_resource m_pool;
};

}  // namespace BaseUtilT
