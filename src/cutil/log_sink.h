// Where the foundation's own units (the thread pool, the event engine, the
// security-code conversion) send their log lines. The foundation sits below
// the logger (src/loghelper), so it cannot call it: the logger installs
// itself here when it is first set up or fetched, and until then these lines
// are dropped.
//
// Threads: any thread may log; the sink is installed once and then only
// read. Errors: none; logging never throws.
#pragma once

#include <string>

namespace BaseUtilT {

// Takes one line at a priority of the logger (300 error, 400 warning, 600
// information, 700 debugging).
using LogSink = void (*)(int priority, const char* text);

// Installs the sink; a later call replaces it.
void SetLogSink(LogSink sink) noexcept;
// Hands the line to the sink, or drops it when none is installed (or the
// sink throws).
void FoundationLog(int priority, const std::string& text) noexcept;

}  // namespace BaseUtilT
