// LogCapture: collects the relay's glog lines (the message text only) while
// it lives, so a test can wait for a line the relay writes from any thread.
#pragma once

#include <glog/logging.h>

#include <chrono>
#include <string>

#include "peers/collector.h"

namespace vqtest {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    m_lines.Add(std::string(message, length));
  }

  std::vector<std::string> Lines() const { return m_lines.Items(); }
  // Lines that hold `needle`.
  std::size_t Count(const std::string& needle) const {
    std::size_t n = 0;
    for (const std::string& line : m_lines.Items()) {
      n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  bool Has(const std::string& needle) const { return Count(needle) > 0; }
  // Waits until a line holds `needle`.
  bool WaitFor(const std::string& needle,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Has(needle)) {
      if (std::chrono::steady_clock::now() > end) {
        return false;
      }
      m_lines.WaitFor(m_lines.Count() + 1, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  Collector m_lines;
};

}  // namespace vqtest
