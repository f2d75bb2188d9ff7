// Lines held back on their way to a logger, queued together by Flush (and by
// the destructor). While a LogBatch::Hold for a batch lives on a thread,
// every line that thread pushes to the logger goes into the batch instead of
// the logger's queue. The lines keep their order; lines of other threads may
// be queued between two batches, never inside one. A batch holds at most
// kMaxLines lines, then queues them by itself, so a long piece of work is
// not kept from the file.
//
// The batch knows its logger only as a LogBatchTarget, so code that merely
// marks its work as one batch (a reply server's request) builds without the
// logger; where no logger pushes into the batch, the batch stays empty.
//
// Threads: a batch is used by one thread at a time; it may move from thread
// to thread when something orders the two (a mutex, an nng callback of the
// same aio). Holds on one thread nest: the inner one takes the thread's
// lines until it ends, then the outer one again. A target must outlive
// every batch that holds lines for it (the logger's released instances are
// kept for that, see LogHelp.h).
#pragma once

#include <cstddef>
#include <vector>

#include "wire/BaseStreamO_pprotocol.h"

// Where a batch queues its lines: the logger they were pushed to.
class LogBatchTarget {
 public:
  // Takes the lines, in order, as one step of its queue.
  virtual void QueueLines(std::vector<PProtocol::LogInfo>&& lines) = 0;

 protected:
  ~LogBatchTarget() = default;
};

class LogBatch {
 public:
  static constexpr std::size_t kMaxLines = 256;

  LogBatch() = default;
  ~LogBatch() { Flush(); }
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // The batch that takes the calling thread's lines, or null.
  static LogBatch* Current();

  // Holds a line for target; the lines held for another target are queued
  // first.
  void Keep(LogBatchTarget* target, PProtocol::LogInfo&& line);
  // Queues the held lines to the target they were kept for.
  void Flush();
  bool empty() const { return m_lines.empty(); }

  class Hold {
   public:
    explicit Hold(LogBatch& batch);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LogBatch* m_previous;
  };

 private:
  LogBatchTarget* m_target = nullptr;  // the logger of the held lines
  std::vector<PProtocol::LogInfo> m_lines;
};
