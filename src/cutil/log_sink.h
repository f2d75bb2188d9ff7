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

// The standard stream a console text goes to.
enum class ConsoleStream { kOut, kErr };

// The one place library code writes to standard output or standard error:
// the debugging and progress texts the kit prints beside its log (some are
// read by users and tests byte for byte, e.g. "request time out!"). Formats
// as printf does and writes the whole text at once, then flushes the stream,
// so the kit's lines keep their place among the host's own output when that
// goes to a pipe or file (the Python interpreter buffers its stream apart
// from the C library's); any thread may call it. A write error is ignored.
void ConsoleWrite(ConsoleStream stream, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

}  // namespace BaseUtilT
