// The request/response envelope: vqbase::RequestPacket (the tagged header),
// envelope::Attribute (named attribute values) and envelope::Packet, which
// joins both.
//
// A frame is a 4-byte big-endian total length that counts itself, followed
// by the encoded header; the header's byte field (tag 7) holds the attribute
// map, name to encoded value, each value written as field 0 of a reset
// stream. encode() builds a frame in one pass into storage the caller
// reuses, decode() fills a freshly constructed envelope from one, reading
// the attribute map in place, and reports how many bytes it used.
//
// Ownership and threads: an envelope owns its header texts, its attributes
// and two scratch streams (one encoder with its own buffer, one decoder
// whose view points into memory given to decode or into the attributes); it
// is used by one thread at a time and may be handed between threads. Copies
// and moves carry the header and the attributes, each with fresh scratch
// streams.
//
// Errors: std::runtime_error with the texts "ServantName must not be empty",
// "FuncName must not be empty", "packet length too short",
// "Attribute not found key:" + name, and the stream's decoding texts. A
// failed decode leaves the envelope partly filled; callers drop it. Running
// out of memory while decoding is reported as std::runtime_error too.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "wire/BaseStreamO_decl.h"

namespace vqbase {

// The envelope header; all ten fields are required when read. Its
// resetDefault resets tags 1 to 6 and 8: the byte field and the two maps keep
// their contents, so envelopes are decoded into fresh objects.
struct RequestPacket : Orvex::protocol::Message, StructBase {
#define VQ_FIELDS(F)                                              \
  F(1, version, Required, 0, short)                               \
  F(2, packetType, Required, 0, char)                             \
  F(3, messageType, Required, 0, int)                             \
  F(4, requestId, Required, 0, int)                               \
  F(5, servantName, Required, {}, std::string)                    \
  F(6, funcName, Required, {}, std::string)                       \
  F(7, buffer, Required, {}, Orvex::protocol::Bytes)              \
  F(8, timeout, Required, 0, int)                                 \
  F(9, context, Required, {}, std::map<std::string, std::string>) \
  F(10, status, Required, {}, std::map<std::string, std::string>)
  VQ_MESSAGE_FIELDS(RequestPacket, VQ_FIELDS)
#undef VQ_FIELDS
};

}  // namespace vqbase

namespace envelope {

// Named attribute values of an envelope: name to the value encoded as field
// 0 of a reset stream.
class Attribute {
 public:
  std::map<std::string, Orvex::protocol::Bytes> attributes;
  short version = 3;  // follows the envelope's version; nothing reads it

  Attribute() = default;
  Attribute(const Attribute& other) : attributes(other.attributes), version(other.version) {}
  Attribute(Attribute&& other) noexcept : attributes(std::move(other.attributes)), version(other.version) {}
  Attribute& operator=(const Attribute& other) {
    attributes = other.attributes;
    version = other.version;
    return *this;
  }
  Attribute& operator=(Attribute&& other) noexcept {
    attributes = std::move(other.attributes);
    version = other.version;
    return *this;
  }

  // Stores value under name, replacing what the name held.
  template <class T>
  void put(const std::string& name, const T& value) {
    encoder.reset();
    encoder.write(0, value);
    const char* bytes = encoder.getBuffer();
    attributes[name].assign(bytes, bytes + encoder.getLength());
  }

  // Reads the value stored under name as required field 0. Throws
  // "Attribute not found key:" + name when the name is missing.
  template <class T>
  void get(const std::string& name, T& value) {
    auto found = attributes.find(name);
    if (found == attributes.end()) throw std::runtime_error("Attribute not found key:" + name);
    decoder.reset();
    decoder.assign(found->second);
    decoder.read(0, value, true);
  }
  template <class T>
  T get(const std::string& name) {
    T value{};
    get(name, value);
    return value;
  }

 protected:
  Orvex::protocol::BaseInputStream decoder;
  Orvex::protocol::BaseOutputStream encoder;
};

// One message of the kit: header plus attributes. Version 3 from the start.
class Packet : public vqbase::RequestPacket, public Attribute {
 public:
  Packet() { RequestPacket::version = 3; }

  void setVersion(short value) {
    RequestPacket::version = value;
    Attribute::version = value;
  }
  void setRequestId(int id) { requestId = id; }
  void setServantName(const std::string& name) { servantName = name; }
  void setFuncName(const std::string& name) { funcName = name; }
  int getRequestId() const { return requestId; }
  const std::string& getServantName() const { return servantName; }
  const std::string& getFuncName() const { return funcName; }

  // The frame: 4-byte big-endian (body length + 4), then the body, written
  // in one pass into out, which is resized to the frame and keeps its
  // capacity: a sender that reuses its frame (and its envelope, whose
  // attribute values keep theirs) allocates nothing from message to message.
  // The attribute values are copied straight into the frame; `buffer` is
  // left alone. Nothing is written when a name is missing.
  void encode(std::vector<char>& out) { encodeInto(out); }
  void encode(std::string& out) { encodeInto(out); }

  // The body of the frame, written into os (which is reset first): the
  // attribute map is encoded, copied into buffer, then the header written.
  // The same bytes as encode() writes after the prefix.
  void doEncode(Orvex::protocol::BaseOutputStream& os) {
    checkNames();
    os.reset();
    os.write(0, attributes);
    const char* map = os.getBuffer();
    buffer.assign(map, map + os.getLength());
    os.reset();
    RequestPacket::write(os);
  }

  // Fills the envelope from the frame at data; length covers the frame and
  // becomes the number of bytes used. The length prefix is skipped, not
  // checked: the used length comes from the header read. The attribute map
  // is read in place from the frame, each value copied once into the
  // attributes; `buffer` stays as it was (empty in a fresh envelope).
  // An envelope may be decoded into again: the header's maps are emptied
  // first, and an attribute whose name the envelope already holds takes its
  // new value in the storage of the old one, so that a receiver that keeps
  // its envelope allocates nothing for its attributes from message to
  // message. Attributes the frame does not carry are dropped.
  void decode(const char* data, std::size_t& length) {
    if (length < 4) throw std::runtime_error("packet length too short");
    decoder.reset();
    decoder.assign(data + 4, length - 4);
    context.clear();
    status.clear();
    const char* map = nullptr;
    std::size_t mapLength = 0;
    readHeaderFrom(decoder.getBaseBuffer(), map, mapLength);
    length = std::size_t(decoder.getBaseBuffer()->position()) + 4;
    Attribute::version = RequestPacket::version;
    decoder.reset();
    decoder.assign(map, mapLength);
    readAttributes();
  }

  // Fills the header alone from the frame at data, as decode does, leaving
  // the attributes untouched and unread: a peer that only acknowledges a
  // message learns its request id and names without copying its body.
  void decodeHeader(const char* data, std::size_t length) {
    if (length < 4) throw std::runtime_error("packet length too short");
    decoder.reset();
    decoder.assign(data + 4, length - 4);
    const char* map = nullptr;
    std::size_t mapLength = 0;
    readHeaderFrom(decoder.getBaseBuffer(), map, mapLength);
  }

  // The header as RequestPacket::read reads it from `view` (a frame's body,
  // after its length prefix), whose memory bound its maps are charged
  // against, but the byte field (tag 7) is not copied: map and mapLength
  // are set to its bytes inside the view. A receiver that needs one
  // attribute reads it there with FindAttribute, copying nothing.
  void readHeaderFrom(Orvex::protocol::BaseBufferR* view, const char*& map, std::size_t& mapLength) {
    namespace detail = Orvex::protocol::detail;
    vqbase::RequestPacket& header = *this;
    std::uint16_t lastTag = 0;
    detail::RunOnView(view, lastTag, [&](detail::ReadCursor& c) {
      Orvex::protocol::ResetFields(header);
      detail::ReadCursor inner{c.p, c.end, c.view, 0};
      vqbase::RequestPacket::vqVisitFields(header, [&](auto decl, auto& member, auto&& makeDefault) {
        if constexpr (decltype(decl)::tag == 7) {
          detail::Reader::Find(inner, 7, Orvex::protocol::FT_BYTES, Orvex::protocol::kFieldAbsent, true);
          const std::uint64_t count = detail::Reader::Varint(inner);
          map = reinterpret_cast<const char*>(detail::Reader::Take(inner, count));
          mapLength = static_cast<std::size_t>(count);
        } else {
          detail::Reader::Declared(inner, decl, member, makeDefault);
        }
      });
      c.p = inner.p;
    });
  }

  // Finds the first value of attribute `name` in the attribute map held by
  // `view` (the bytes readHeaderFrom pointed at), walking the whole map with
  // the same checks and failures as decode, but building nothing: value and
  // size point into the view. False when the name is not there.
  static bool FindAttribute(Orvex::protocol::BaseBufferR* view, const std::string& name, const char*& value,
                            std::size_t& size) {
    namespace detail = Orvex::protocol::detail;
    bool found = false;
    std::uint16_t lastTag = 0;
    detail::RunOnView(view, lastTag, [&](detail::ReadCursor& c) {
      WalkAttributes(
          c, [](detail::ReadCursor&) {},
          [&](const std::string& key, const char* bytes, std::size_t count) {
            if (found || key != name) return;
            found = true;
            value = bytes;
            size = count;
          });
    });
    return found;
  }

 private:
  void checkNames() const {
    if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
    if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");
  }

  // The attribute map, field 0 of the decoder's view, as the stream reads a
  // map of text to byte block (the same checks, failures and memory bound;
  // a name that comes twice keeps its first value), into the nodes of the
  // attributes held before where the names match.
  void readAttributes() {
    namespace detail = Orvex::protocol::detail;
    using Orvex::protocol::Bytes;
    std::map<std::string, Bytes> previous;
    previous.swap(attributes);
    std::uint16_t lastTag = 0;
    detail::RunOnView(decoder.getBaseBuffer(), lastTag, [&](detail::ReadCursor& c) {
      WalkAttributes(
          c,
          [](detail::ReadCursor& at) {
            at.view->charge(detail::kMapNodeSize<std::string, Bytes>);
            at.view->chargeBuilt(detail::kMapNodeSize<std::string, Bytes>, at.p);
          },
          [&](const std::string& name, const char* value, std::size_t size) {
            if (attributes.count(name) != 0) return;
            auto reused = previous.extract(name);
            if (reused.empty()) {
              attributes.emplace_hint(attributes.end(), name, Bytes(value, value + size));
            } else {
              reused.mapped().assign(value, value + size);
              attributes.insert(attributes.end(), std::move(reused));
            }
          });
    });
  }

  // Walks the attribute map at field 0 under the cursor: entry(c) before
  // each pair is read, visit(name, value, size) after, the value in place.
  template <class Entry, class Visit>
  static void WalkAttributes(Orvex::protocol::detail::ReadCursor& c, Entry&& entry, Visit&& visit) {
    namespace detail = Orvex::protocol::detail;
    detail::Reader::Find(c, 0, Orvex::protocol::FT_MAP, Orvex::protocol::kFieldAbsent, true);
    const std::uint64_t count = detail::Reader::Varint(c);
    if (count == 0) return;
    const std::uint8_t pairType = detail::Reader::Byte(c);
    if ((pairType >> 4) != Orvex::protocol::FT_STRING && (pairType & 0x0F) != Orvex::protocol::FT_BYTES)
      Orvex::protocol::FailDecode("BaseInputStream::read map:type mismactch");
    // Every pair takes at least one byte, so the loop ends with the view.
    std::string name;
    for (std::uint64_t i = 0; i < count; ++i) {
      entry(c);
      detail::Reader::Plain(c, name);
      const std::uint64_t size = detail::Reader::Varint(c);
      const char* value = reinterpret_cast<const char*>(detail::Reader::Take(c, size));
      visit(name, value, static_cast<std::size_t>(size));
    }
  }

  // Bytes of the attribute map written as field 0 of a fresh stream.
  std::size_t mapSize() const {
    std::size_t size = 1 + varintSize(attributes.size()) + (attributes.empty() ? 0 : 1);
    for (const auto& pair : attributes) {
      size += varintSize(pair.first.size()) + pair.first.size();
      size += varintSize(pair.second.size()) + pair.second.size();
    }
    return size;
  }
  static std::size_t varintSize(std::uint64_t value) {
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
  }
  static unsigned char* putVarint(unsigned char* p, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7) *p++ = static_cast<unsigned char>(value | 0x80);
    *p++ = static_cast<unsigned char>(value);
    return p;
  }
  static unsigned char* putBlock(unsigned char* p, const char* bytes, std::size_t count) {
    p = putVarint(p, count);
    if (count != 0) std::memcpy(p, bytes, count);
    return p + count;
  }

  // The header goes into the encoder with the byte field's header and length
  // but not its bytes; the frame is then the prefix, the header up to that
  // length, the map written in place and the rest of the header.
  template <class Out>
  void encodeInto(Out& out) {
    namespace detail = Orvex::protocol::detail;
    checkNames();
    const std::size_t map = mapSize();
    if (map >= std::numeric_limits<unsigned>::max())
      throw std::length_error("BaseBufferW grows beyond 4 GiB");
    encoder.reset();
    Orvex::protocol::BaseBufferW* header = encoder.getBaseBuffer();
    detail::WriteCursor c{header->cursor(), header->limit(), header, 0};
    std::size_t split = 0;
    const vqbase::RequestPacket& fields = *this;
    vqbase::RequestPacket::vqVisitFields(fields, [&](auto decl, const auto& member, auto&&) {
      if constexpr (decltype(decl)::tag == 7) {
        detail::Writer::Header(c, 7, Orvex::protocol::FT_BYTES);
        detail::Writer::PutVarintChecked(c, map);
        split = static_cast<std::size_t>(c.p - reinterpret_cast<const unsigned char*>(header->data()));
      } else {
        detail::Writer::Field(c, decltype(decl)::tag, detail::WireValue(member));
      }
    });
    header->commit(c.p);
    const std::size_t body = header->length() + map;
    if (body + 4 > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("BaseBufferW grows beyond 4 GiB");
    out.resize(body + 4);
    auto* p = reinterpret_cast<unsigned char*>(&out[0]);
    putPrefix(reinterpret_cast<char*>(p), static_cast<std::uint32_t>(body + 4));
    std::memcpy(p + 4, header->data(), split);
    p += 4 + split;
    *p++ = 0x0A;  // field 0, a map
    p = putVarint(p, attributes.size());
    if (!attributes.empty()) *p++ = 0x67;  // text keys, byte-block values
    for (const auto& pair : attributes) {
      p = putBlock(p, pair.first.data(), pair.first.size());
      p = putBlock(p, pair.second.data(), pair.second.size());
    }
    std::memcpy(p, header->data() + split, header->length() - split);
  }

  static void putPrefix(char* out, std::uint32_t value) {
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
  }
};

// Reads only the request id of the frame at data (length bytes, prefix
// included): the header's first four fields, as decode reads them, and not
// the names or the attributes. False, with id unchanged, when the frame is
// too short or those fields do not decode. Lets a receiver drop a reply that
// nobody waits for before it pays for decoding it.
inline bool PeekRequestId(const char* data, std::size_t length, int& id) {
  namespace detail = Orvex::protocol::detail;
  if (length < 4 || length - 4 > std::numeric_limits<unsigned>::max()) return false;
  Orvex::protocol::BaseBufferR view(data + 4, static_cast<unsigned>(length - 4));
  detail::ReadCursor c{view.cursor(), view.limit(), &view, 0};
  short version = 0;
  char packetType = 0;
  int messageType = 0;
  int requestId = 0;
  try {
    detail::Reader::Field(c, 1, version, true);
    detail::Reader::Field(c, 2, packetType, true);
    detail::Reader::Field(c, 3, messageType, true);
    detail::Reader::Field(c, 4, requestId, true);
  } catch (const std::runtime_error&) {
    return false;
  }
  id = requestId;
  return true;
}

}  // namespace envelope
