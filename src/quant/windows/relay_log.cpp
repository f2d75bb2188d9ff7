#include "quant/windows/relay_log.h"

#include <glog/logging.h>

namespace vqrelay {

void RelayLog(const std::string& line) { LOG(INFO) << line; }

}  // namespace vqrelay
