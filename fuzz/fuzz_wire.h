// Pieces the wire fuzzers share: how an input picks its decoder, reading a
// value and checking that its encoding reads back to the same encoding, and
// decoding a frame the way the kit's receivers do.
//
// Every fuzzer runs one decoder per input, picked by the input's first byte,
// so that an execution costs one decode (and the failure it may throw)
// instead of one per decoder. Seeds in fuzz/<name>/corpus start with that
// byte. A check that fails traps; only std::runtime_error may come out of a
// decode. Each fuzzer is one translation unit that includes this header
// once, which also sets its AddressSanitizer defaults (below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"

// Freed memory waits in a quarantine of 32 MB instead of 256 MB before it
// is reused: a use after free is still caught for the thousands of
// executions that follow, and an execution no longer faults in fresh pages
// for every allocation it makes. The environment's ASAN_OPTIONS still
// override this.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

namespace fuzzwire {

[[noreturn]] inline void Fail() { __builtin_trap(); }

// The decoder an input asks for, and the bytes after the first as an exact
// heap copy, so that AddressSanitizer sees any read past their end.
struct Input {
  unsigned target;
  std::vector<char> bytes;
};
inline Input Split(const std::uint8_t* data, std::size_t size, unsigned targets) {
  if (size == 0) return {targets, {}};
  return {data[0] % targets, std::vector<char>(reinterpret_cast<const char*>(data) + 1,
                                               reinterpret_cast<const char*>(data) + size)};
}

// The value as field 0 of a fresh stream.
template <class T>
std::string Encode(const T& value) {
  Orvex::protocol::BaseOutputStream os;
  os.write(0, value);
  return std::string(os.getBuffer(), os.getLength());
}

// What reading field 0 of the bytes as T gives: the error's text, or the
// value's encoding.
template <class T>
std::string Outcome(const std::vector<char>& bytes) {
  T value{};
  try {
    Orvex::protocol::BaseInputStream is;
    is.assign(bytes);
    is.read(0, value, true);
  } catch (const std::runtime_error& e) {
    return std::string("error: ") + e.what();
  }
  return Encode(value);
}

// Reads field 0 of the bytes as T with numbers in lists read and written
// by shifts and masks and, where the processor has them, by bit deposit and
// extract, and lists of bars read by the wide reader: every form must give
// the same error or the same encoding. On success checks that the encoding
// reads back to the same encoding.
template <class T>
void ReadField0(const std::vector<char>& bytes) {
  bool& scatter = Orvex::protocol::detail::BitScatter();
  bool& wide = Orvex::protocol::detail::Wide();
  const bool fast = Orvex::protocol::detail::DetectBitScatter();
  const bool vector = Orvex::protocol::detail::DetectWide();
  scatter = false;
  wide = false;
  const std::string first = Outcome<T>(bytes);
  scatter = fast;
  if (fast && Outcome<T>(bytes) != first) Fail();
  wide = vector;
  if (vector && Outcome<T>(bytes) != first) Fail();
  if (first.rfind("error: ", 0) == 0) return;
  const std::vector<char> again(first.begin(), first.end());
  if (Outcome<T>(again) != first) Fail();
}

// Reads the attribute as T, as a receiver does. False when it is missing or
// does not decode. (The structure targets check what reads back.)
template <class T>
bool GetAttribute(envelope::Packet& packet, const std::string& name, T& value) {
  try {
    packet.get(name, value);
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}
template <class T>
bool GetAttribute(envelope::Packet& packet, const std::string& name) {
  T value{};
  return GetAttribute(packet, name, value);
}

// Decodes a received frame into a fresh envelope as a receiver does; false
// when it does not decode. The used length must lie within the frame.
inline bool DecodeFrame(const std::vector<char>& bytes, envelope::Packet& packet) {
  std::size_t used = bytes.size();
  try {
    packet.decode(bytes.data(), used);
  } catch (const std::runtime_error&) {
    return false;
  }
  if (used < 4 || used > bytes.size()) Fail();
  return true;
}

// Encodes the envelope as a sender does (when it has both names) and checks
// that the frame decodes to an envelope that encodes to the same frame.
inline void FrameRoundTrip(envelope::Packet& packet) {
  if (packet.servantName.empty() || packet.funcName.empty()) return;
  std::vector<char> frame;
  packet.encode(frame);
  envelope::Packet back;
  std::size_t length = frame.size();
  back.decode(frame.data(), length);
  if (length != frame.size()) Fail();
  std::vector<char> again;
  back.encode(again);
  if (again != frame) Fail();
}

}  // namespace fuzzwire
