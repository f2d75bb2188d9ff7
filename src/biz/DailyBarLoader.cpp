/*
 * Runs one fetch per code on worker threads and hands the results to a single owner by index. A
 * worker claims the next index under the mutex, fetches without it and files the array or the
 * exception in that index's slot, while Take sleeps until its slot is done.
 */
#include "biz/DailyBarLoader.h"

#include <cxxabi.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace VQApi {

DailyBarLoader::DailyBarLoader(std::vector<std::string> codes, int threads, Fetch fetch)
    : m_codes(std::move(codes)), m_fetch(std::move(fetch)), m_slots(m_codes.size()) {
  // Asking for 0 threads still gives one, 8 threads for 3 codes give 3, and an empty list gives
  // none.
  const std::size_t count = std::min(m_codes.size(), static_cast<std::size_t>(std::max(threads, 1)));
  m_threads.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) m_threads.emplace_back(&DailyBarLoader::Work, this);
  } catch (const std::system_error&) {
    // Fewer threads than asked for still fetch every code; with none, Take
    // fetches on the owner's thread.
  }
}

DailyBarLoader::~DailyBarLoader() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  // After the joins no worker can write a slot, so the loop below reads them without the lock.
  for (std::thread& thread : m_threads) thread.join();
  for (Slot& slot : m_slots) {
    if (!slot.taken && slot.bars != nullptr) slot.bars->release();
  }
}

void DailyBarLoader::Work() {
  for (;;) {
    std::size_t index;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopping || m_next >= m_codes.size()) return;
      index = m_next++;
    }
    MyDataArray<Bar>* bars = nullptr;
    std::exception_ptr error;
    try {
      bars = m_fetch(index, m_codes[index]);
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being ended passes on
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_slots[index].bars = bars;
      m_slots[index].error = error;
      m_slots[index].done = true;
    }
    m_fetched.notify_all();
  }
}

MyDataArray<Bar>* DailyBarLoader::Take(std::size_t index) {
  if (index >= m_slots.size()) return nullptr;
  Slot& slot = m_slots[index];
  if (m_threads.empty()) {
    // No thread could be started: fetch here, in order.
    slot.taken = true;
    return m_fetch(index, m_codes[index]);
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_fetched.wait(lock, [&slot] { return slot.done; });
  if (slot.taken) return nullptr;
  // Set before the rethrow, so a second Take of a failed code gives null instead of throwing
  // again.
  slot.taken = true;
  if (slot.error) std::rethrow_exception(slot.error);
  return slot.bars;
}

}  // namespace VQApi
