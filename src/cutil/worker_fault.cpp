#include "cutil/worker_fault.h"

#include <cstdio>
#include <string>

namespace BaseUtilT {

void ReportWorkerFault(const char* worker, const std::exception* fault) {
  std::string text = std::string(worker) +
                     " caught an exception: " + (fault != nullptr ? fault->what() : "not a std::exception");
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace BaseUtilT
