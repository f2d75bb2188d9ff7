// Feeds arbitrary bytes to the envelope decoder (decode, then the routing
// details under "ipc", the result code under "" and a quote or K-line reply
// under "rsp") and to structure readers with every member type, lists and
// maps of structures and nested maps. Whatever decodes must encode again, and
// that encoding must decode to the same bytes. Only std::runtime_error may
// come out of a decode. Structures of numbers only, read on the unchecked
// fast path, must read alike (members, and a list's end) to their twins that
// carry a text and are always read by the checked path, alone and as list
// elements, whenever both reads succeed.
//
// The first byte of an input picks the reader (see Target); the seeds in
// corpus/ start with it. Inputs go up to 64 KiB (fuzz/wire_envelope/flags),
// so that frames of many minimal elements meet the decoders' memory bound.
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_wire.h"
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

// Every scalar member type, a required field and a long header (tag 200);
// the twin adds a text, which keeps it off the fast path.
#define VQ_SCALAR_FIELDS(F)                       \
  F(0, flag, Optional, true, bool)                \
  F(1, small, Optional, 0, char)                  \
  F(2, mid, Optional, 0, short)                   \
  F(3, number, Required, 0, int)                  \
  F(4, big, Optional, 0, std::int64_t)            \
  F(5, count, Optional, 0, unsigned int)          \
  F(6, ratio, Optional, 0, float)                 \
  F(7, price, Optional, 0, double)                \
  F(8, kind, Optional | KeepOnReset, kSome, Kind) \
  F(9, far, Optional | AbsentToDefault, 4, int)   \
  F(200, late, Optional, 7, int)

struct Scalars : Orvex::protocol::Message, vqbase::StructBase {
  VQ_MESSAGE_FIELDS(Scalars, VQ_SCALAR_FIELDS)
};
struct ScalarsChecked : Orvex::protocol::Message, vqbase::StructBase {
#define VQ_FIELDS(F) VQ_SCALAR_FIELDS(F) F(900, text, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(ScalarsChecked, VQ_FIELDS)
#undef VQ_FIELDS
};
static_assert(Scalars::vqMaxScalarBody() != 0 && ScalarsChecked::vqMaxScalarBody() == 0,
              "one twin on each path");

using fuzzwire::Fail;
using fuzzwire::ReadField0;

// The raw bytes of every scalar member, in tag order.
template <class T>
std::string ScalarBytes(T& message) {
  std::string out;
  Orvex::protocol::ForEachField(message, [&out](std::uint16_t, const auto& member, bool) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_arithmetic<M>::value)
      out.append(reinterpret_cast<const char*>(&member), sizeof member);
  });
  return out;
}

// What a read of the bytes as a T body, then as field 0 holding a list of
// T, gave when it succeeded: the members (and for the list where it ended);
// empty when it failed. The twins read the same fields from the same bytes;
// where the reads fail, or what follows tag 200 may be skipped, their text
// field makes a difference of its own, so only successes are compared.
template <class T>
std::string ReadOutcome(const std::vector<char>& bytes) {
  std::string out;
  T message;
  try {
    Orvex::protocol::BaseInputStream is;
    is.assign(bytes);
    message.read(is);
    out += "body|" + ScalarBytes(message);
  } catch (const std::runtime_error&) {
  }
  std::vector<T> list;
  try {
    Orvex::protocol::BaseInputStream is;
    is.assign(bytes);
    is.read(0, list, true);
    out += "|list|" + std::to_string(is.getBaseBuffer()->position()) + "|" + std::to_string(list.size());
    for (T& element : list) out += "|" + ScalarBytes(element);
  } catch (const std::runtime_error&) {
  }
  return out;
}

void FastAndCheckedReadAlike(const std::vector<char>& bytes) {
  const std::string fast = ReadOutcome<Scalars>(bytes);
  const std::string checked = ReadOutcome<ScalarsChecked>(bytes);
  const bool bodies = fast.compare(0, 5, "body|") == 0 && checked.compare(0, 5, "body|") == 0;
  if (bodies && fast.substr(0, fast.find("|list|")) != checked.substr(0, checked.find("|list|"))) Fail();
  const std::size_t fastList = fast.find("|list|");
  const std::size_t checkedList = checked.find("|list|");
  if (fastList != std::string::npos && checkedList != std::string::npos &&
      fast.substr(fastList) != checked.substr(checkedList))
    Fail();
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

void DecodeEnvelope(const std::vector<char>& bytes) {
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  fuzzwire::GetAttribute<BEC::RequestDetail>(packet, "ipc");
  fuzzwire::GetAttribute<BEC::ResponseDetail>(packet, "ipc");
  fuzzwire::GetAttribute<int>(packet, "");
  fuzzwire::GetAttribute<BEC::QuoteRsp>(packet, "rsp");
  fuzzwire::GetAttribute<BEC::KLineRsp>(packet, "rsp");
  fuzzwire::FrameRoundTrip(packet);
}

// What the first byte of an input picks.
enum Target : unsigned {
  kEnvelope,        // a frame
  kRecordBody,      // a Record's body
  kRecordField,     // field 0: a Record
  kRecordList,      // field 0: a list of Record
  kLeafMap,         // field 0: a map of long to Leaf
  kNestedMap,       // field 0: a map of text to maps of long to Leaf
  kBar,             // field 0: one bar (a body of numbers only)
  kKLineReply,      // field 0: a K-line reply
  kQuoteReply,      // field 0: a quote reply
  kFastAndChecked,  // the twins of numbers only, alone and as a list
  kTargets
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzwire::Input input = fuzzwire::Split(data, size, kTargets);
  const std::vector<char>& bytes = input.bytes;
  switch (input.target) {
    case kEnvelope:
      DecodeEnvelope(bytes);
      break;
    case kRecordBody:
      ReadRecordBody(bytes);
      break;
    case kRecordField:
      ReadField0<Record>(bytes);
      break;
    case kRecordList:
      ReadField0<std::vector<Record>>(bytes);
      break;
    case kLeafMap:
      ReadField0<std::map<std::int64_t, Leaf>>(bytes);
      break;
    case kNestedMap:
      ReadField0<std::map<std::string, std::map<std::int64_t, Leaf>>>(bytes);
      break;
    case kBar:
      ReadField0<BEC::KLineDesc>(bytes);
      break;
    case kKLineReply:
      ReadField0<BEC::KLineRsp>(bytes);
      break;
    case kQuoteReply:
      ReadField0<BEC::QuoteRsp>(bytes);
      break;
    case kFastAndChecked:
      FastAndCheckedReadAlike(bytes);
      break;
    default:
      break;
  }
  return 0;
}
