#include "loghelper/LogHelp.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <limits>
#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/NDC.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/TimeStamp.hh>
#include <memory>
#include <utility>
#include <vector>

#include "cutil/DirTool.h"
#include "cutil/log_sink.h"
#include "cutil/util_os.h"
#include "cutil/util_time_clock.h"
#include "loghelper/daily_log_file.h"

const char* const logfolder = "Log";

std::atomic<LogHelp*> LogHelp::GInstance{nullptr};
std::mutex LogHelp::_mtxlog;
std::set<std::string> LogHelp::cato_name;
std::mutex LogHelp::m_catMutex;

namespace {

constexpr unsigned int kDaysToKeep = 30;

// The level of Sync's marks in the queue: no line has it, and none is
// written with it.
constexpr int kSyncMarkLevel = std::numeric_limits<int>::min();

// LogHelp::HoldLinesUntilSync's switch.
std::atomic<bool> g_hold_until_sync{false};

// Whether the lines taken hold a Sync mark.
bool HoldsSyncMark(const std::deque<PProtocol::LogInfo>& lines) {
  for (const PProtocol::LogInfo& line : lines)
    if (line.level == kSyncMarkLevel) return true;
  return false;
}

// Released loggers, kept reachable until the process ends (see LogHelp.h).
std::vector<LogHelp*>* g_retired = new std::vector<LogHelp*>;

// The priority a level is written with; false for a level not written.
bool MapLevel(int level, log4cpp::Priority::Value& priority) {
  switch (level) {
    case 0:
    case 100:
    case 200:
    case 300:
      priority = log4cpp::Priority::ERROR;
      return true;
    case 400:
      priority = log4cpp::Priority::WARN;
      return true;
    case 500:
    case 600:
      priority = log4cpp::Priority::INFO;
      return true;
    case 700:
      priority = log4cpp::Priority::DEBUG;
      return true;
    default:
      return false;
  }
}

void WriteLineOrThrow(log4cpp::Category& cat, const PProtocol::LogInfo& line) {
  log4cpp::Priority::Value priority;
  if (!MapLevel(line.level, priority) || !cat.isPriorityEnabled(priority)) return;
  log4cpp::LoggingEvent event(cat.getName(), line.message, log4cpp::NDC::get(), priority);
  const long long now = BaseUtilT::ClockNowMicros();
  event.timeStamp =
      log4cpp::TimeStamp(static_cast<unsigned int>(now / 1000000), static_cast<unsigned int>(now % 1000000));
  cat.callAppenders(event);
}

void WriteLine(log4cpp::Category& cat, const PProtocol::LogInfo& line) noexcept {
  try {
    WriteLineOrThrow(cat, line);
  } catch (...) {
    // No memory left to write it (or log4cpp failed): the line is dropped and
    // the writer goes on with the next one.
  }
}

// Writes what is still queued when the process exits. log4cpp's categories
// exist before this is registered, so they are still there when it runs.
void ReleaseAtExit() { LogHelp::Release(); }

void RegisterReleaseAtExit() {
  static std::once_flag once;
  std::call_once(once, [] {
    log4cpp::Category::getRoot();
    std::atexit(ReleaseAtExit);
  });
}

}  // namespace

std::string get_log_file() {
  std::string folder = get_user_dir() + "/" + logfolder + "/";
  BaseUtilT::DirTool::createDir(folder, "");
  return folder;
}

int log_printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  LogHelp::GetInstance()->Push(text, 600, 0, "");
  return n;
}

namespace {

// The foundation's lines go to the logger as any other line.
void PushFoundationLine(int priority, const char* text) {
  LogHelp::GetInstance()->Push(text, priority, 0, "");
}

}  // namespace

void LogHelp::QueueLines(std::vector<PProtocol::LogInfo>&& lines) { m_lines.push_all(std::move(lines)); }

LogHelp* LogHelp::GetInstance() {
  if (LogHelp* log = GInstance.load(std::memory_order_acquire)) return log;
  std::lock_guard<std::mutex> lock(_mtxlog);
  if (GInstance.load() == nullptr) {
    BaseUtilT::SetLogSink(&PushFoundationLine);
    RegisterReleaseAtExit();
    get_log_file();
    GInstance.store(new LogHelp, std::memory_order_release);
  }
  return GInstance.load();
}

void LogHelp::Release() {
  std::lock_guard<std::mutex> lock(_mtxlog);
  if (GInstance.load() == nullptr) return;
  GInstance.load()->Shutdown();
  g_retired->push_back(GInstance.exchange(nullptr));
}

void LogHelp::LogFile(const char* category, const char* file) {
  BaseUtilT::SetLogSink(&PushFoundationLine);
  const std::string name = category != nullptr ? category : "";
  std::lock_guard<std::mutex> lock(m_catMutex);
  log4cpp::Category& cat = log4cpp::Category::getInstance(name);
  if (cato_name.count(name) != 0 && cat.getAppender(name) != nullptr) return;

  // The file writes the lines in the logger's format itself (DailyLogFile).
  auto* appender =
      new DailyLogFile(name, get_log_file() + (file != nullptr ? file : ""), kDaysToKeep, true, 0644);
  cat.addAppender(appender);
  cat.setPriority(700);
  cato_name.insert(name);
}

log4cpp::Category& LogHelp::GetCat(const char* name) {
  if (name != nullptr && *name != '\0') return log4cpp::Category::getInstance(name);
  std::lock_guard<std::mutex> lock(m_catMutex);
  if (cato_name.empty()) return log4cpp::Category::getRoot();
  return log4cpp::Category::getInstance(*cato_name.begin());
}

void LogHelp::Start() {
  std::lock_guard<std::mutex> lock(m_writerMutex);
  if (m_stop || m_writer.joinable()) return;
  m_writer = std::thread(&LogHelp::DoLogging, this);
}

LogHelp::Batch::Batch() {
  if (LogBatch::Current() != nullptr) return;
  m_batch.emplace();
  m_hold.emplace(*m_batch);
}

void LogHelp::Push(const char* text, int level, long long time, const char* category) {
  PProtocol::LogInfo line;
  line.level = level;
  line.message = text != nullptr ? text : "";
  line.time = time;
  line.category = category != nullptr ? category : "";
  QueueLine(std::move(line));
}

void LogHelp::Push(std::string&& text, int level) {
  PProtocol::LogInfo line;
  line.level = level;
  line.message = std::move(text);
  line.time = 0;
  QueueLine(std::move(line));
}

void LogHelp::Push(PProtocol::LogInfo& record) { QueueLine(PProtocol::LogInfo(record)); }

void LogHelp::QueueLine(PProtocol::LogInfo&& line) {
  if (LogBatch* batch = LogBatch::Current()) {
    batch->Keep(this, std::move(line));
    return;
  }
  m_lines.push(std::move(line));
}

void LogHelp::Sync() {
  if (LogBatch* batch = LogBatch::Current()) batch->Flush();
  long long mark = 0;
  {
    std::lock_guard<std::mutex> lock(m_writerMutex);
    if (m_stop || !m_writer.joinable() || m_writer.get_id() == std::this_thread::get_id()) return;
    std::lock_guard<std::mutex> sync_lock(m_syncMutex);
    mark = ++m_syncAsked;
  }
  // A mark travels behind the lines queued before it; the writer drops it
  // once everything before it is in the file.
  PProtocol::LogInfo line;
  line.level = kSyncMarkLevel;
  line.time = mark;
  m_lines.push(std::move(line));
  std::unique_lock<std::mutex> lock(m_syncMutex);
  m_syncCond.wait_for(lock, std::chrono::milliseconds(kSyncWaitMs), [&] { return m_syncDone >= mark; });
}

void LogHelp::Synced(long long mark) {
  {
    std::lock_guard<std::mutex> lock(m_syncMutex);
    if (mark > m_syncDone) m_syncDone = mark;
  }
  m_syncCond.notify_all();
}

void LogHelp::HoldLinesUntilSync(bool hold) { g_hold_until_sync.store(hold); }

void LogHelp::WriteTaken(log4cpp::Category& cat, const std::deque<PProtocol::LogInfo>& lines) {
  long long mark = 0;
  {
    // What was taken at once reaches each file in one write.
    const DailyLogFile::Pass pass;
    for (const PProtocol::LogInfo& line : lines) {
      if (line.level == kSyncMarkLevel) {
        mark = line.time;
      } else {
        WriteLine(cat, line);
      }
    }
  }
  if (mark != 0) Synced(mark);
}

void LogHelp::DoLogging() {
  log4cpp::Category& cat = GetCat("");
  std::deque<PProtocol::LogInfo> lines;
  std::deque<PProtocol::LogInfo> held;  // while HoldLinesUntilSync is set
  while (m_lines.wait_and_pop_all(lines)) {
    if (g_hold_until_sync.load() || !held.empty()) {
      const bool marked = HoldsSyncMark(lines);
      held.insert(held.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
      if (!marked && g_hold_until_sync.load()) continue;
      lines.swap(held);
      held.clear();
    }
    WriteTaken(cat, lines);
  }
  // Stopped: what is still held is written, and whoever still waits has had
  // everything written.
  if (!held.empty()) WriteTaken(cat, held);
  {
    std::lock_guard<std::mutex> lock(m_syncMutex);
    m_syncDone = m_syncAsked;
  }
  m_syncCond.notify_all();
}

void LogHelp::Shutdown() {
  std::lock_guard<std::mutex> lock(m_writerMutex);
  if (m_stop.exchange(true)) return;
  m_lines.notify_all();
  if (!m_writer.joinable()) {
    DoLogging();  // never started: write what was queued here
  } else if (m_writer.get_id() == std::this_thread::get_id()) {
    m_writer.detach();
  } else {
    m_writer.join();
  }
}
