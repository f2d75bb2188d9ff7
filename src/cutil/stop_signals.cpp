/*
 * Turns requests to end the process into a name that one waiting thread receives. BlockStopSignals
 * must run first; WaitForStopSignal then alternates between waiting one poll interval and looking
 * at the caller's stop flag. The Windows half passes the event type from the handler's thread
 * through an atomic and an event object, while the other half takes blocked signals synchronously.
 */
#include "cutil/stop_signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#endif

namespace BaseUtilT {

#ifdef _WIN32

namespace {

constexpr DWORD kNoEvent = ~DWORD{0};

// Set once by BlockStopSignals: a manual-reset event that the handler sets.
HANDLE g_stopEvent = nullptr;
std::atomic<DWORD> g_event{kNoEvent};

const char* EventName(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
      return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
      return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
      return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
      return "CTRL_SHUTDOWN_EVENT";
    default:
      return nullptr;
  }
}

// Runs on a thread the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (EventName(type) == nullptr) {
    return FALSE;
  }
  DWORD none = kNoEvent;
  // Only the first event is recorded; a later one fails the exchange. The type is stored before
  // SetEvent, so the waiter that wakes finds a type EventName can name.
  g_event.compare_exchange_strong(none, type);
  ::SetEvent(g_stopEvent);
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
    // The system ends the process once this returns: main's orderly stop
    // ends it first (or the system's grace period does).
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

void BlockStopSignals() {
  if (g_stopEvent == nullptr) {
    // Manual reset keeps the event signalled, so a request that arrives before the wait begins is
    // still seen.
    g_stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  }
}

std::string WaitForStopSignal(const std::atomic<bool>& stop, std::chrono::milliseconds poll) {
  while (!stop) {
    if (g_stopEvent != nullptr &&
        ::WaitForSingleObject(g_stopEvent, static_cast<DWORD>(poll.count())) == WAIT_OBJECT_0) {
      return EventName(g_event.load());
    }
    if (g_stopEvent == nullptr) {
      ::Sleep(static_cast<DWORD>(poll.count()));
    }
  }
  return std::string();
}

#else

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t stop = StopSet();
  // sigtimedwait needs these signals blocked; otherwise their default action could end the
  // process.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

std::string WaitForStopSignal(const std::atomic<bool>& stop, std::chrono::milliseconds poll) {
  const sigset_t set = StopSet();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(poll);
  // Splits poll into whole seconds and the rest, since tv_nsec must stay below one second: 1500 ms
  // gives 1 s and 500000000 ns.
  const timespec step{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(poll - seconds).count())};
  while (!stop) {
    // A timeout or an interrupted wait returns -1, matches neither signal and leads back to the
    // stop check.
    const int sig = sigtimedwait(&set, nullptr, &step);
    if (sig == SIGTERM) {
      return "SIGTERM";
    }
    if (sig == SIGINT) {
      return "SIGINT";
    }
  }
  return std::string();
}

#endif

}  // namespace BaseUtilT
