// The process-wide asynchronous file logger.
//
// Any thread queues a line with a priority number (300 error, 400 warning,
// 600 information, 700 debugging) through LogHelp::GetInstance()->Push; one
// writer thread takes the lines in queue order and writes them through log4cpp
// to a daily rolling file in the log folder of the user's data folder, as
// "[yyyy-mm-dd hh:mm:ss.mmm][PRIORITY]  text " and an end of line. Callers never
// wait for the disk: a Push costs one record copy under a mutex.
//
// Start-up sets the categories up (LogFile) before it starts the writer
// (Start); the writer sends every line to the category whose name comes first
// among those set up by then. Release stops taking lines, lets the writer
// write every line queued so far and ends it; a GetInstance afterwards makes a
// fresh logger that writes again once it is started. A released logger's
// memory is kept until the process ends, so a thread that fetched the pointer
// just before Release may still call Push on it: that late line is dropped.
// Lines still queued when the process exits are written first. Nothing here
// reports a failure: lines of an unmapped level are dropped, file errors stay
// inside log4cpp, and a line the writer has no memory left to write is
// dropped while the writer goes on.
//
// A thread that writes several lines for one piece of work (a server's
// lines of one request) holds them in a LogBatch (loghelper/log_batch.h)
// and queues them at once: one lock of the queue and one wake-up of the
// writer for all of them, the same texts in the same order to the same file.
// The writer takes every line queued at once too, and writes what it took
// to the file with one system call (loghelper/daily_log_file.h): a line
// reaches the file before the writer waits for the next lines, and lines
// still queued when the process exits are written first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cutil/std_threadgroup.h"
#include "cutil/vq_export.h"
#include "loghelper/log_batch.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace log4cpp {
class Category;
}

// Name of the log folder inside the user's data folder.
extern const char* const logfolder;

// The log folder with a final "/": get_user_dir(), "/", "Log", "/". Creates it.
VQ_API std::string get_log_file();

// Formats like printf (at most 1023 characters; longer output is cut) and
// queues the text at priority 600. Returns what the formatting reported.
VQ_API int log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

class VQ_API LogHelp : private LogBatchTarget {
 public:
  // The logger, created (not started) on first use; the log folder exists
  // afterwards.
  static LogHelp* GetInstance();
  // Writes what is queued, ends the writer and forgets the instance.
  static void Release();
  // Sets the category up once: a daily rolling file `file` in the log folder,
  // appending, mode 0644, 30 days of rolled files kept, priority 700. A
  // category whose file was detached (log4cpp's shutdown) is set up again.
  static void LogFile(const char* category, const char* file);
  // The category of that name; for a null or empty name the first of those
  // set up (log4cpp's root category when none is).
  static log4cpp::Category& GetCat(const char* name);

  // Starts the writer thread; later calls, and calls on a released logger,
  // do nothing.
  void Start();
  // Queues a line (or holds it in the thread's LogBatch); dropped once the
  // logger is released. Null texts count as empty.
  void Push(const char* text, int level, long long time, const char* category);
  void Push(PProtocol::LogInfo& record);
  // The same with time 0 and the empty category, the text moved into the
  // line rather than copied (order entry queues a few lines per order).
  void Push(std::string&& text, int level);
  // Queues the lines the calling thread holds in a batch, then waits until
  // the writer has written every line queued so far to the file (at most
  // kSyncWaitMs): a piece of work that ends early (a run ended by an error
  // or a signal) has its lines on disk before it goes. Returns at once when
  // the writer is not running (never started: nothing is written yet; a
  // released logger has written everything).
  void Sync();
  static constexpr int kSyncWaitMs = 10000;
  // For tests of the paths that end with a Sync: while set, the writer keeps
  // the lines it takes and writes them only when a Sync asks (with every
  // line before the Sync) or when the logger is released, so a path that
  // goes without its Sync loses its lines every time rather than when the
  // writer happens to lag. Off by default; any thread may set it.
  static void HoldLinesUntilSync(bool hold);

  // While one lives, the lines its thread pushes are held in a LogBatch of
  // its own and queued together when it ends, waking the writer once (order
  // entry logs a few lines per order). Inside a batch the thread already
  // holds, it does nothing: the lines join that batch, in order.
  class Batch {
   public:
    Batch();
    ~Batch() = default;
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    // Declared in this order so the hold ends before the batch flushes.
    std::optional<LogBatch> m_batch;
    std::optional<LogBatch::Hold> m_hold;
  };
  // The writer loop, run by the writer thread.
  void DoLogging();

 private:
  LogHelp() = default;
  ~LogHelp() = default;  // never called: released loggers are kept
  LogHelp(const LogHelp&) = delete;
  LogHelp& operator=(const LogHelp&) = delete;

  // Stops taking lines, writes the queued ones and ends the writer.
  void Shutdown();
  // A batch's lines, queued at once.
  void QueueLines(std::vector<PProtocol::LogInfo>&& lines) override;
  // One line: into the thread's batch while one lives, else queued.
  void QueueLine(PProtocol::LogInfo&& line);

  // Written under _mtxlog; read without it by GetInstance once set.
  static std::atomic<LogHelp*> GInstance;
  static std::mutex _mtxlog;

  // Guarded by m_catMutex:
  static std::set<std::string> cato_name;
  static std::mutex m_catMutex;

  // Marks the writer's progress for Sync.
  void Synced(long long mark);
  // Writes the lines taken at once; a Sync mark among them is passed once
  // every line before it is in the file.
  void WriteTaken(log4cpp::Category& cat, const std::deque<PProtocol::LogInfo>& lines);

  std::atomic<bool> m_stop{false};
  BaseUtilT::MyTaskQueue<PProtocol::LogInfo> m_lines;
  // Guarded by m_syncMutex: the last mark queued by Sync, and the last one
  // the writer has passed with every line before it written.
  std::mutex m_syncMutex;
  std::condition_variable m_syncCond;
  long long m_syncAsked = 0;
  long long m_syncDone = 0;
  // Guarded by m_writerMutex:
  std::thread m_writer;
  std::mutex m_writerMutex;
};
