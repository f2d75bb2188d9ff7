// VQApi::RecordList: a list of plain records (orders, execution reports)
// that only grows, kept in blocks of kBlock records taken from a memory
// resource. Appending never moves or copies what the list holds, so a
// reference to a record stays valid for the list's life; dropping the list
// gives the blocks back without a step per record. A backtest books tens of
// thousands of orders and reports a run into such lists.
//
// Records are copied in bytewise (T must be trivially copyable). Iterators
// are random-access and stay valid while the list grows.
//
// Ownership: the resource is borrowed and must outlive the list.
// Threads: one at a time. Errors: std::bad_alloc when the resource has no
// memory for a block (the list is left as it was).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory_resource>
#include <new>
#include <type_traits>
#include <vector>

namespace VQApi {

template <class T>
class RecordList {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied bytewise");

 public:
  static constexpr std::size_t kBlock = 256;

  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using List = std::conditional_t<Const, const RecordList, RecordList>;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iterator(List* list, std::size_t at) : m_list(list), m_at(at) {}
    reference operator*() const { return (*m_list)[m_at]; }
    pointer operator->() const { return &(*m_list)[m_at]; }
    reference operator[](difference_type n) const { return (*m_list)[Shifted(n)]; }
    Iterator& operator++() {
      ++m_at;
      return *this;
    }
    Iterator operator++(int) { return Iterator(m_list, m_at++); }
    Iterator& operator--() {
      --m_at;
      return *this;
    }
    Iterator& operator+=(difference_type n) {
      m_at = Shifted(n);
      return *this;
    }
    Iterator operator+(difference_type n) const { return Iterator(m_list, Shifted(n)); }
    Iterator operator-(difference_type n) const { return Iterator(m_list, Shifted(-n)); }
    difference_type operator-(const Iterator& other) const {
      return static_cast<difference_type>(m_at) - static_cast<difference_type>(other.m_at);
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }
    bool operator!=(const Iterator& other) const { return m_at != other.m_at; }
    bool operator<(const Iterator& other) const { return m_at < other.m_at; }

   private:
    std::size_t Shifted(difference_type n) const {
      return static_cast<std::size_t>(static_cast<difference_type>(m_at) + n);
    }
    List* m_list;
    std::size_t m_at;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  explicit RecordList(std::pmr::memory_resource* memory) : m_blocks(memory) {}
  // A copy takes its blocks where the original does.
  RecordList(const RecordList& other) : m_blocks(other.resource()) {
    for (const T& record : other) push_back(record);
  }
  RecordList& operator=(const RecordList&) = delete;
  ~RecordList() {
    for (T* block : m_blocks) resource()->deallocate(block, kBlock * sizeof(T), alignof(T));
  }

  void push_back(const T& record) {
    if (m_size == m_blocks.size() * kBlock) {
      // Room for the block's pointer first, so that adding it cannot throw
      // once the block is taken; doubled, since a monotonic resource never
      // reuses the arrays given back.
      if (m_blocks.size() == m_blocks.capacity())
        m_blocks.reserve(std::max<std::size_t>(8, 2 * m_blocks.size()));
      m_blocks.push_back(static_cast<T*>(resource()->allocate(kBlock * sizeof(T), alignof(T))));
    }
    T* place = m_blocks[m_size / kBlock] + m_size % kBlock;
    std::memcpy(static_cast<void*>(place), &record, sizeof(T));
    ++m_size;
  }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& operator[](std::size_t i) { return m_blocks[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return m_blocks[i / kBlock][i % kBlock]; }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, m_size); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_size); }
  std::pmr::memory_resource* resource() const { return m_blocks.get_allocator().resource(); }

 private:
  std::pmr::vector<T*> m_blocks;
  std::size_t m_size = 0;
};

}  // namespace VQApi
