// PerThread<T>(): the calling thread's own T, made (value-initialised) on
// the thread's first call and destroyed when the thread ends: what a
// function-local `thread_local T` gives, for a T with a destructor.
//
// On Linux it is exactly that. Under Windows the C++ runtime of the cross
// compiler frees a thread's thread_local storage before it runs the
// destructors of the objects in it, so a thread ending with such an object
// touches freed memory. There the object lives in the system's fiber-local
// storage instead, whose callback destroys it when the thread ends.
//
// Threads: any; each thread sees only its own object. Errors: what making a
// T throws (std::bad_alloc under Windows when no slot is left).
#pragma once

#ifndef _WIN32

namespace BaseUtilT {

template <typename T>
T& PerThread() {
  thread_local T value{};
  return value;
}

}  // namespace BaseUtilT

#else

namespace BaseUtilT {

namespace per_thread_detail {

// One fiber-local slot whose values are made by `make` and destroyed by
// `destroy` when their thread ends.
class Slot {
 public:
  Slot(void* (*make)(), void (*destroy)(void*));
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // The calling thread's value, made on its first call.
  void* Get();

 private:
  void* (*m_make)();
  void (*m_destroy)(void*);
  unsigned long m_index;
};

template <typename T>
void* Make() {
  return new T{};
}

template <typename T>
void Destroy(void* value) {
  delete static_cast<T*>(value);
}

}  // namespace per_thread_detail

template <typename T>
T& PerThread() {
  static per_thread_detail::Slot slot(&per_thread_detail::Make<T>, &per_thread_detail::Destroy<T>);
  return *static_cast<T*>(slot.Get());
}

}  // namespace BaseUtilT

#endif
