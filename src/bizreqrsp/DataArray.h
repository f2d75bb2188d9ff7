// DataArray<T>: the typed result array that every record query hands to its
// caller, and MyDataArray<T>, the implementation the kit fills.
//
// The interface is made only of virtual operations, in a fixed order, because
// separately built libraries reach arrays through the virtual table: status,
// data, count, at, release. Nothing may be added in front of or between them,
// and the interface has no virtual destructor.
//
// Ownership: the producer creates the array with new, fills it, sets its
// status and hands the pointer over; from then on the caller owns it and gives
// it back with release(), which frees the elements and the array. Pointers and
// references from data() and at() stay valid until the next push or release.
//
// Threads: none. An array is filled by one thread, then read by one thread.
// Errors: at() with an index outside [0, count) throws std::out_of_range.
#pragma once

#include <memory_resource>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
class DataArray {
 public:
  virtual int status() = 0;
  virtual T* data() = 0;
  virtual int count() = 0;
  virtual T& at(int index) = 0;
  virtual void release() = 0;

 protected:
  // Arrays are destroyed only through release().
  ~DataArray() = default;
};

template <typename T>
class MyDataArray final : public DataArray<T> {
  static_assert(std::is_trivially_copyable<T>::value, "elements are plain records copied by value");

 public:
  // Room for a typical answer, so filling it does not reallocate.
  static constexpr std::size_t kReserved = 256;

  MyDataArray() { m_items.reserve(kReserved); }
  // Elements in memory from `memory`, which must outlive them; no room is
  // reserved up front there (the filler reserves what it needs). Null is the
  // heap, as above.
  explicit MyDataArray(std::pmr::memory_resource* memory)
      : m_items(memory != nullptr ? memory : std::pmr::get_default_resource()) {
    if (memory == nullptr) m_items.reserve(kReserved);
  }
  MyDataArray(const MyDataArray&) = delete;
  MyDataArray& operator=(const MyDataArray&) = delete;

  int status() override { return m_status; }
  T* data() override { return m_items.data(); }
  int count() override { return static_cast<int>(m_items.size()); }

  T& at(int index) override {
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) {
      throw std::out_of_range("DataArray index " + std::to_string(index) + " out of range, count " +
                              std::to_string(m_items.size()));
    }
    return m_items[static_cast<std::size_t>(index)];
  }

  void release() override {
    m_items.clear();
    delete this;
  }

  virtual void set_status(int code) { m_status = code; }
  virtual void push(const T& item) { m_items.push_back(item); }
  // Room for count elements in all, so pushing them does not reallocate.
  void reserve(std::size_t count) { m_items.reserve(count); }
  // Moves the elements out; the array is left empty.
  std::pmr::vector<T> TakeItems() { return std::move(m_items); }

 private:
  ~MyDataArray() = default;

  int m_status = 0;
  std::pmr::vector<T> m_items;
};
