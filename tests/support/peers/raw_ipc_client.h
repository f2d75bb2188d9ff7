// RawIpcClient: a client of an nng ipc listener that works below nng. It
// connects to the listener's socket file, exchanges the SP header as a
// request socket would and then writes message frames whose length field it
// chooses freely, so a test can send what nng itself never would: a length
// far beyond the bytes that follow, or a frame cut short.
//
// The ipc framing: after connecting, each side writes 8 bytes (0, 'S', 'P',
// 0, its protocol number as 16-bit big-endian, 0, 0); every message then
// travels as the byte 1, its length as 64-bit big-endian, and its bytes.
//
// Threads: one thread at a time. Errors: connected() is false when the
// address cannot be reached or the listener does not answer the header.
#pragma once

#include <cstdint>
#include <string>

namespace vqtest {

class RawIpcClient {
 public:
  // Connects to an "ipc://" address as protocol `protocol` (req0: 48).
  explicit RawIpcClient(const std::string& url, std::uint16_t protocol = 48);
  ~RawIpcClient();
  RawIpcClient(const RawIpcClient&) = delete;
  RawIpcClient& operator=(const RawIpcClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Writes a message header claiming `length` bytes, then `bytes` (any
  // number of them). False when the write fails.
  bool SendFrame(std::uint64_t length, const std::string& bytes);
  // Whether the listener closes the connection within `timeout_ms`;
  // whatever it sends meanwhile is read and dropped.
  bool ClosedByPeer(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace vqtest
