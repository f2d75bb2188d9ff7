/*
 * Passes log lines to one process-wide atomic function pointer and prints console text through the
 * C streams, flushing after each write.
 */
#include "cutil/log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace BaseUtilT {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void SetLogSink(LogSink sink) noexcept { g_sink.store(sink); }

void FoundationLog(int priority, const std::string& text) noexcept {
  // Loaded once into a local, so the pointer tested is the one called even if SetLogSink runs
  // meanwhile.
  if (LogSink sink = g_sink.load()) {
    try {
      sink(priority, text.c_str());
    } catch (...) {
      // No memory left for the line: it is dropped.
    }
  }
}

void ConsoleWrite(ConsoleStream stream, const char* format, ...) noexcept {
  std::FILE* file = stream == ConsoleStream::kOut ? stdout : stderr;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fflush(file);
}

}  // namespace BaseUtilT
