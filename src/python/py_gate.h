// How native code of the module meets the interpreter: the lock guards, the
// gate through which every call into Python passes, and what becomes of a
// Python exception that a callback raises.
//
// Deliveries (calls of the Python callable from native threads: engine
// workers, the timer, the thread inside the run function) pass the gate and
// then take the interpreter lock with PyLock. Module functions that may block
// or wait on an engine release the lock for the native call with
// BlockingCall, so deliveries from other threads get through meanwhile.
//
// At interpreter exit, before finalisation, the module's exit hook closes the
// gate (Close): new deliveries are skipped, new blocking calls raise, and
// Close waits, with the lock released, until the deliveries and blocking calls
// in progress have ended. So no native thread takes the lock once the
// interpreter finalises.
//
// A Python exception raised by the callable never leaves a delivery. On the
// thread inside the run function the first one ends the run: it is kept (not
// printed), the run is told to end, nothing more is delivered on that thread,
// and the run function raises it when the run returns. Elsewhere (the timer,
// engine workers, calls outside a run) it is printed with its traceback
// (ReportCallbackError) and dropped.
//
// Threads: the gate's flag and count are atomics (passing the gate takes no
// lock); the kept exception and the run thread are guarded by the
// interpreter lock.
#pragma once

#include <Python.h>

#include <functional>
#include <string>
#include <thread>

namespace tamber {

// Holds the interpreter lock for its scope, from any thread (re-entrant).
class PyLock {
 public:
  PyLock() : m_state(PyGILState_Ensure()) {}
  ~PyLock() { PyGILState_Release(m_state); }
  PyLock(const PyLock&) = delete;
  PyLock& operator=(const PyLock&) = delete;

 private:
  PyGILState_STATE m_state;
};

// The interpreter lock for one delivery, from any thread (re-entrant). A
// delivery made with `may_keep` on the run thread, outside any nested module
// call, leaves the lock held when it ends, so that the next one there finds
// it held instead of taking it again: a replay delivers its bars one after
// another with only the engine's bookkeeping between them, which neither
// waits nor takes a lock that a thread waiting for the interpreter holds.
// The kept lock goes back with GiveBackKeptLock, which the engine calls at
// the end of each stretch of bars, and at the latest when the run's
// blocking call ends. Other threads still get the lock while the run thread
// runs Python code, at the interpreter's usual switches.
class DeliveryLock {
 public:
  explicit DeliveryLock(bool may_keep);
  ~DeliveryLock();
  DeliveryLock(const DeliveryLock&) = delete;
  DeliveryLock& operator=(const DeliveryLock&) = delete;

 private:
  PyGILState_STATE m_state;
  bool m_keep;  // leaves the lock held on destruction
  bool m_held;  // found it kept: neither takes nor gives it
};

// On the calling thread, hands back the lock a delivery kept (DeliveryLock);
// nothing when none is kept or inside a nested module call. Never inside a
// delivery.
void GiveBackKeptLock();

// One delivery: open() is true when the gate is open; a delivery that
// counted itself in leaves on destruction. On a thread inside a blocking
// call (whose count the closer waits for) it only reads the flag.
class DeliveryPass {
 public:
  DeliveryPass();
  ~DeliveryPass();
  DeliveryPass(const DeliveryPass&) = delete;
  DeliveryPass& operator=(const DeliveryPass&) = delete;
  bool open() const { return m_entered; }

 private:
  bool m_counted;
  bool m_entered;
};

// Releases the interpreter lock for a blocking native call; the calling
// thread holds the lock on construction and holds it again after
// destruction. Raises RuntimeError (error_already_set) instead when the
// interpreter is exiting.
class BlockingCall {
 public:
  BlockingCall();
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

 private:
  PyThreadState* m_state;
};

// Called by the exit hook with the lock held: closes the gate and waits,
// with the lock released, until no delivery or blocking call is in progress.
// `while_released` runs first in that released stretch (it stops what would
// keep the calls going).
void CloseGate(void (*while_released)());

// With the lock held and the interpreter's error indicator set: on the run
// thread keeps the first exception and ends the run (the scope's end_run);
// otherwise prints the exception and its traceback on standard error. Clears
// the indicator.
void ReportCallbackError();
// Lock held: whether the calling thread is the run thread and its run has
// met its exception, so nothing more is delivered on it.
bool RunErrorKept();

// The run function's bracket (lock held): marks the calling thread as the run
// thread and forgets any kept exception; `end_run` is told (with a short
// text) when the first exception is kept. RestoreKeptError gives the kept
// exception back as the interpreter's error indicator and returns true when
// there was one.
class RunScope {
 public:
  explicit RunScope(std::function<void(const std::string& why)> end_run = nullptr);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  bool RestoreKeptError();
};

// Whether a run function is in progress on some thread (lock held).
bool RunInProgress();
// Drops a kept exception (lock held).
void DropKeptError();

}  // namespace tamber
