// The Windows form of the per-thread objects of cutil/per_thread.h: one
// fiber-local storage slot per kind of object, whose callback destroys a
// thread's object when the thread ends.
#include <windows.h>

#include <new>

#include "cutil/per_thread.h"

namespace BaseUtilT {
namespace per_thread_detail {

Slot::Slot(void* (*make)(), void (*destroy)(void*))
    : m_make(make),
      m_destroy(destroy),
      m_index(::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(destroy))) {}

void* Slot::Get() {
  if (m_index == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
  void* value = ::FlsGetValue(m_index);
  if (value == nullptr) {
    value = m_make();
    if (!::FlsSetValue(m_index, value)) {
      m_destroy(value);
      throw std::bad_alloc();
    }
  }
  return value;
}

}  // namespace per_thread_detail
}  // namespace BaseUtilT
