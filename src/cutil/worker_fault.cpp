#include "cutil/worker_fault.h"

#include "loghelper/LogHelp.h"

namespace BaseUtilT {

void ReportWorkerFault(const std::string& worker, const std::exception* fault) {
  const std::string text = fault != nullptr ? worker + " threw: " + fault->what()
                                            : worker + " threw an exception that is not a std::exception";
  LogHelp::GetInstance()->Push(text.c_str(), 300, 0, "");
}

}  // namespace BaseUtilT
