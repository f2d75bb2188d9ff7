// Reporting of what a worker thread's task or subscriber threw.
//
// The pool workers and the event-engine workers catch every exception that
// escapes the code they run, report it here and go on with their next item.
// The one exception they let pass is the forced unwind of a thread that is
// being ended (abi::__forced_unwind, thrown when the Python interpreter ends
// a thread that asks for its lock during finalisation): it must be rethrown,
// or the process aborts. May be called from any thread.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <string>

namespace BaseUtilT {

// Logs, at priority 300, that the code run by `worker` threw `fault` (the
// current exception, or null when it is not a std::exception). Never throws:
// a report that cannot be made (no memory left) is dropped, so that the
// worker always goes on.
void ReportWorkerFault(const std::string& worker, const std::exception* fault) noexcept;
// The same for the worker named by `worker` followed by `detail`.
void ReportWorkerFault(const char* worker, const std::string& detail, const std::exception* fault) noexcept;
void ReportWorkerFault(const char* worker, const std::exception* fault) noexcept;

// Runs `work`, reporting and swallowing whatever it throws except a forced
// unwind; true when it returned normally.
template <typename Work>
bool RunGuarded(const char* worker, Work&& work) {
  try {
    work();
    return true;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    ReportWorkerFault(worker, &e);
  } catch (...) {
    ReportWorkerFault(worker, nullptr);
  }
  return false;
}

}  // namespace BaseUtilT
