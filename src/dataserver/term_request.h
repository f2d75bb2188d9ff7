// A request of the local data server as the server reads it, within a
// memory bound of the request's own size.
//
// Whatever a request holds, it costs at most kResultMemoryFactor times its
// size plus kResultMemoryConstant while it is read (the bound of frames that
// carry backtest results, wire/result_bound.h): its frame, held in the
// message that brought it, and what it decodes into (the envelope header's
// maps, the request structure's lists at every depth, the heap blocks of
// its texts), each part charged before it is made. What it decodes into is
// also held, as it is built, to kResultMemoryFactor - 1 times the bytes
// read so far plus kResultMemoryConstant, so that a request of elements
// that take more memory per byte than that (empty texts: one byte on the
// wire, 32 in memory; log lines or context entries left empty) is refused
// having taken little more than its own frame. The factor lets through the
// densest elements the kit sends: a log line of an empty text with only its
// strategy id (152 bytes decoded for 20 on the wire, 7.6 per byte), short
// log lines (3.3), positions and orders of small figures (3.7), bars of
// suspended days; the constant lets a small result of denser elements
// through whole.
//
// Everything is read in place from the received frame: the header, then
// the attribute map walked for "req" (other attributes are checked, not
// kept), then the request structure straight from the bytes of "req", after
// which the frame is given back. Nothing of the frame is copied.
//
// Errors: std::runtime_error, with the decoder's texts for a request that
// does not decode ("packet length too short" for one shorter than its
// length prefix, "Attribute not found key:req" for a missing "req"), and
// RequestRefused, with a text that names the function and the request's
// size, for one refused for its memory: the request itself was well formed
// as far as it was read, so the server answers it (term_service.h).
//
// Threads: any; the request belongs to the caller and must outlive the
// reader, which is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "pipeprotocol/reply_server.h"
#include "wire/BaseStreamO.h"
#include "wire/result_bound.h"

namespace vqterm {

// A request refused for the memory it would take. Holds the envelope's id
// and names as far as they were read (names the decoder did not reach are
// empty), so that the refusal can be answered under them.
class RequestRefused : public std::runtime_error {
 public:
  RequestRefused(const std::string& text, const envelope::Packet& header)
      : std::runtime_error(text),
        request_id(header.getRequestId()),
        servant(header.getServantName()),
        func(header.getFuncName()) {}

  int request_id;
  std::string servant;
  std::string func;
};

// A read-only view over `size` bytes whose decodes may take at most
// `allowed` bytes (less when the codec's own bound for the size is lower).
class RequestView {
 public:
  RequestView(const char* data, std::size_t size, std::uint64_t allowed);
  Orvex::protocol::BaseBufferR* get() { return &view_; }

 private:
  Orvex::protocol::BaseBufferR view_;
};

class RequestReader {
 public:
  // Reads the envelope of `request` in place: the header into packet(),
  // and where "req" lies. Throws as described above.
  explicit RequestReader(vqpipe::Request& request);
  // The same over `size` bytes at `data`, which stay alive and unchanged
  // while the reader is used; Read gives nothing back. `attribute` names the
  // attribute Read reads ("data" for a record the server stored, which was
  // admitted under this bound and is read back under it).
  RequestReader(const char* data, std::size_t size, const char* attribute = "req");
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // The header (request id, names); holds no attributes.
  const envelope::Packet& packet() const { return packet_; }
  // The bytes the envelope took, its length prefix included.
  std::size_t used() const { return used_; }

  // Reads the structure under "req" from the frame, then gives the frame
  // back.
  template <class T>
  void Read(T& req);

 private:
  [[noreturn]] void Refuse(const char* part, std::size_t size, const std::exception& error) const;

  vqpipe::Request* request_ = nullptr;  // given back once "req" is read
  const char* attribute_ = "req";
  envelope::Packet packet_;
  std::size_t used_ = 0;
  bool has_req_ = false;
  const char* req_ = nullptr;
  std::size_t req_size_ = 0;
  // What the bound leaves for "req" once the envelope is read.
  std::uint64_t memory_left_ = 0;
};

template <class T>
void RequestReader::Read(T& req) {
  if (!has_req_) throw std::runtime_error(std::string("Attribute not found key:") + attribute_);
  {
    RequestView view(req_, req_size_, memory_left_);
    Orvex::protocol::BaseInputStream in(view.get());
    try {
      in.read(0, req, true);
    } catch (const std::exception& e) {
      Refuse((std::string("\"") + attribute_ + "\"").c_str(), req_size_, e);
    }
  }
  if (request_ != nullptr) request_->Release();
}

}  // namespace vqterm
