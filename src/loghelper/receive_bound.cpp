/*
 * Admits a frame by reserving a slot, then its bytes; each admitted frame needs one Leave with the
 * same size.
 */
#include "loghelper/receive_bound.h"

#include <utility>

#include "cutil/log_sink.h"

ReceiveBound::ReceiveBound(std::string queue, std::size_t maxFrames, std::size_t maxBytes)
    : m_queue(std::move(queue)),
      m_maxFrames(maxFrames),
      m_maxBytes(maxBytes),
      m_limiter(m_queue + " full: dropped received frames") {}

bool ReceiveBound::Enter(std::size_t bytes) {
  std::size_t frames = m_frames.load();
  do {
    if (frames >= m_maxFrames) break;
  } while (!m_frames.compare_exchange_weak(frames, frames + 1));
  // A successful exchange leaves the old count here, below the bound; a full queue leaves it at
  // the bound or above.
  if (frames < m_maxFrames) {
    const std::size_t queued = m_bytes.fetch_add(bytes) + bytes;
    if (queued <= m_maxBytes) return true;
    // Gives back slot and bytes: with 90 of 100 bytes queued, a frame of 20 makes 110 and is
    // undone.
    Leave(bytes);
  }
  const std::uint64_t dropped = ++m_dropped;
  std::uint64_t suppressed = 0;
  if (m_limiter.Admit(suppressed)) {
    BaseUtilT::FoundationLog(BaseUtilT::kLogError,
                             m_queue + " full (" + std::to_string(m_frames.load()) + " frames, " +
                                 std::to_string(m_bytes.load()) + " bytes): dropped a received frame of " +
                                 std::to_string(bytes) + " bytes, " + std::to_string(dropped) +
                                 " dropped so far" + LogLimiter::Note(suppressed));
  }
  return false;
}

void ReceiveBound::Leave(std::size_t bytes) {
  m_bytes.fetch_sub(bytes);
  m_frames.fetch_sub(1);
}
