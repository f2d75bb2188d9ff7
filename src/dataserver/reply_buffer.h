// Where a request handler of the local data server writes its reply frame.
//
// A handler asks once for room for the whole frame and fills it; the reply
// loop behind the buffer decides where that room lies (the outgoing message
// itself, so that a frame is written once and sent without another copy).
// Never asking, or asking for 0 bytes, leaves the zero-byte reply.
//
// Threads: one handler at a time per buffer. Ownership: the room belongs to
// the buffer; the pointer Room returns is valid until the next Room or until
// the handler returns. Errors: Room throws std::bad_alloc when there is no
// memory for the frame (the request then gets the zero-byte reply).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace vqterm {

class ReplyBuffer {
 public:
  virtual ~ReplyBuffer() = default;
  // Room for exactly `size` bytes of reply, replacing any earlier reply.
  virtual char* Room(std::size_t size) = 0;
  // The bytes of reply written so far.
  virtual std::size_t size() const = 0;

  void Assign(const char* data, std::size_t size) {
    char* room = Room(size);
    if (size != 0) std::memcpy(room, data, size);
  }
};

// A reply kept in a caller's string.
class StringReply final : public ReplyBuffer {
 public:
  explicit StringReply(std::string* out) : out_(out) {}
  char* Room(std::size_t size) override {
    out_->resize(size);
    return out_->data();
  }
  std::size_t size() const override { return out_->size(); }

 private:
  std::string* out_;
};

}  // namespace vqterm
