#include "loghelper/LogLimiter.h"

#include <condition_variable>
#include <map>
#include <thread>
#include <utility>

#include "cutil/log_sink.h"

constexpr std::chrono::milliseconds LogLimiter::kDefaultWindow;

// The thread that closes the windows of the limiters with a report due: it
// sleeps until the earliest one, then has that limiter report. Made on
// first use and kept for the life of the process (a limiter may be a static
// destroyed at exit, which still cancels here).
class LogLimiterCloser {
 public:
  static LogLimiterCloser& Get() {
    static LogLimiterCloser* closer = new LogLimiterCloser;
    return *closer;
  }

  void Add(LogLimiter* limiter, LogLimiter::Clock::time_point due) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_due.emplace(due, limiter);
      if (!m_started) {
        std::thread(&LogLimiterCloser::Run, this).detach();
        m_started = true;
      }
    }
    m_wake.notify_one();
  }

  // Forgets every report due for the limiter and waits for one in progress.
  void Cancel(LogLimiter* limiter) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto it = m_due.begin(); it != m_due.end();) {
      it = it->second == limiter ? m_due.erase(it) : std::next(it);
    }
    m_done.wait(lock, [&] { return m_running != limiter; });
  }

 private:
  LogLimiterCloser() = default;

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      if (m_due.empty()) {
        m_wake.wait(lock);
        continue;
      }
      const auto first = m_due.begin();
      const LogLimiter::Clock::time_point now = LogLimiter::Clock::now();
      if (first->first > now) {
        // A copy: Cancel may erase the entry while this thread waits.
        const LogLimiter::Clock::time_point due = first->first;
        m_wake.wait_until(lock, due);
        continue;
      }
      m_running = first->second;
      m_due.erase(first);
      lock.unlock();
      m_running->CloseWindow(now);
      lock.lock();
      m_running = nullptr;
      m_done.notify_all();
    }
  }

  // Guarded by m_mutex:
  std::mutex m_mutex;
  std::condition_variable m_wake;  // a new report is due
  std::condition_variable m_done;  // a report has been made
  std::multimap<LogLimiter::Clock::time_point, LogLimiter*> m_due;
  LogLimiter* m_running = nullptr;
  bool m_started = false;  // the thread runs (for the rest of the process)
};

namespace {

LogLimiter::Report LogReport(const std::string& what) {
  return [what](std::uint64_t suppressed) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError, what + LogLimiter::Note(suppressed));
  };
}

}  // namespace

LogLimiter::LogLimiter(int burst, std::chrono::milliseconds window, Report report)
    : m_burst(burst > 0 ? burst : 1), m_window(window), m_report(std::move(report)) {}

LogLimiter::LogLimiter(const std::string& what, int burst, std::chrono::milliseconds window)
    : LogLimiter(burst, window, LogReport(what)) {}

LogLimiter::~LogLimiter() {
  if (m_report) LogLimiterCloser::Get().Cancel(this);
}

bool LogLimiter::Admit(std::uint64_t& suppressed, Clock::time_point now) {
  Clock::time_point close;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started || now - m_windowStart >= m_window) {
      m_started = true;
      m_windowStart = now;
      m_inWindow = 0;
    }
    if (m_inWindow < m_burst) {
      ++m_inWindow;
      suppressed = m_suppressed;
      m_suppressed = 0;
      return true;
    }
    suppressed = 0;
    // The lines let through come first in a window and take the count
    // along, so the first line held back in a window finds it at 0.
    if (m_suppressed++ != 0 || !m_report) return false;
    close = m_windowStart + m_window;
  }
  LogLimiterCloser::Get().Add(this, close);
  return false;
}

void LogLimiter::CloseWindow(Clock::time_point now) {
  std::uint64_t total = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A later window with lines held back has a report of its own due.
    if (m_suppressed == 0 || now - m_windowStart < m_window) return;
    total = m_suppressed;
    m_suppressed = 0;
  }
  m_report(total);
}

std::string LogLimiter::Note(std::uint64_t suppressed) {
  if (suppressed == 0) return std::string();
  return " (" + std::to_string(suppressed) + " similar lines suppressed)";
}
