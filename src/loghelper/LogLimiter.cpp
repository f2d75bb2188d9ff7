#include "loghelper/LogLimiter.h"

constexpr std::chrono::milliseconds LogLimiter::kDefaultWindow;

LogLimiter::LogLimiter(int burst, std::chrono::milliseconds window)
    : m_burst(burst > 0 ? burst : 1), m_window(window) {}

bool LogLimiter::Admit(std::uint64_t& suppressed, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_started || now - m_windowStart >= m_window) {
    m_started = true;
    m_windowStart = now;
    m_inWindow = 0;
  }
  if (m_inWindow >= m_burst) {
    ++m_suppressed;
    suppressed = 0;
    return false;
  }
  ++m_inWindow;
  suppressed = m_suppressed;
  m_suppressed = 0;
  return true;
}

std::string LogLimiter::Note(std::uint64_t suppressed) {
  if (suppressed == 0) return std::string();
  return " (" + std::to_string(suppressed) + " similar lines suppressed)";
}
