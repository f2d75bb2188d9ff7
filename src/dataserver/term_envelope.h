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

#include <exception>
#include <string>

#include "dataserver/reply_buffer.h"
#include "wire/BaseStreamO.h"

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

// The record frame of one large record, written so that little more than
// the frame is held once it is made: the record's encoding goes as soon as
// the frame holds it.
template <class T>
std::string PackLargeRecord(const char* servant, const char* func, const T& record) {
  envelope::Packet packet;
  packet.setVersion(3);
  packet.setServantName(servant);
  packet.setFuncName(func);
  {
    Orvex::protocol::BaseOutputStream os;
    os.write(0, record);
    packet.attributes["data"].assign(os.getBuffer(), os.getBuffer() + os.getLength());
  }
  std::string frame;
  packet.encode(frame);
  return frame;
}

// Reads the record under "data" of a stored frame. False, with `error` set,
// when the frame does not decode or has no readable "data".
template <class T>
bool UnpackRecord(const std::string& frame, T* record, std::string* error) {
  try {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    packet.get("data", *record);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace vqterm
