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
// Threads: the resource has no state; any thread may use it.
// Errors: an allocation the system refuses throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace BaseUtilT {

class HugePageResource final : public std::pmr::memory_resource {
 public:
  // The one instance; it lives for the whole process.
  static HugePageResource* Get();

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

}  // namespace BaseUtilT
