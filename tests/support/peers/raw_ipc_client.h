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
// RawIpcListener is the other end: it listens on the address's socket file,
// takes one connection, exchanges the header, and can then stop reading
// (a shutdown of its receive side): the other side's writes then fail while
// its reads see nothing, so nng finds the connection gone only when it writes.
//
// Threads: one thread at a time. Errors: connected() is false when the
// address cannot be reached or the listener does not answer the header;
// listening() is false when the address cannot be bound.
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

class RawIpcListener {
 public:
  // Listens on an "ipc://" address as protocol `protocol` (pull0: 81).
  RawIpcListener(const std::string& url, std::uint16_t protocol);
  ~RawIpcListener();
  RawIpcListener(const RawIpcListener&) = delete;
  RawIpcListener& operator=(const RawIpcListener&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  // Takes one connection within `timeout_ms` and exchanges the header.
  bool Accept(int timeout_ms);
  // Stops reading the connection taken: shuts its receive side down.
  void StopReading();
  // Whether bytes from the other side wait unread on the connection taken
  // within `timeout_ms` (nothing is read).
  bool WaitForBytes(int timeout_ms);
  // Reads and drops what the other side wrote, until nothing more comes
  // for `quiet_ms`; how many bytes.
  std::size_t Drain(int quiet_ms);
  // Reads one message as nng frames it over ipc (the byte 1, a 64-bit
  // big-endian length, the bytes), each read waiting at most `timeout_ms`;
  // false when none came whole.
  bool ReadMessage(std::string* message, int timeout_ms);

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  std::uint16_t protocol_;
  std::string path_;
};

}  // namespace vqtest
