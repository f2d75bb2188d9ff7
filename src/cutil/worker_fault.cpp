#include "cutil/worker_fault.h"

#include "cutil/log_sink.h"

namespace BaseUtilT {

void ReportWorkerFault(const std::string& worker, const std::exception* fault) noexcept {
  try {
    std::string text = worker;
    if (fault != nullptr) {
      const char* what = fault->what();
      text += " threw: ";
      text += what != nullptr ? what : "";
    } else {
      text += " threw an exception that is not a std::exception";
    }
    FoundationLog(300, text);
  } catch (...) {
    // No memory left for the report: it is dropped.
  }
}

void ReportWorkerFault(const char* worker, const std::string& detail, const std::exception* fault) noexcept {
  try {
    ReportWorkerFault(std::string(worker != nullptr ? worker : "") + detail, fault);
  } catch (...) {
    // No memory left for the report: it is dropped.
  }
}

void ReportWorkerFault(const char* worker, const std::exception* fault) noexcept {
  ReportWorkerFault(worker, std::string(), fault);
}

}  // namespace BaseUtilT
