#include "quant/windows/relay_log.h"

#include <glog/logging.h>

namespace vqrelay {

void RelayLog(const std::string& line) { LOG(INFO) << line; }

void RelayLogLimited(LogLimiter& limiter, const std::string& line) {
  std::uint64_t suppressed = 0;
  if (limiter.Admit(suppressed)) {
    RelayLog(line + LogLimiter::Note(suppressed));
  }
}

}  // namespace vqrelay
