#include "dataserver/query_reply.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "cutil/per_thread.h"

namespace vqterm {

namespace {

using Orvex::protocol::BaseBufferW;
using Orvex::protocol::BaseOutputStream;
using Orvex::protocol::Bytes;

using AttributeMap = decltype(envelope::Attribute::attributes);

const std::string kRspName = "rsp";

// The pieces of a reply frame other than the answer's bytes, rewritten for
// every reply in buffers each thread keeps.
struct Scratch {
  vqbase::RequestPacket fields;
  BaseBufferW header{256};  // envelope fields up to the attribute map's length
  BaseBufferW map{64};      // the attribute map up to the length of the value of "rsp"
  BaseBufferW value{128};   // the value's structure header and the echoed fields
  BaseBufferW head{512};    // all of the above in frame order, behind the frame's length
};

Scratch& ThreadScratch() { return BaseUtilT::PerThread<Scratch>(); }

// The fields of the reply structure that echo the asker, as a fresh stream
// writes them at the start of a structure's body.
void WriteEchoedFields(int seq, const std::string& user_token, BaseBufferW* out) {
  BaseOutputStream body(out);
  body.write(0, seq);
  body.write(1, user_token);
}

void PutLength(char* out, std::uint32_t value) {
  out[0] = static_cast<char>(value >> 24);
  out[1] = static_cast<char>(value >> 16);
  out[2] = static_cast<char>(value >> 8);
  out[3] = static_cast<char>(value);
}

// Writes the envelope's fields in tag order into `out`, its one byte field
// (the attribute map) as its header and a length of `map_size` only; returns
// where the fields after it begin.
unsigned WriteEnvelopeFields(const vqbase::RequestPacket& fields, std::uint64_t map_size, BaseBufferW* out) {
  unsigned split = 0;
  BaseOutputStream header(out);
  vqbase::RequestPacket::vqVisitFields(fields, [&](auto decl, const auto& member, auto&&) {
    constexpr std::uint16_t tag = decltype(decl)::tag;
    if constexpr (std::is_same<std::decay_t<decltype(member)>, Bytes>::value) {
      header._writeField(tag, Orvex::protocol::FT_BYTES);
      header._writeVarint(map_size);
      split = out->length();
    } else {
      header.write(tag, member);
    }
  });
  return split;
}

// The envelope's fields after the attribute map. A reply sets none of them,
// so they are the same bytes in every reply.
std::string EnvelopeEnd() {
  vqbase::RequestPacket fields;
  fields.version = 3;
  BaseBufferW out(64);
  const unsigned split = WriteEnvelopeFields(fields, 0, &out);
  return std::string(out.data() + split, out.length() - split);
}

}  // namespace

std::shared_ptr<const EncodedAnswer> EncodeAnswer(const PProtocol::QueryRsp& rsp) {
  static const std::string kEnvelopeEnd = EnvelopeEnd();
  BaseOutputStream whole;
  rsp.write(whole);
  whole._writeByte(static_cast<char>(Orvex::protocol::FT_MESSAGE_STOP));
  BaseBufferW echoed(64);
  WriteEchoedFields(rsp.seq, rsp.user_token, &echoed);
  const unsigned skip = echoed.length();
  if (whole.getLength() < skip || std::memcmp(whole.getBuffer(), echoed.data(), skip) != 0) {
    throw std::logic_error("the reply structure does not begin with seq and user_token");
  }
  auto answer = std::make_shared<EncodedAnswer>();
  answer->answer_size = whole.getLength() - skip;
  answer->bytes.reserve(answer->answer_size + kEnvelopeEnd.size());
  answer->bytes.assign(whole.getBuffer() + skip, answer->answer_size);
  answer->bytes += kEnvelopeEnd;
  return answer;
}

void WriteAnswerReply(const envelope::Packet& request, int seq, const std::string& user_token,
                      const EncodedAnswer& answer, ReplyBuffer& reply) {
  if (request.getServantName().empty()) throw std::runtime_error("ServantName must not be empty");
  if (request.getFuncName().empty()) throw std::runtime_error("FuncName must not be empty");
  Scratch& s = ThreadScratch();

  // The value of "rsp": the structure's field header, its echoed fields,
  // then the answer.
  s.value.reset();
  BaseOutputStream(&s.value)._writeField(0, Orvex::protocol::FT_MESSAGE);
  WriteEchoedFields(seq, user_token, &s.value);
  const std::uint64_t value_size = s.value.length() + std::uint64_t(answer.answer_size);

  // The attribute map with "rsp" its one name, as field 0 of a fresh stream.
  s.map.reset();
  {
    using Name = AttributeMap::key_type;
    using Value = AttributeMap::mapped_type;
    BaseOutputStream map(&s.map);
    map._writeField(0, Orvex::protocol::FT_MAP);
    map._writeVarint(1);
    map._writeByte(static_cast<char>((Orvex::protocol::FIELD_TYPE<Name>::I_TYPE() << 4) |
                                     Orvex::protocol::FIELD_TYPE<Value>::I_TYPE()));
    map._write(kRspName);
    map._writeVarint(value_size);
  }
  const std::uint64_t map_size = s.map.length() + value_size;

  // The envelope's fields up to the map, with the request's id and names.
  s.fields.version = 3;
  s.fields.requestId = request.getRequestId();
  s.fields.servantName = request.getServantName();
  s.fields.funcName = request.getFuncName();
  s.header.reset();
  const unsigned split = WriteEnvelopeFields(s.fields, map_size, &s.header);

  const std::uint64_t end_size = answer.bytes.size() - answer.answer_size;
  const std::uint64_t total = 4 + std::uint64_t(split) + map_size + end_size;
  if (total > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("reply frame of 4 GiB or more");
  // Everything before the answer in one piece, then the answer with the
  // envelope's end: two writes, so a reply buffer that grows as it is
  // written grows once.
  char length[4];
  PutLength(length, static_cast<std::uint32_t>(total));
  s.head.reset();
  s.head.append(length, sizeof length);
  s.head.append(s.header.data(), split);
  s.head.append(s.map.data(), s.map.length());
  s.head.append(s.value.data(), s.value.length());
  reply.Reset(static_cast<std::size_t>(total));
  reply.Append(s.head.data(), s.head.length());
  reply.Append(answer.bytes.data(), answer.bytes.size());
}

}  // namespace vqterm
