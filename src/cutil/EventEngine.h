// Topic-based event dispatch with one worker thread per engine.
//
// Producers hand an engine heap-allocated events (eventT): a topic, usually a
// servant name, "/" and a function name, and a payload, the decoded response
// envelope. The engine's worker takes the events in push order and calls, one
// event at a time, every subscriber (RegInterface) registered for the event's
// topic, in ascending subscriber address.
//
// Ownership. A producer gives its event up to PushEvent and must not touch it
// afterwards. During dispatch every subscriber of the topic receives the same
// pointer variable by reference; the first one that keeps or frees the event
// takes it over and sets that pointer to null, so later subscribers receive
// null and must return at once. An event nobody took is disposed of by the
// engine with its payload, and so is every event still queued when the engine
// is destroyed.
//
// Threads. PushEvent, Register and UnRegister may be called from any thread.
// ProcessEvent runs on the engine's worker with the topic-map lock held: once
// UnRegister has returned, the engine never calls that subscriber for that
// topic again. A subscriber may push events to any engine, its own included,
// but must not Register or UnRegister on the engine that is calling it. A
// subscriber that throws does not end the process: the worker logs what it
// threw at priority 300 and goes on with the next subscriber. The worker
// sleeps on a condition variable while the queue is empty. The destructor
// stops the worker (it finishes the event in dispatch) and waits for it; it
// must not run on the engine's own worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "wire/BaseStreamO_envelope.h"

// A payload of an event that is not an envelope: one record that a frame
// event carries (an order, a bar, a schedule rule...). It is destroyed
// through its own type, whatever reads it.
class EventRecord {
 public:
  virtual ~EventRecord() = default;
};

template <class T>
class EventRecordOf final : public EventRecord {
 public:
  explicit EventRecordOf(const T& record) : value(record) {}
  T value;
};

// One event: a topic and an owned payload, the received envelope or a
// record (usually one of them).
class eventT {
 public:
  eventT() = default;
  eventT(const eventT&) = delete;
  eventT& operator=(const eventT&) = delete;

  std::string& Tag() { return m_topic; }
  // The payload; a consumer that keeps it moves it out.
  std::unique_ptr<envelope::Packet>& Data() { return m_data; }
  // The record payload; null when the event carries none.
  std::unique_ptr<EventRecord>& Record() { return m_record; }
  // The record payload when it holds a T, else null (also for a record of
  // another type: it is never read as T).
  template <class T>
  T* RecordAs() {
    auto* held = dynamic_cast<EventRecordOf<T>*>(m_record.get());
    return held != nullptr ? &held->value : nullptr;
  }
  // Destroys the payloads, if any.
  void FreeData() {
    m_data.reset();
    m_record.reset();
  }

 private:
  std::string m_topic;
  std::unique_ptr<envelope::Packet> m_data;
  std::unique_ptr<EventRecord> m_record;
};

// A subscriber of an engine's topics. Subscribers are destroyed through their
// own type, never through this interface.
class RegInterface {
 public:
  // Called on the engine's worker. Takes the event over by setting `event` to
  // null; leaves it unchanged to only read it; returns at once on null.
  virtual void ProcessEvent(eventT*& event) = 0;

 protected:
  ~RegInterface() = default;
};

class EventEngine {
 public:
  // Starts the worker thread.
  EventEngine();
  // Stops and joins the worker, then disposes of every queued event.
  ~EventEngine();
  EventEngine(const EventEngine&) = delete;
  EventEngine& operator=(const EventEngine&) = delete;

  // Adds the subscriber to the topic (once); always 0.
  int Register(std::string topic, RegInterface* subscriber);
  // Removes the subscriber from the topic if it is there; always 0.
  int UnRegister(std::string topic, RegInterface* subscriber);
  // Queues the event, which the engine owns from now on; always 0. An event
  // pushed while the engine is being destroyed is disposed of at once.
  int PushEvent(eventT* event);
  // The worker loop; runs on the engine's own thread only.
  void Process();

 private:
  void Dispatch(eventT*& event);
  static void Dispose(eventT* event);

  // Guarded by m_queueMutex:
  std::deque<eventT*> m_queue;
  bool m_stopping = false;
  std::mutex m_queueMutex;
  std::condition_variable m_queueCond;

  // Guarded by m_mapMutex, which the worker holds for a whole dispatch:
  std::map<std::string, std::set<RegInterface*> > m_topics;
  std::mutex m_mapMutex;

  std::thread m_worker;
};
