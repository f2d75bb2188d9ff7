// The request/response envelope: vqbase::RequestPacket (the tagged header),
// envelope::Attribute (named attribute values) and envelope::Packet, which
// joins both.
//
// A frame is a 4-byte big-endian total length that counts itself, followed
// by the encoded header; the header's byte field (tag 7) holds the attribute
// map, name to encoded value, each value written as field 0 of a reset
// stream. encode() builds a frame, decode() fills a freshly constructed
// envelope from one and reports how many bytes it used.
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
#include <map>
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

  // The frame: 4-byte big-endian (body length + 4), then the body.
  void encode(std::vector<char>& out) {
    const unsigned length = encodeBody();
    out.resize(std::size_t(length) + 4);
    putPrefix(out.data(), length + 4);
    std::memcpy(out.data() + 4, encoder.getBuffer(), length);
  }
  void encode(std::string& out) {
    const unsigned length = encodeBody();
    char prefix[4];
    putPrefix(prefix, length + 4);
    out.assign(prefix, 4);
    out.append(encoder.getBuffer(), length);
  }

  // The body of the frame, written into os (which is reset first): the
  // attribute map is encoded, copied into buffer, then the header written.
  void doEncode(Orvex::protocol::BaseOutputStream& os) {
    if (servantName.empty()) throw std::runtime_error("ServantName must not be empty");
    if (funcName.empty()) throw std::runtime_error("FuncName must not be empty");
    os.reset();
    os.write(0, attributes);
    const char* map = os.getBuffer();
    buffer.assign(map, map + os.getLength());
    os.reset();
    RequestPacket::write(os);
  }

  // Fills the envelope from the frame at data; length covers the frame and
  // becomes the number of bytes used. The length prefix is skipped, not
  // checked: the used length comes from the header read.
  void decode(const char* data, std::size_t& length) {
    if (length < 4) throw std::runtime_error("packet length too short");
    decoder.reset();
    decoder.assign(data + 4, length - 4);
    RequestPacket::read(decoder);
    length = std::size_t(decoder.getBaseBuffer()->position()) + 4;
    Attribute::version = RequestPacket::version;
    decoder.reset();
    decoder.assign(buffer);
    attributes.clear();
    decoder.read(0, attributes, true);
  }

 private:
  unsigned encodeBody() {
    doEncode(encoder);
    return encoder.getLength();
  }
  static void putPrefix(char* out, std::uint32_t value) {
    out[0] = static_cast<char>(value >> 24);
    out[1] = static_cast<char>(value >> 16);
    out[2] = static_cast<char>(value >> 8);
    out[3] = static_cast<char>(value);
  }
};

}  // namespace envelope
