/*
 * Sends lines to glog, either directly or through a limiter whose count of held-back lines is
 * appended as a note.
 */
#include "quant/windows/relay_log.h"

#include <glog/logging.h>

#include <utility>

namespace vqrelay {

void RelayLog(const std::string& line) { LOG(INFO) << line; }

void RelayLogLimited(LogLimiter& limiter, const std::string& line) {
  std::uint64_t suppressed = 0;
  if (limiter.Admit(suppressed)) {
    RelayLog(line + LogLimiter::Note(suppressed));
  }
}

LogLimiter::Report RelayLimitReport(std::string what) {
  // The closure owns its copy of the text, so it can run after this call returns.
  return
      [what = std::move(what)](std::uint64_t suppressed) { RelayLog(what + LogLimiter::Note(suppressed)); };
}

}  // namespace vqrelay
