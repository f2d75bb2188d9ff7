// The logger's file: a log4cpp daily rolling file that rolls over by the
// time of the line it writes (the writer stamps each line with the kit's
// clock, so the day a line is stamped with and the file it lands in always
// agree), and that writes the lines of a writer pass with one system call.
//
// It writes the logger's line format itself, whatever layout it is given:
// the bytes of log4cpp's pattern "[%d{%Y-%m-%d %H:%M:%S.%l}][%p]  %m %n",
// that is "[", the local date and time of the line's time stamp, ".", its
// milliseconds in three digits, "][", the priority's name, "]  ", the
// message, " " and the end of line. The local time (and the day that rolls
// the file over) is worked out once per second of the time stamps, with the
// time zone of that moment.
//
// While a DailyLogFile::Pass lives on a thread, every DailyLogFile that
// thread appends to keeps the formatted lines in a buffer of its own instead
// of writing each one; the buffer is written when the pass ends (and before
// a roll-over, and whenever it holds kPassBytes). The file's bytes are the
// same as line by line, in the same order. A thread with no pass writes
// each line at once, as log4cpp's file does.
//
// Threads: a pass belongs to the thread that made it; the files it buffers
// for must not be appended to from another thread meanwhile (the logger's
// writer thread alone appends to its files) and must outlive the pass.
// Errors: a write the system refuses is dropped, as log4cpp's file drops
// it; a line that finds no memory to be kept throws std::bad_alloc out of
// the append and is not written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <log4cpp/DailyRollingFileAppender.hh>
#include <string>
#include <vector>

class DailyLogFile final : public log4cpp::DailyRollingFileAppender {
 public:
  // Bytes a file keeps at most before it writes them inside a pass.
  static constexpr std::size_t kPassBytes = std::size_t{64} << 10;

  DailyLogFile(const std::string& name, const std::string& file, unsigned int days_to_keep, bool append,
               mode_t mode);
  // Writes what it still keeps.
  ~DailyLogFile() override;

  class Pass {
   public:
    Pass();
    // Writes what every file kept during the pass.
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    friend class DailyLogFile;
    Pass* m_previous;
    std::vector<DailyLogFile*> m_files;  // those that keep lines
  };

  // Each writes what the file keeps first.
  void rollOver() override;
  void close() override;
  bool reopen() override;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override;

 private:
  // The local time of a second: rolls the file over when its day is not
  // the file's, and keeps its date and time text.
  void Stamp(time_t second);
  // Appends the event's line to `out`.
  void AppendLine(const log4cpp::LoggingEvent& event, std::string& out) const;
  // Writes the kept bytes, all of them unless the system refuses.
  void WriteKept() noexcept;

  bool m_stamped = false;
  time_t m_stampSecond = 0;
  char m_stamp[64] = {};  // "%Y-%m-%d %H:%M:%S" of m_stampSecond
  std::string m_kept;
  Pass* m_pass = nullptr;  // the pass that lists the file, if any
};
