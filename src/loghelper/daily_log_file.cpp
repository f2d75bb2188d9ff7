#include "loghelper/daily_log_file.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <log4cpp/Layout.hh>
#include <log4cpp/LoggingEvent.hh>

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

void DailyLogFile::_append(const log4cpp::LoggingEvent& event) {
  const time_t t = static_cast<time_t>(event.timeStamp.getSeconds());
  struct tm day;
  if (localtime_r(&t, &day) != nullptr &&
      (day.tm_mday != _logsTime.tm_mday || day.tm_mon != _logsTime.tm_mon ||
       day.tm_year != _logsTime.tm_year)) {
    rollOver();
    _logsTime = day;
  }
  Pass* pass = t_pass;
  if (pass == nullptr) {
    log4cpp::FileAppender::_append(event);
    return;
  }
  std::string line = _getLayout().format(event);
  // Listed before the line is kept: a line kept is always written.
  if (m_pass != pass) {
    pass->m_files.push_back(this);
    m_pass = pass;
  }
  m_kept += line;
  if (m_kept.size() >= kPassBytes) WriteKept();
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
