/*
 * Moves events from any pushing thread to one worker through a mutex-guarded deque, then hands
 * each to the subscribers in its topic's set. PushEvent appends and signals; Process pops the
 * front, dispatches it under the map lock and disposes of whatever is left non-null. The
 * destructor sets the stop flag under the queue lock, joins the worker and only then empties the
 * queue.
 */
#include "cutil/EventEngine.h"

#include <cxxabi.h>

#include <utility>

#include "cutil/worker_fault.h"

// The thread may run Process at once, which works because m_worker is declared last, after the
// queue, map and locks it uses.
EventEngine::EventEngine() : m_worker(&EventEngine::Process, this) {}

EventEngine::~EventEngine() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_stopping = true;
  }
  m_queueCond.notify_all();
  if (m_worker.joinable()) m_worker.join();

  std::lock_guard<std::mutex> lock(m_queueMutex);
  for (eventT* event : m_queue) Dispose(event);
  m_queue.clear();
}

int EventEngine::Register(std::string topic, RegInterface* subscriber) {
  std::lock_guard<std::mutex> lock(m_mapMutex);
  m_topics[std::move(topic)].insert(subscriber);
  return 0;
}

int EventEngine::UnRegister(std::string topic, RegInterface* subscriber) {
  std::lock_guard<std::mutex> lock(m_mapMutex);
  auto it = m_topics.find(topic);
  if (it != m_topics.end()) it->second.erase(subscriber);
  return 0;
}

int EventEngine::PushEvent(eventT* event) {
  if (event == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_stopping) {
      m_queue.push_back(event);
      // Null now means the queue has it; the worker may free the event once the lock drops, so
      // only a refused one is touched below.
      event = nullptr;
    }
  }
  if (event != nullptr) {
    Dispose(event);
  } else {
    m_queueCond.notify_one();
  }
  return 0;
}

void EventEngine::Process() {
  for (;;) {
    eventT* event = nullptr;
    {
      std::unique_lock<std::mutex> lock(m_queueMutex);
      m_queueCond.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Stopping wins over a non-empty queue; the destructor disposes of the remainder.
      if (m_stopping) return;
      event = m_queue.front();
      m_queue.pop_front();
    }
    // The queue lock is released before the map lock is taken.
    std::lock_guard<std::mutex> lock(m_mapMutex);
    Dispatch(event);
    if (event != nullptr) Dispose(event);
  }
}

void EventEngine::Dispatch(eventT*& event) {
  auto it = m_topics.find(event->Tag());
  if (it == m_topics.end()) return;
  for (RegInterface* subscriber : it->second) {
    try {
      subscriber->ProcessEvent(event);
    } catch (const std::exception& e) {
      // The topic comes from the map key, since the subscriber may have taken the event and left
      // it null.
      BaseUtilT::ReportWorkerFault("event subscriber of topic ", it->first, &e);
    } catch (const abi::__forced_unwind&) {
      throw;  // a thread being ended passes on
    } catch (...) {
      BaseUtilT::ReportWorkerFault("event subscriber of topic ", it->first, nullptr);
    }
  }
}

void EventEngine::Dispose(eventT* event) {
  event->FreeData();
  delete event;
}
