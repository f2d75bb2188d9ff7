#include "cutil/huge_pages.h"

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

#include <cstdint>
#include <new>

namespace BaseUtilT {

namespace {

constexpr std::size_t kHugePage = kHugePageSize;

// The mapped length of a request: whole huge pages, none for zero bytes.
bool MappedLength(std::size_t bytes, std::size_t& length) {
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) return false;
  length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  if (length == 0) length = kHugePage;
  return true;
}

}  // namespace

HugePageResource* HugePageResource::Get() {
  static HugePageResource* const resource = new HugePageResource();
  return resource;
}

#ifdef _WIN32

// Under Windows the regions come from the C runtime's aligned allocation,
// in ordinary pages: the system gives large pages only to a privileged
// account.
void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  std::size_t length = 0;
  if (alignment > kHugePage || !MappedLength(bytes, length)) throw std::bad_alloc();
  void* p = _aligned_malloc(length, kHugePage);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void HugePageResource::do_deallocate(void* p, std::size_t /*bytes*/, std::size_t /*alignment*/) {
  _aligned_free(p);
}

#else

void* HugePageResource::do_allocate(std::size_t bytes, std::size_t alignment) {
  std::size_t length = 0;
  if (alignment > kHugePage || !MappedLength(bytes, length)) throw std::bad_alloc();
  // Over-map by one huge page so the region can start on a 2 MiB boundary:
  // only whole aligned huge pages can be backed by one.
  const std::size_t mapped = length + kHugePage;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = mapped - head - length;
  if (head != 0) munmap(raw, head);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  AdviseHugePages(reinterpret_cast<void*>(aligned), length);
  return reinterpret_cast<void*>(aligned);
}

void HugePageResource::do_deallocate(void* p, std::size_t bytes, std::size_t /*alignment*/) {
  std::size_t length = 0;
  if (p == nullptr || !MappedLength(bytes, length)) return;
  munmap(p, length);
}

#endif  // _WIN32

KeptPages::~KeptPages() {
  for (const Region& region : m_kept) m_upstream->deallocate(region.p, region.bytes, region.alignment);
}

void* KeptPages::do_allocate(std::size_t bytes, std::size_t alignment) {
  for (std::size_t i = 0; i < m_kept.size(); ++i) {
    if (m_kept[i].bytes != bytes || m_kept[i].alignment != alignment) continue;
    void* p = m_kept[i].p;
    m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
    return p;
  }
  return m_upstream->allocate(bytes, alignment);
}

void KeptPages::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  try {
    m_kept.push_back({p, bytes, alignment});
  } catch (const std::bad_alloc&) {
    m_upstream->deallocate(p, bytes, alignment);  // no room to keep it: give it back
  }
}

void* SharedArena::do_allocate(std::size_t bytes, std::size_t alignment) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pool.allocate(bytes, alignment);
}

void SharedArena::release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pool.release();
}

}  // namespace BaseUtilT
