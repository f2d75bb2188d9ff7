#include "cutil/EventEngine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gate.h"
#include "loghelper/LogHelp.h"

// Payloads the engine frees are observed through the global operator delete
// (with its operator new, both over malloc):
// a test watches the addresses of the packets it created, and every delete of
// a watched address is counted against its slot. Nothing here allocates.
namespace {

constexpr int kSlots = 4096;
std::atomic<void*> g_watched[kSlots];
std::atomic<int> g_freed[kSlots];
// The next t_failAllocations allocations of the calling thread throw
// std::bad_alloc, as when memory runs out.
thread_local int t_failAllocations = 0;

void CountFree(void* p) {
  if (p == nullptr) return;
  for (int i = 0; i < kSlots; ++i) {
    if (g_watched[i].load(std::memory_order_relaxed) == p) {
      void* expected = p;
      if (g_watched[i].compare_exchange_strong(expected, nullptr)) ++g_freed[i];
      return;
    }
  }
}

}  // namespace

// None of the three is inlined: GCC would otherwise pair a malloc with the
// caller's delete, or a free with the caller's new, and flag a mismatch that
// is none.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (t_failAllocations > 0) {
    --t_failAllocations;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
  CountFree(p);
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  CountFree(p);
  std::free(p);
}

namespace {

// Creates events whose payload carries an id and tells how often each payload
// was freed.
class Payloads {
 public:
  Payloads() {
    for (int i = 0; i < kSlots; ++i) {
      g_watched[i] = nullptr;
      g_freed[i] = 0;
    }
  }
  eventT* Make(const std::string& topic, int id) {
    auto* ev = new eventT;
    ev->Tag() = topic;
    ev->Data().reset(new envelope::Packet);
    ev->Data()->setRequestId(id);
    g_watched[id] = ev->Data().get();
    return ev;
  }
  int Freed(int id) const { return g_freed[id]; }
};

// Records the ids of the events it receives; takes them when asked to.
class Recorder final : public RegInterface {
 public:
  explicit Recorder(bool takes) : m_takes(takes) {}
  void ProcessEvent(eventT*& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event == nullptr) {
      ++m_nulls;
    } else {
      m_ids.push_back(event->Data()->getRequestId());
      if (m_takes) {
        event->FreeData();
        delete event;
        event = nullptr;
      }
    }
    m_cond.notify_all();
  }
  std::vector<int> Ids() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ids;
  }
  int Nulls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nulls;
  }
  // Waits until `n` calls arrived, null ones included.
  void WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_ids.size() + m_nulls >= n; });
  }

 private:
  const bool m_takes;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<int> m_ids;
  size_t m_nulls = 0;
};

// Waits until the engine's worker has dispatched everything pushed before:
// a marker event on its own topic comes back through a taking subscriber.
void Drain(EventEngine& engine, Payloads& payloads, int markerId) {
  Recorder marker(true);
  engine.Register("marker", &marker);
  engine.PushEvent(payloads.Make("marker", markerId));
  marker.WaitCalls(1);
  engine.UnRegister("marker", &marker);
}

using vqtest::Gate;

// Blocks the worker inside a dispatch until the gate opens.
class Blocker : public RegInterface {
 public:
  void ProcessEvent(eventT*& event) override {
    if (event == nullptr) return;
    entered.open();
    release.wait();
  }
  Gate entered, release;
};

}  // namespace

TEST(EventEngine, EventsWithoutSubscribersAreDisposedOfWithTheirPayload) {
  Payloads payloads;
  EventEngine engine;
  Recorder other(true);
  engine.Register("other", &other);
  engine.Register("emptied", &other);
  engine.UnRegister("emptied", &other);

  engine.PushEvent(payloads.Make("nobody", 1));
  engine.PushEvent(payloads.Make("emptied", 2));
  Drain(engine, payloads, 3);
  EXPECT_EQ(payloads.Freed(1), 1);
  EXPECT_EQ(payloads.Freed(2), 1);
  EXPECT_TRUE(other.Ids().empty());
}

TEST(EventEngine, TheLowerAddressReceivesFirstAndTakingHidesTheEventFromTheRest) {
  struct Case {
    const char* name;
    bool firstTakes;
    std::vector<int> secondIds;
    int secondNulls;
    int freedByEngine;
  };
  for (const Case& c : {Case{"first takes", true, {}, 1, 0}, Case{"first only reads", false, {7}, 0, 1}}) {
    SCOPED_TRACE(c.name);
    Payloads payloads;
    EventEngine engine;
    // Two readers in one array: their addresses are ordered.
    Recorder subs[2] = {Recorder(c.firstTakes), Recorder(false)};
    engine.Register("t", &subs[1]);
    engine.Register("t", &subs[0]);
    engine.PushEvent(payloads.Make("t", 7));
    subs[1].WaitCalls(1);
    EXPECT_EQ(subs[0].Ids(), std::vector<int>{7});
    EXPECT_EQ(subs[1].Ids(), c.secondIds);
    EXPECT_EQ(subs[1].Nulls(), c.secondNulls);
    Drain(engine, payloads, 8);
    EXPECT_EQ(payloads.Freed(7), 1);  // by the first subscriber or by the engine
  }
}

TEST(EventEngine, RegisteringTwiceAndUnregisteringOnceLeavesItUnregistered) {
  Payloads payloads;
  EventEngine engine;
  Recorder sub(false);
  engine.Register("t", &sub);
  engine.Register("t", &sub);
  engine.PushEvent(payloads.Make("t", 1));
  Drain(engine, payloads, 2);
  EXPECT_EQ(sub.Ids(), std::vector<int>{1});  // one entry, one call

  engine.UnRegister("t", &sub);
  engine.UnRegister("t", &sub);        // no longer there: ignored
  engine.UnRegister("unknown", &sub);  // unknown topic: ignored
  engine.PushEvent(payloads.Make("t", 3));
  Drain(engine, payloads, 4);
  EXPECT_EQ(sub.Ids(), std::vector<int>{1});
  EXPECT_EQ(payloads.Freed(1), 1);
  EXPECT_EQ(payloads.Freed(3), 1);
}

TEST(EventEngine, ManyProducersKeepTheirOrderPerTopicAndEveryEventIsTakenOnce) {
  constexpr int kProducers = 8, kPerProducer = 300;
  Payloads payloads;
  EventEngine engine;
  std::vector<std::unique_ptr<Recorder> > subs;
  for (int p = 0; p < kProducers; ++p) {
    subs.push_back(std::make_unique<Recorder>(true));
    engine.Register("topic" + std::to_string(p), subs.back().get());
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        engine.PushEvent(payloads.Make("topic" + std::to_string(p), p * kPerProducer + i));
      }
    });
  }
  for (auto& t : producers) t.join();
  for (int p = 0; p < kProducers; ++p) {
    subs[p]->WaitCalls(kPerProducer);
    std::vector<int> expected;
    for (int i = 0; i < kPerProducer; ++i) expected.push_back(p * kPerProducer + i);
    EXPECT_EQ(subs[p]->Ids(), expected) << "topic" << p;
  }
  for (int id = 0; id < kProducers * kPerProducer; ++id) ASSERT_EQ(payloads.Freed(id), 1) << id;
}

TEST(EventEngine, ASubscriberMayPushToItsOwnEngine) {
  Payloads payloads;
  EventEngine engine;
  struct Relay : RegInterface {
    EventEngine* engine;
    Payloads* payloads;
    void ProcessEvent(eventT*& event) override {
      if (event == nullptr) return;
      engine->PushEvent(payloads->Make("end", 2));
    }
  } relay;
  relay.engine = &engine;
  relay.payloads = &payloads;
  Recorder end(true);
  engine.Register("start", &relay);
  engine.Register("end", &end);
  engine.PushEvent(payloads.Make("start", 1));
  end.WaitCalls(1);
  EXPECT_EQ(end.Ids(), std::vector<int>{2});
  EXPECT_EQ(payloads.Freed(1), 1);  // only read by the relay: disposed of
}

TEST(EventEngine, UnRegisterWaitsForTheDispatchInProgress) {
  Payloads payloads;
  EventEngine engine;
  Blocker blocker;
  engine.Register("t", &blocker);
  engine.PushEvent(payloads.Make("t", 1));
  blocker.entered.wait();

  std::atomic<bool> unregistered{false};
  std::thread other([&] {
    engine.UnRegister("t", &blocker);
    unregistered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(unregistered) << "UnRegister returned during a dispatch to the subscriber";
  blocker.release.open();
  other.join();

  engine.PushEvent(payloads.Make("t", 2));  // would block forever if delivered
  Drain(engine, payloads, 3);
  EXPECT_EQ(payloads.Freed(2), 1);
}

TEST(EventEngine, AThrowingSubscriberIsLoggedAndTheDispatchGoesOn) {
  LogHelp::LogFile("FileRooling", "running.log");
  LogHelp::GetInstance()->Start();
  Payloads payloads;
  {
    EventEngine engine;
    struct Thrower : RegInterface {
      void ProcessEvent(eventT*& event) override {
        if (event == nullptr) return;
        if (event->Data()->getRequestId() == 1) throw std::runtime_error("subscriber failed");
        throw 42;
      }
    };
    // Lower address first: the thrower, then the recorder.
    struct Pair {
      Thrower thrower;
      Recorder recorder{true};
    } pair;
    ASSERT_LT(static_cast<void*>(&pair.thrower), static_cast<void*>(&pair.recorder));
    engine.Register("t", &pair.thrower);
    engine.Register("t", &pair.recorder);
    engine.PushEvent(payloads.Make("t", 1));
    engine.PushEvent(payloads.Make("t", 2));
    pair.recorder.WaitCalls(2);
    EXPECT_EQ(pair.recorder.Ids(), (std::vector<int>{1, 2}));
  }
  LogHelp::Release();
  std::ifstream file(get_log_file() + "running.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(']') + 1));
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "[ERROR]  event subscriber of topic t threw: subscriber failed ",
                "[ERROR]  event subscriber of topic t threw an exception that is not a std::exception ",
            }));
}

// Reporting what a subscriber threw needs memory; when none is left the
// report is dropped and the dispatch still goes on.
TEST(EventEngine, TheWorkerSurvivesAReportThatRunsOutOfMemory) {
  Payloads payloads;
  EventEngine engine;
  struct Thrower : RegInterface {
    void ProcessEvent(eventT*& event) override {
      if (event == nullptr) return;
      // The next allocation, the first one of the report, fails.
      if (event->Data()->getRequestId() == 1) {
        std::runtime_error error("subscriber failed");
        t_failAllocations = 1;
        throw error;
      }
      t_failAllocations = 1;
      throw 42;
    }
  };
  struct Pair {
    Thrower thrower;
    Recorder recorder{true};
  } pair;
  ASSERT_LT(static_cast<void*>(&pair.thrower), static_cast<void*>(&pair.recorder));
  engine.Register("t", &pair.thrower);
  engine.Register("t", &pair.recorder);
  engine.PushEvent(payloads.Make("t", 1));
  engine.PushEvent(payloads.Make("t", 2));
  pair.recorder.WaitCalls(2);
  EXPECT_EQ(pair.recorder.Ids(), (std::vector<int>{1, 2}));
  engine.UnRegister("t", &pair.thrower);
  engine.UnRegister("t", &pair.recorder);
}

// The destructor lets the worker finish the event in dispatch, then disposes
// of the queued ones without dispatching them.
TEST(EventEngine, DestructionDisposesOfQueuedEventsExactlyOnceWithoutDispatch) {
  Payloads payloads;
  auto* engine = new EventEngine;
  Blocker blocker;
  Recorder never(true);
  engine->Register("block", &blocker);
  engine->Register("queued", &never);
  engine->PushEvent(payloads.Make("block", 1));
  blocker.entered.wait();
  for (int id = 2; id <= 4; ++id) engine->PushEvent(payloads.Make("queued", id));

  // The destructor cannot finish while the worker is blocked, so the engine
  // stays valid below. Release the worker only once the destructor has begun,
  // which shows when a probe pushed now is disposed of at once.
  std::thread destroyer([engine] { delete engine; });
  int lastProbe = 100;
  for (;; ++lastProbe) {
    ASSERT_LT(lastProbe, kSlots);
    engine->PushEvent(payloads.Make("probe", lastProbe));
    if (payloads.Freed(lastProbe) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  blocker.release.open();
  destroyer.join();

  EXPECT_TRUE(never.Ids().empty());
  EXPECT_EQ(never.Nulls(), 0);
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(payloads.Freed(id), 1) << id;
  for (int id = 100; id <= lastProbe; ++id) EXPECT_EQ(payloads.Freed(id), 1) << id;
}

TEST(EventEngine, IdleEnginesDoNotSpin) {
  auto cpuSeconds = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  EventEngine a, b, c;
  const double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Three polling workers would use a large share of the half second.
  EXPECT_LT(cpuSeconds() - before, 0.1);
}

namespace {

// A record payload that counts its destructions.
struct Counted {
  explicit Counted(std::atomic<int>* counter) : destroyed(counter) {}
  Counted(const Counted& other) = default;
  ~Counted() { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
};

TEST(EventRecord, IsReadOnlyAsItsOwnTypeAndFreedAsIt) {
  std::atomic<int> destroyed{0};
  {
    eventT event;
    EXPECT_EQ(event.RecordAs<int>(), nullptr);  // no record
    event.Record().reset(new EventRecordOf<int>(7));
    ASSERT_NE(event.RecordAs<int>(), nullptr);
    EXPECT_EQ(*event.RecordAs<int>(), 7);
    EXPECT_EQ(event.RecordAs<double>(), nullptr);  // another type: never read as it
    event.FreeData();
    EXPECT_EQ(event.RecordAs<int>(), nullptr);

    event.Record().reset(new EventRecordOf<Counted>(Counted(&destroyed)));
    destroyed.store(0);  // the temporary's own destruction
  }
  EXPECT_EQ(destroyed.load(), 1);

  // An event nobody takes goes with its record.
  Payloads payloads;
  {
    EventEngine engine;
    auto* event = payloads.Make("nobody", 1);
    event->Record().reset(new EventRecordOf<Counted>(Counted(&destroyed)));
    destroyed.store(0);
    engine.PushEvent(event);
    Drain(engine, payloads, 2);
  }
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(payloads.Freed(1), 1);
}

}  // namespace
