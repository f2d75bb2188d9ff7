// The one place through which server access writes its log lines: the
// process-wide logger, with time 0 and the empty category.
//
// Priorities: 300 failure, 400 warning, 600 progress, 700 debugging. Any thread may call
// it; it queues the line and never waits for the disk.
#pragma once

#include <string>

#include "loghelper/LogHelp.h"

namespace VQApi {

constexpr int kLogError = 300;
constexpr int kLogWarn = 400;
constexpr int kLogInfo = 600;
constexpr int kLogDebug = 700;

inline void AccessLog(int priority, const std::string& text) {
  LogHelp::GetInstance()->Push(text.c_str(), priority, 0, "");
}

}  // namespace VQApi
