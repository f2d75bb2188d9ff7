// The relay's log: every line goes through glog at INFO severity, into the
// log folder that main sets up and (as main configures it) to standard error.
// Before glog is set up, lines go to standard error only, as glog does.
//
// Threads: any thread.
#pragma once

#include <string>

namespace vqrelay {

void RelayLog(const std::string& line);

}  // namespace vqrelay
