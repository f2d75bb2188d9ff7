#include "python/py_gate.h"

#include <boost/python/errors.hpp>
#include <condition_variable>
#include <mutex>

namespace tamber {

namespace {

// The gate: closed once, at exit. `busy` counts deliveries and blocking
// calls in progress.
std::mutex g_gateMutex;  // guards the three below
std::condition_variable g_gateIdle;
bool g_closed = false;
int g_busy = 0;

bool Enter() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  if (g_closed) return false;
  ++g_busy;
  return true;
}

void Leave() {
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    --g_busy;
  }
  g_gateIdle.notify_all();
}

// Guarded by the interpreter lock.
bool g_runActive = false;
std::thread::id g_runThread;
PyObject* g_keptType = nullptr;
PyObject* g_keptValue = nullptr;
PyObject* g_keptTrace = nullptr;

}  // namespace

DeliveryPass::DeliveryPass() : m_entered(Enter()) {}

DeliveryPass::~DeliveryPass() {
  if (m_entered) Leave();
}

BlockingCall::BlockingCall() : m_state(nullptr) {
  // Checked and counted under the lock the exit hook also holds when it
  // closes the gate: a call either raises here or is waited for.
  if (!Enter()) {
    PyErr_SetString(PyExc_RuntimeError, "tamber: the interpreter is exiting");
    boost::python::throw_error_already_set();
  }
  m_state = PyEval_SaveThread();
}

BlockingCall::~BlockingCall() {
  // The lock first: once the count drops, the exit hook may let the
  // interpreter finalise, and a thread taking the lock after that would be
  // ended by the interpreter.
  PyEval_RestoreThread(m_state);
  Leave();
}

void CloseGate(void (*while_released)()) {
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_closed = true;
  }
  Py_BEGIN_ALLOW_THREADS;
  if (while_released != nullptr) while_released();
  std::unique_lock<std::mutex> lock(g_gateMutex);
  g_gateIdle.wait(lock, [] { return g_busy == 0; });
  Py_END_ALLOW_THREADS;
}

bool GateClosed() {
  std::lock_guard<std::mutex> lock(g_gateMutex);
  return g_closed;
}

void ReportCallbackError() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
  // PyErr_Display prints without acting on SystemExit, which must not end
  // the process from inside a callback.
  PyErr_Display(type, value, trace);
  if (g_runActive && g_runThread == std::this_thread::get_id() && g_keptType == nullptr) {
    g_keptType = type;
    g_keptValue = value;
    g_keptTrace = trace;
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
}

void DropKeptError() {
  Py_CLEAR(g_keptType);
  Py_CLEAR(g_keptValue);
  Py_CLEAR(g_keptTrace);
}

RunScope::RunScope() {
  DropKeptError();
  g_runActive = true;
  g_runThread = std::this_thread::get_id();
}

RunScope::~RunScope() {
  g_runActive = false;
  g_runThread = std::thread::id();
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
