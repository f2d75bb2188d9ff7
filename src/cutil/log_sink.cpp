#include "cutil/log_sink.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cutil/encoder.h"

namespace BaseUtilT {

namespace {
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

void SetLogSink(LogSink sink) noexcept { g_sink.store(sink); }

void FoundationLog(int priority, const std::string& text) noexcept {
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
#ifdef _WIN32
  std::vfprintf(file, format, args);
#else
  // Formatted whole, then, unless it is ASCII, turned from the core's GBK
  // into the UTF-8 of Linux terminals.
  char small[512];
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(small, sizeof small, format, args);
  if (size >= 0) {
    std::string text;
    try {
      if (static_cast<std::size_t>(size) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(size));
      } else {
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
      }
      if (!vqbase::Encoder::IsAscii(text.data(), text.size())) text = vqbase::Encoder::gbk2utf8(text);
    } catch (...) {
      // No memory or no converter: what was formatted goes out as it is.
    }
    std::fwrite(text.data(), 1, text.size(), file);
    if (text.empty() && size > 0)
      std::fwrite(small, 1, std::min(static_cast<std::size_t>(size), sizeof small - 1), file);
  }
  va_end(again);
#endif
  va_end(args);
  std::fflush(file);
}

}  // namespace BaseUtilT
