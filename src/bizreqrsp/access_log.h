// The one place through which server access writes its log lines.
//
// Priorities follow the kit's logger: 300 failure, 400 warning, 600 progress,
// 700 debugging. Lines go to the process-wide logger with time 0 and the
// empty category. Any thread may call it; it never blocks on I/O.
#pragma once

#include <string>

namespace VQApi {

constexpr int kLogError = 300;
constexpr int kLogInfo = 600;
constexpr int kLogDebug = 700;

void AccessLog(int priority, const std::string& text);

}  // namespace VQApi
