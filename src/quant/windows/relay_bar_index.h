// StoredBarIndex: where the bars of the relay's stored K-line range frames
// lie, so that a cached query decodes only the bars its dates need instead
// of every bar of the stored range.
//
// A stored range frame (quotecache.h) holds one BEC::KLineDateRsp under
// "rsp". Once a record's frame has been decoded whole, and so is known to
// decode, learn() walks its bars with the codec's readers and keeps, for
// every kStride-th bar, its date and where it starts in the frame, with the
// frame's length and the response's frequency. slice() then starts at the
// last mark dated before the range, decodes bar by bar from there and stops
// at the first bar dated past the range's end: the bars, in their order,
// that filtering the whole decoded list would keep. A frame whose bars are
// not in date order (each no earlier than the one before) is not learned;
// every slice of it decodes the whole frame.
//
// What is learned describes a record's bytes: the cache calls forget() for
// every record a write replaces or deletes, before the write, and a frame
// of another length than the learned one is not sliced here. The marks take
// 16 bytes per kStride bars; when the marks of all records would pass the
// bound given at construction, everything learned is dropped and learned
// again as records are read.
//
// Threads: any, several at once; m_mutex guards the table, and a slice reads
// its own reference to a record's marks outside the lock. Errors: slice()
// returns false when it cannot answer (nothing learned, another length, a
// bar that does not decode at its place, which also forgets the record);
// the caller then decodes the whole frame. Nothing here throws or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"

namespace vqrelay {

// The bytes of the first attribute `name` of the frame (length prefix and
// envelope), found in place as the envelope's decode finds them: value and
// size point into the frame. False when the header or the attribute map
// does not decode or the name is not there.
bool FindFrameAttribute(const std::string& frame, const std::string& name, const char*& value,
                        std::size_t& size);

class StoredBarIndex {
 public:
  // One mark per this many bars.
  static constexpr std::size_t kStride = 16;
  // What the marks of all records may take, in bytes.
  static constexpr std::size_t kDefaultBound = std::size_t(16) << 20;

  explicit StoredBarIndex(std::size_t bound = kDefaultBound) : m_bound(bound) {}
  StoredBarIndex(const StoredBarIndex&) = delete;
  StoredBarIndex& operator=(const StoredBarIndex&) = delete;

  // Learns where the bars of `frame`, the record stored under `key`, lie;
  // `rsp` is the frame's "rsp" as decoded whole from it. Nothing is learned
  // when the bars are not in date order or the walk disagrees with `rsp`.
  void learn(const std::string& key, const std::string& frame, const BEC::KLineDateRsp& rsp);

  // The bars of `frame` (the record stored under `key`) dated lo to hi, and
  // its frequency, into kept; false (kept unspecified) when not answered.
  bool slice(const std::string& key, const std::string& frame, std::int64_t lo, std::int64_t hi,
             BEC::KLineDateRsp& kept);

  // Drops what was learned about the record under `key`.
  void forget(const std::string& key);

 private:
  struct Mark {
    std::int64_t date;    // of the bar at the mark
    std::uint32_t begin;  // its first byte in the frame
  };
  struct Marks {
    std::size_t frameLength = 0;
    std::size_t bars = 0;
    std::uint32_t listEnd = 0;  // the byte after the last bar in the frame
    BEC::E_K_LINE_TYPE frequency{};
    std::vector<Mark> marks;  // bar 0, kStride, 2 * kStride, ...
    std::size_t cost() const { return sizeof(Marks) + marks.capacity() * sizeof(Mark); }
  };

  // The marks of `frame`, whose "rsp" decoded whole into `rsp`; false when
  // the walk fails or disagrees with it.
  static bool walk(const std::string& frame, const BEC::KLineDateRsp& rsp, Marks& out);
  std::shared_ptr<const Marks> find(const std::string& key);

  const std::size_t m_bound;
  // m_mutex guards m_records and m_bytes (the cost of every record's
  // marks and key).
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<const Marks> > m_records;
  std::size_t m_bytes = 0;
};

}  // namespace vqrelay
