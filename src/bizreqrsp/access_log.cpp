#include "bizreqrsp/access_log.h"

#include <cstdio>

namespace VQApi {

// Until the process-wide logger is part of the build, failures go to the
// standard error stream and the other lines are dropped.
void AccessLog(int priority, const std::string& text) {
  if (priority <= kLogError) {
    std::fprintf(stderr, "[%d] %s\n", priority, text.c_str());
  }
}

}  // namespace VQApi
