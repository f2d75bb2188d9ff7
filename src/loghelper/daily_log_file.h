// The logger's file: a log4cpp daily rolling file that rolls over by the
// time of the line it writes (the writer stamps each line with the kit's
// clock, so the day a line is stamped with and the file it lands in always
// agree), and that writes the lines of a writer pass with one system call.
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
  // Writes the kept bytes, all of them unless the system refuses.
  void WriteKept() noexcept;

  std::string m_kept;
  Pass* m_pass = nullptr;  // the pass that lists the file, if any
};
