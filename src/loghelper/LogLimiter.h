// LogLimiter: keeps a log line that a peer can make repeat (a frame that
// does not decode, a full receive queue) from filling the disk. Each place
// that writes such a line owns one limiter; it lets at most `burst` lines
// through in each window of `window` and counts the lines held back. The
// count goes into the next line let through, or, when no line comes before
// the window closes, into a report of its own made at the close: a flood
// thus writes at most `burst` lines and one total per window, whatever its
// rate, and a short flood is totalled all the same.
//
// Reports: a limiter made with a text writes its totals through the
// foundation's sink (cutil/log_sink.h: the process's log, whichever program
// installed it) at priority 300 as the text followed by Note(total); one made with a
// report function calls it with the total; one made with neither leaves the
// count to the next line let through. Reports run on a thread of their own
// (one for the process, started on the first report due), never under a
// limiter's lock.
//
// Threads: Admit may be called from any thread (one mutex per limiter). The
// destructor cancels a report still due and waits for one in progress, so
// the report function must not destroy its own limiter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class LogLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the number of lines held back in a window that closed
  // without a later line to mention them.
  using Report = std::function<void(std::uint64_t suppressed)>;

  // Ten lines per ten seconds: enough to see what goes wrong, at most about
  // a line per second from one place in a flood.
  static constexpr int kDefaultBurst = 10;
  static constexpr std::chrono::milliseconds kDefaultWindow{10000};

  explicit LogLimiter(int burst = kDefaultBurst, std::chrono::milliseconds window = kDefaultWindow,
                      Report report = {});
  // Totals go to the foundation's sink as `what` + Note(total), at priority
  // 300.
  explicit LogLimiter(const std::string& what, int burst = kDefaultBurst,
                      std::chrono::milliseconds window = kDefaultWindow);
  ~LogLimiter();
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  // True when a line may be written now; `suppressed` then holds the number
  // of lines held back since the last one let through or reported (0
  // otherwise).
  bool Admit(std::uint64_t& suppressed) { return Admit(suppressed, Clock::now()); }
  bool Admit(std::uint64_t& suppressed, Clock::time_point now);

  // " (N similar lines suppressed)", or empty for 0.
  static std::string Note(std::uint64_t suppressed);

 private:
  friend class LogLimiterCloser;
  // Reports what the window that closed by `now` held back, if no line let
  // through mentioned it yet.
  void CloseWindow(Clock::time_point now);

  const int m_burst;
  const Clock::duration m_window;
  const Report m_report;

  // m_mutex guards the fields below.
  std::mutex m_mutex;
  Clock::time_point m_windowStart{};
  bool m_started = false;
  int m_inWindow = 0;
  std::uint64_t m_suppressed = 0;
};
