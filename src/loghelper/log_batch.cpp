/*
 * Keeps a thread-local pointer to the current batch and hands held lines to their target in
 * blocks, in the order kept.
 */
#include "loghelper/log_batch.h"

#include <utility>

namespace {

// The batch that takes the lines this thread pushes, if any.
thread_local LogBatch* t_batch = nullptr;

}  // namespace

LogBatch* LogBatch::Current() { return t_batch; }

void LogBatch::Flush() {
  if (m_lines.empty()) return;
  m_target->QueueLines(std::move(m_lines));
  // The target may leave the moved vector in any state, so this makes it surely empty.
  m_lines.clear();
  m_target = nullptr;
}

void LogBatch::Keep(LogBatchTarget* target, PProtocol::LogInfo&& line) {
  if (m_target != target) Flush();
  m_target = target;
  m_lines.push_back(std::move(line));
  if (m_lines.size() >= kMaxLines) Flush();
}

LogBatch::Hold::Hold(LogBatch& batch) : m_previous(t_batch) { t_batch = &batch; }

LogBatch::Hold::~Hold() { t_batch = m_previous; }
