// LogLimiter: keeps a log line that a peer can make repeat (a frame that
// does not decode, a full receive queue) from filling the disk. Each place
// that writes such a line owns one limiter; it lets at most `burst` lines
// through in each window of `window` and counts the lines held back, which
// the next line let through mentions. A flood thus writes at most `burst`
// lines per window, whatever its rate.
//
// Threads: Admit may be called from any thread (one mutex per limiter).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Ten lines per ten seconds: enough to see what goes wrong, at most about
  // a line per second from one place in a flood.
  static constexpr int kDefaultBurst = 10;
  static constexpr std::chrono::milliseconds kDefaultWindow{10000};

  explicit LogLimiter(int burst = kDefaultBurst, std::chrono::milliseconds window = kDefaultWindow);
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  // True when a line may be written now; `suppressed` then holds the number
  // of lines held back since the last one let through (0 otherwise).
  bool Admit(std::uint64_t& suppressed) { return Admit(suppressed, Clock::now()); }
  bool Admit(std::uint64_t& suppressed, Clock::time_point now);

  // " (N similar lines suppressed)", or empty for 0.
  static std::string Note(std::uint64_t suppressed);

 private:
  const int m_burst;
  const Clock::duration m_window;

  // m_mutex guards the fields below.
  std::mutex m_mutex;
  Clock::time_point m_windowStart{};
  bool m_started = false;
  int m_inWindow = 0;
  std::uint64_t m_suppressed = 0;
};
