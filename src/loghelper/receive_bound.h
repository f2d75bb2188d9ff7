// ReceiveBound: the bound of a queue of received frames waiting for their
// consumer. A peer that sends faster than the consumer takes frames (a
// flood of tiny frames costs some 200 bytes of bookkeeping each) must not
// grow the process without end: past either bound a received frame is
// dropped, counted and reported through the foundation's sink, at most as
// often as a LogLimiter lets the line through. The byte bound holds two
// frames of the largest length a link accepts, so a valid large frame
// always finds room; the frame bound is far above any backlog of a healthy
// quote feed. The SDK's response queue and the quote relay's upstream links
// both keep one.
//
// Threads: Enter and Leave from any threads at once (atomics; the limiter
// has its own lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "loghelper/LogLimiter.h"
#include "wire/frame.h"

constexpr std::size_t kMaxQueuedFrames = 32768;
constexpr std::size_t kMaxQueuedBytes = 2 * std::size_t{VQApi::kMaxFrameLength};

class ReceiveBound {
 public:
  // `queue` names the queue in the log line ("response queue").
  explicit ReceiveBound(std::string queue, std::size_t maxFrames = kMaxQueuedFrames,
                        std::size_t maxBytes = kMaxQueuedBytes);
  ReceiveBound(const ReceiveBound&) = delete;
  ReceiveBound& operator=(const ReceiveBound&) = delete;

  // Counts a received frame of `bytes` in when both bounds allow it;
  // otherwise counts it as dropped, logs that (limited) and returns false.
  bool Enter(std::size_t bytes);
  // Takes a frame counted in by Enter out again (consumed or discarded).
  void Leave(std::size_t bytes);

  std::size_t frames() const { return m_frames.load(); }
  std::size_t bytes() const { return m_bytes.load(); }
  // Frames dropped since construction.
  std::uint64_t dropped() const { return m_dropped.load(); }

 private:
  const std::string m_queue;
  const std::size_t m_maxFrames;
  const std::size_t m_maxBytes;
  std::atomic<std::size_t> m_frames{0};
  std::atomic<std::size_t> m_bytes{0};
  std::atomic<std::uint64_t> m_dropped{0};
  LogLimiter m_limiter;
};
