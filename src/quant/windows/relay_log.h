// The relay's log: every line goes through glog at INFO severity, into the
// log folder that main sets up and (as main configures it) to standard error.
// Before glog is set up, lines go to standard error only, as glog does.
//
// Threads: any thread.
#pragma once

#include <string>

#include "loghelper/LogLimiter.h"

namespace vqrelay {

void RelayLog(const std::string& line);
// Writes a line that a peer can make repeat (a frame that does not decode,
// a push nobody subscribed) when `limiter` lets it through, noting the
// similar lines held back since the last one.
void RelayLogLimited(LogLimiter& limiter, const std::string& line);
// A limiter's report for the relay's log: `what` and the total of a flood
// that ended within its window.
LogLimiter::Report RelayLimitReport(std::string what);

}  // namespace vqrelay
