// Feeds arbitrary bytes to the envelope decoder (decode, then the routing
// details under "ipc" and the result code under "") and to structure readers
// with every member type, lists and maps of structures and nested maps.
// Whatever decodes must encode again, and that encoding must decode to the
// same bytes. Only std::runtime_error may come out of a decode.
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"

namespace {

struct Leaf : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                    \
  F(0, number, Optional, 0, int)        \
  F(1, text, Optional, {}, std::string) \
  F(2, values, Optional, {}, std::vector<std::int64_t>)
  VQ_MESSAGE_FIELDS(Leaf, VQ_FIELDS)
#undef VQ_FIELDS
};

enum Kind : int { kNone = 0, kSome = 3 };

struct Record : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F)                                                               \
  F(0, flag, Optional, false, bool)                                                \
  F(1, small, Optional, 0, char)                                                   \
  F(2, medium, Optional, 0, short)                                                 \
  F(3, count, Optional, 0, int)                                                    \
  F(4, big, Optional, 0, std::int64_t)                                             \
  F(5, unsignedCount, Optional, 0, unsigned int)                                   \
  F(6, ratio, Optional, 0, float)                                                  \
  F(7, precise, Optional, 0, double)                                               \
  F(8, name, Optional, {}, std::string)                                            \
  F(9, blob, Optional, {}, Orvex::protocol::Bytes)                                 \
  F(10, floats, Optional, {}, std::vector<float>)                                  \
  F(11, texts, Optional, {}, std::vector<std::string>)                             \
  F(12, leaves, Optional, {}, std::vector<Leaf>)                                   \
  F(13, pairs, Optional, {}, std::map<std::string, std::string>)                   \
  F(14, names, Optional, {}, std::map<int, std::string>)                           \
  F(15, blobs, Optional, {}, std::map<std::string, Orvex::protocol::Bytes>)        \
  F(16, nested, Optional, {}, std::map<std::string, std::map<std::int64_t, Leaf>>) \
  F(17, leaf, Optional, {}, Leaf)                                                  \
  F(18, kind, Optional | KeepOnReset, kSome, Kind)                                 \
  F(40, far, Optional | KeepOnReset | AbsentToDefault, 1, int)                     \
  F(300, farther, Optional, 0, std::int64_t)
  VQ_MESSAGE_FIELDS(Record, VQ_FIELDS)
#undef VQ_FIELDS
};

[[noreturn]] void Fail() { __builtin_trap(); }

template <class T>
std::string Encode(const T& value) {
  Orvex::protocol::BaseOutputStream os;
  os.write(0, value);
  return std::string(os.getBuffer(), os.getLength());
}

// Reads field 0 of the bytes as T; on success checks that the value's
// encoding reads back to the same encoding.
template <class T>
void ReadField0(const std::vector<char>& bytes) {
  T value{};
  try {
    Orvex::protocol::BaseInputStream is;
    is.assign(bytes);
    is.read(0, value, true);
  } catch (const std::runtime_error&) {
    return;
  }
  const std::string first = Encode(value);
  std::vector<char> again(first.begin(), first.end());
  T back{};
  Orvex::protocol::BaseInputStream is;
  is.assign(again);
  is.read(0, back, true);
  if (Encode(back) != first) Fail();
}

void ReadRecordBody(const std::vector<char>& bytes) {
  Record record;
  try {
    Orvex::protocol::BaseInputStream is;
    is.assign(bytes);
    record.read(is);
  } catch (const std::runtime_error&) {
    return;
  }
  Orvex::protocol::BaseOutputStream os;
  record.write(os);
  std::vector<char> again(os.getBuffer(), os.getBuffer() + os.getLength());
  Record back;
  Orvex::protocol::BaseInputStream is;
  is.assign(again);
  back.read(is);
  Orvex::protocol::BaseOutputStream os2;
  back.write(os2);
  if (os2.getLength() != os.getLength() || std::memcmp(os2.getBuffer(), os.getBuffer(), os.getLength()) != 0)
    Fail();
}

template <class T>
void Get(envelope::Packet& packet, const std::string& name) {
  try {
    T value = packet.get<T>(name);
    packet.put(name, value);
  } catch (const std::runtime_error&) {
  }
}

void DecodeEnvelope(const std::vector<char>& bytes) {
  envelope::Packet packet;
  std::size_t used = bytes.size();
  try {
    packet.decode(bytes.data(), used);
  } catch (const std::runtime_error&) {
    return;
  }
  if (used < 4 || used > bytes.size()) Fail();
  Get<BEC::RequestDetail>(packet, "ipc");
  Get<BEC::ResponseDetail>(packet, "ipc");
  Get<int>(packet, "");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact heap copy, so that AddressSanitizer sees any read past the end.
  const std::vector<char> bytes(reinterpret_cast<const char*>(data),
                                reinterpret_cast<const char*>(data) + size);
  DecodeEnvelope(bytes);
  ReadRecordBody(bytes);
  ReadField0<Record>(bytes);
  ReadField0<std::vector<Record>>(bytes);
  ReadField0<std::map<std::int64_t, Leaf>>(bytes);
  ReadField0<std::map<std::string, std::map<std::int64_t, Leaf>>>(bytes);
  // Bars: bodies of numbers only, read on the bounded fast path.
  ReadField0<BEC::KLineDesc>(bytes);
  ReadField0<BEC::KLineRsp>(bytes);
  return 0;
}
