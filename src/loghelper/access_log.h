// The one place through which server access writes its log lines: the
// process-wide logger, with time 0 and the empty category.
//
// Priorities: 300 failure, 400 warning, 600 progress, 700 debugging. Any thread may call
// it; it queues the line and never waits for the disk.
#pragma once

#include <string>
#include <utility>

#include "cutil/log_sink.h"
#include "loghelper/LogHelp.h"

namespace VQApi {

constexpr int kLogError = BaseUtilT::kLogError;
constexpr int kLogWarn = BaseUtilT::kLogWarn;
constexpr int kLogInfo = BaseUtilT::kLogInfo;
constexpr int kLogDebug = BaseUtilT::kLogDebug;

inline void AccessLog(int priority, const std::string& text) {
  LogHelp::GetInstance()->Push(text.c_str(), priority, 0, "");
}

// The same for a text the caller no longer needs: moved into the line.
inline void AccessLog(int priority, std::string&& text) {
  LogHelp::GetInstance()->Push(std::move(text), priority);
}

}  // namespace VQApi
