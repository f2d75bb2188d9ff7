// The envelopes the local data server writes: the reply frame of a handler
// (version 3, the request's id, servant and function, the reply structure
// under "rsp"), and the frames it stores or nests, whose attribute "data"
// holds a record (a bar, a list of bars, a backtest result).
//
// Pure helpers over caller-owned objects; any thread may call them for its
// own objects. Encoding throws std::runtime_error when a name is empty (a
// request with an empty servant name cannot be answered); UnpackRecord
// reports a frame that does not decode or lacks "data" through its result
// and the error text, never by throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "dataserver/reply_buffer.h"
#include "dataserver/term_request.h"
#include "wire/BaseStreamO.h"
#include "wire/frame.h"

namespace vqterm {

// Writes the reply frame for `request` with `rsp` under "rsp" into `out`.
template <class Rsp>
void AppendReply(const envelope::Packet& request, const Rsp& rsp, ReplyBuffer& out) {
  envelope::Packet reply;
  reply.setVersion(3);
  reply.setRequestId(request.getRequestId());
  reply.setServantName(request.getServantName());
  reply.setFuncName(request.getFuncName());
  reply.put("rsp", rsp);
  std::string frame;
  reply.encode(frame);
  out.Assign(frame.data(), frame.size());
}

// A reusable writer of record frames: version 3, request id 0, the given
// servant and function names, the record under "data".
class RecordPacker {
 public:
  RecordPacker(const char* servant, const char* func) {
    packet_.setVersion(3);
    packet_.setServantName(servant);
    packet_.setFuncName(func);
  }
  template <class T>
  const std::string& Pack(const T& record) {
    packet_.put("data", record);
    packet_.encode(frame_);
    return frame_;
  }

 private:
  envelope::Packet packet_;
  std::string frame_;
};

// The bytes of a record frame around its record: those of the frame of an
// empty "data" (its envelope header up to the attribute map's length, the
// map's count, pair type and name, and the header after the map), from
// which a frame for a record of any size is put together.
class RecordShell {
 public:
  RecordShell(const char* servant, const char* func);
  // The header up to the attribute map's length, after the length prefix.
  const std::string& head() const { return head_; }
  // The map up to its one value's length.
  const std::string& mapHead() const { return map_head_; }
  // The header after the map.
  const std::string& tail() const { return tail_; }
  std::size_t MapSizeFor(std::size_t record) const;
  std::uint64_t FrameSizeFor(std::size_t record) const;

 private:
  std::string head_;
  std::string map_head_;
  std::string tail_;
};

// Room left past the end of a record frame's bytes.
constexpr std::size_t kRecordFrameSlack = 64 * 1024;

// The record frame of one large record (the bytes RecordPacker writes),
// written once into a buffer of its size: the record's encoding is measured
// first, then written straight into the frame between the envelope's bytes,
// so that nothing but the frame is held for it. The frame is
// frame->data(), frame->length() bytes long. Throws std::length_error for a
// frame past 4 GiB, and std::logic_error should the record's encoding not
// come out at its measured size (the frame would be inconsistent).
template <class T>
std::unique_ptr<Orvex::protocol::BaseBufferW> PackLargeRecord(const char* servant, const char* func,
                                                              const T& record) {
  const RecordShell shell(servant, func);
  const std::size_t size = Orvex::protocol::EncodedSize(0, record);
  const std::size_t map = shell.MapSizeFor(size);
  const std::uint64_t total = shell.FrameSizeFor(size);
  if (total > std::numeric_limits<std::uint32_t>::max() - kRecordFrameSlack)
    throw std::length_error("BaseBufferW grows beyond 4 GiB");
  // A buffer of capacity total + slack (the writers make room for a little
  // more than they write).
  auto frame = std::make_unique<Orvex::protocol::BaseBufferW>(
      static_cast<unsigned>((total + kRecordFrameSlack) / 2 + 1));
  Orvex::protocol::BaseOutputStream os(frame.get());
  const char prefix[4] = {static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                          static_cast<char>(total >> 8), static_cast<char>(total)};
  os._writeBytes(prefix, sizeof prefix);
  os._writeBytes(shell.head().data(), shell.head().size());
  os._writeVarint(map);
  os._writeBytes(shell.mapHead().data(), shell.mapHead().size());
  os._writeVarint(size);
  const unsigned before = frame->length();
  Orvex::protocol::BaseOutputStream value(frame.get());
  value.write(0, record);
  if (frame->length() - before != size)
    throw std::logic_error("record encoding differs from its measured size");
  os._writeBytes(shell.tail().data(), shell.tail().size());
  return frame;
}

// Reads the record under "data" of a stored frame, in place and under the
// memory bound of the request that brought it (term_request.h), so that
// every record the server took reads back. False, with `error` set, when
// the frame does not decode or has no readable "data".
template <class T>
bool UnpackRecord(const std::string& frame, T* record, std::string* error) {
  try {
    const std::uint32_t length = frame.size() < 4 ? 0 : VQApi::ReadFrameLength(frame.data());
    if (length < 4 || length > frame.size()) throw std::runtime_error("packet length too short");
    RequestReader reader(frame.data(), length, "data");
    reader.Read(*record);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace vqterm
