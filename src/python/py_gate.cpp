#include "python/py_gate.h"

#include <atomic>
#include <boost/python/errors.hpp>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace tamber {

namespace {

// The gate: closed once, at exit. `busy` counts deliveries and blocking
// calls in progress. Entering and leaving take no lock: a caller counts
// itself in, then looks at `closed`; the closer sets `closed`, then waits for
// `busy` to reach zero. With both steps sequentially consistent, either the
// caller sees the gate closed and backs out, or the closer sees it counted
// and waits for it. The mutex only pairs the last leaver's wake-up with the
// closer's wait.
std::atomic<bool> g_closed{false};
std::atomic<int> g_busy{0};
std::mutex g_idleMutex;  // pairs the wake-up below with CloseGate's wait
std::condition_variable g_gateIdle;

void Leave() {
  if (g_busy.fetch_sub(1) != 1 || !g_closed.load()) return;
  std::lock_guard<std::mutex> lock(g_idleMutex);
  g_gateIdle.notify_all();
}

// Gate counts that this thread's blocking calls in progress hold. A delivery
// on such a thread (a callback from inside the run function or an order
// call) need not count itself: the closer waits for the call's count anyway.
// It only looks at the flag.
thread_local int t_heldCounts = 0;

bool Enter() {
  g_busy.fetch_add(1);
  if (!g_closed.load()) return true;
  Leave();
  return false;
}

// The lock a delivery kept on this thread (DeliveryLock) and the state its
// PyGILState_Ensure returned, which giving it back hands to
// PyGILState_Release. While kept, the lock is held except inside a nested
// blocking call, which releases and takes it again as it always does.
thread_local bool t_lockKept = false;
thread_local PyGILState_STATE t_keptState = PyGILState_UNLOCKED;

// Guarded by the interpreter lock.
bool g_runActive = false;
std::thread::id g_runThread;
PyObject* g_keptType = nullptr;
PyObject* g_keptValue = nullptr;
PyObject* g_keptTrace = nullptr;
std::function<void(const std::string&)> g_endRun;

bool OnRunThread() { return g_runActive && g_runThread == std::this_thread::get_id(); }

}  // namespace

DeliveryPass::DeliveryPass() : m_counted(t_heldCounts == 0) {
  m_entered = m_counted ? Enter() : !g_closed.load();
}

DeliveryPass::~DeliveryPass() {
  if (m_entered && m_counted) Leave();
}

DeliveryLock::DeliveryLock(bool may_keep) : m_state(PyGILState_LOCKED), m_keep(false), m_held(false) {
  // Kept and no nested blocking call in progress (only the run's own, one
  // count): the lock is held already.
  m_held = t_lockKept && t_heldCounts == 1;
  if (m_held) return;
  m_state = PyGILState_Ensure();
  // Kept only outside a nested blocking call, which takes the lock back
  // itself when it ends.
  m_keep = may_keep && !t_lockKept && m_state == PyGILState_UNLOCKED && t_heldCounts == 1 && OnRunThread();
}

DeliveryLock::~DeliveryLock() {
  if (m_held) return;
  if (!m_keep) {
    PyGILState_Release(m_state);
    return;
  }
  t_lockKept = true;
  t_keptState = m_state;
}

void GiveBackKeptLock() {
  // Inside a nested blocking call the lock is not held here: the outer
  // call's end gives it back.
  if (!t_lockKept || t_heldCounts > 1) return;
  t_lockKept = false;
  PyGILState_Release(t_keptState);
}

BlockingCall::BlockingCall() : m_state(nullptr) {
  // Checked and counted under the lock the exit hook also holds when it
  // closes the gate: a call either raises here or is waited for.
  if (!Enter()) {
    PyErr_SetString(PyExc_RuntimeError, "tamber: the interpreter is exiting");
    boost::python::throw_error_already_set();
  }
  ++t_heldCounts;
  m_state = PyEval_SaveThread();
}

BlockingCall::~BlockingCall() {
  // The lock first: once the count drops, the exit hook may let the
  // interpreter finalise, and a thread taking the lock after that would be
  // ended by the interpreter. A lock a delivery kept goes back before: the
  // call takes it back through its own state.
  if (t_heldCounts == 1) GiveBackKeptLock();
  PyEval_RestoreThread(m_state);
  --t_heldCounts;
  Leave();
}

void CloseGate(void (*while_released)()) {
  g_closed.store(true);
  Py_BEGIN_ALLOW_THREADS;
  if (while_released != nullptr) while_released();
  std::unique_lock<std::mutex> lock(g_idleMutex);
  g_gateIdle.wait(lock, [] { return g_busy.load() == 0; });
  Py_END_ALLOW_THREADS;
}

void ReportCallbackError() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
  if (OnRunThread() && g_keptType == nullptr) {
    g_keptType = type;
    g_keptValue = value;
    g_keptTrace = trace;
    // The run function raises it: printing it here too would show it twice.
    const char* name = PyExceptionClass_Check(type) ? PyExceptionClass_Name(type) : "an exception";
    if (g_endRun) g_endRun(std::string("the Python callable raised ") + name);
    return;
  }
  // PyErr_Display prints without acting on SystemExit, which must not end
  // the process from inside a callback.
  PyErr_Display(type, value, trace);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
}

void DropKeptError() {
  Py_CLEAR(g_keptType);
  Py_CLEAR(g_keptValue);
  Py_CLEAR(g_keptTrace);
}

bool RunErrorKept() { return g_keptType != nullptr && OnRunThread(); }

RunScope::RunScope(std::function<void(const std::string& why)> end_run) {
  DropKeptError();
  g_runActive = true;
  g_runThread = std::this_thread::get_id();
  g_endRun = std::move(end_run);
}

RunScope::~RunScope() {
  g_runActive = false;
  g_runThread = std::thread::id();
  g_endRun = nullptr;
  DropKeptError();
}

bool RunScope::RestoreKeptError() {
  if (g_keptType == nullptr) return false;
  PyErr_Restore(g_keptType, g_keptValue, g_keptTrace);  // steals the three
  g_keptType = g_keptValue = g_keptTrace = nullptr;
  return true;
}

bool RunInProgress() { return g_runActive; }

}  // namespace tamber
