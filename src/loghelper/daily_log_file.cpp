#include "loghelper/daily_log_file.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

namespace {

// The pass of the calling thread, if any.
thread_local DailyLogFile::Pass* t_pass = nullptr;

}  // namespace

DailyLogFile::DailyLogFile(const std::string& name, const std::string& file, unsigned int days_to_keep,
                           bool append, mode_t mode)
    : DailyRollingFileAppender(name, file, days_to_keep, append, mode) {}

DailyLogFile::~DailyLogFile() {
  WriteKept();
  for (Pass* pass = t_pass; pass != nullptr; pass = pass->m_previous) {
    auto& files = pass->m_files;
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
  }
}

DailyLogFile::Pass::Pass() : m_previous(t_pass) { t_pass = this; }

DailyLogFile::Pass::~Pass() {
  t_pass = m_previous;
  for (DailyLogFile* file : m_files) {
    file->WriteKept();
    if (file->m_pass == this) file->m_pass = nullptr;
  }
}

void DailyLogFile::rollOver() {
  WriteKept();
  DailyRollingFileAppender::rollOver();
}

void DailyLogFile::close() {
  WriteKept();
  DailyRollingFileAppender::close();
}

bool DailyLogFile::reopen() {
  WriteKept();
  return DailyRollingFileAppender::reopen();
}

void DailyLogFile::Stamp(time_t second) {
  struct tm local;
  if (localtime_r(&second, &local) == nullptr) std::memset(&local, 0, sizeof local);
  if (local.tm_mday != _logsTime.tm_mday || local.tm_mon != _logsTime.tm_mon ||
      local.tm_year != _logsTime.tm_year) {
    rollOver();
    _logsTime = local;
  }
  const std::size_t n = std::strftime(m_stamp, sizeof m_stamp, "%Y-%m-%d %H:%M:%S", &local);
  m_stamp[n] = '\0';
  m_stampSecond = second;
  m_stamped = true;
}

void DailyLogFile::AppendLine(const log4cpp::LoggingEvent& event, std::string& out) const {
  // The milliseconds in at least three digits, as a stream with width 3
  // and fill '0' writes them.
  char ms[16];
  const unsigned int millis = event.timeStamp.getMilliSeconds();
  const std::to_chars_result end = std::to_chars(ms, ms + sizeof ms, millis);
  const std::size_t digits = static_cast<std::size_t>(end.ptr - ms);
  out += '[';
  out += m_stamp;
  out += '.';
  if (digits < 3) out.append(3 - digits, '0');
  out.append(ms, digits);
  out += "][";
  out += log4cpp::Priority::getPriorityName(event.priority);
  out += "]  ";
  out += event.message;
  out += " \n";
}

void DailyLogFile::_append(const log4cpp::LoggingEvent& event) {
  // The day (for the roll-over) and the text of a second are worked out
  // once per second of the lines' time stamps.
  const time_t second = static_cast<time_t>(event.timeStamp.getSeconds());
  if (!m_stamped || second != m_stampSecond) Stamp(second);
  Pass* pass = t_pass;
  // Listed before the line is kept: a line kept is always written.
  if (pass != nullptr && m_pass != pass) {
    pass->m_files.push_back(this);
    m_pass = pass;
  }
  // A line that finds no memory leaves nothing of itself behind.
  const std::size_t before = m_kept.size();
  try {
    AppendLine(event, m_kept);
  } catch (...) {
    m_kept.resize(before);
    throw;
  }
  if (pass == nullptr || m_kept.size() >= kPassBytes) WriteKept();
}

void DailyLogFile::WriteKept() noexcept {
  const char* p = m_kept.data();
  std::size_t left = m_kept.size();
  while (left > 0 && _fd >= 0) {
    const ssize_t written = ::write(_fd, p, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    p += written;
    left -= static_cast<std::size_t>(written);
  }
  m_kept.clear();
}
