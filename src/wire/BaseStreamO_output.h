// BaseOutputStream: the tagged field writer.
//
// A stream appends field headers and payloads to a BaseBufferW, either one it
// owns (default constructor, initial count 256) or one it borrows (the caller
// keeps it alive longer than the stream). Each stream keeps its own last tag:
// a nested structure is written as if by a fresh stream over the same
// buffer, so its tags restart at 0. Tags must be written in ascending order.
//
// The encoding work is done by the functions of detail::Writer on a cursor
// held in registers (position and end of the array); the buffer's position is
// set once at the end of a write, and the array grows only through
// BaseBufferW::_check.
//
// Threads: one thread at a time per stream and buffer.
// Errors: writing fails only when the buffer cannot grow (std::bad_alloc, or
// std::length_error past 4 GiB).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_message.h"

namespace Orvex {
namespace protocol {

namespace detail {

// Where a writer stands: the next byte, the end of the array, the buffer
// (for growth) and the last tag written.
struct WriteCursor {
  unsigned char* p;
  unsigned char* end;
  BaseBufferW* buffer;
  std::uint16_t lastTag;
};

// A cursor with room for a whole body of bounded size, made once at its
// start: the fields are then written without further checks, and the cursor
// stays in registers.
struct RoomMadeCursor : WriteCursor {};
// The same, where numbers are written with Deposit64, each with its header
// in one 8-byte store: within the 13 bytes the room counts for a number
// field, the bytes past its end written over by what follows.
struct ScatterCursor : RoomMadeCursor {};

template <class M>
decltype(auto) WireValue(const M& member) {
  if constexpr (std::is_enum<M>::value)
    return static_cast<int>(member);
  else
    return (member);
}

struct Writer {
  VQ_WIRE_INLINE static std::uint32_t Zigzag32(std::int32_t value) {
    return (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31);
  }
  VQ_WIRE_INLINE static std::uint64_t Zigzag64(std::int64_t value) {
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
  }

  // Makes room for count more bytes: the buffer grows when they would reach
  // the end of its array.
  VQ_WIRE_INLINE static void Ensure(WriteCursor& c, std::size_t count) {
    if (static_cast<std::size_t>(c.end - c.p) <= count) Grow(c, count);
  }
  // Inside a body whose room was made at its start there is nothing to check.
  VQ_WIRE_INLINE static void Ensure(RoomMadeCursor&, std::size_t) {}
  __attribute__((noinline)) static void Grow(WriteCursor& c, std::size_t count) {
    if (count >= std::numeric_limits<unsigned>::max())
      throw std::length_error("BaseBufferW grows beyond 4 GiB");
    c.buffer->commit(c.p);
    c.buffer->_check(static_cast<unsigned>(count));
    c.p = c.buffer->cursor();
    c.end = c.buffer->limit();
  }

  // Header: (delta << 4) | type when 0 <= delta <= 14, else 0xF0 | type and
  // the tag as 16-bit big-endian. Room for 3 bytes must be made.
  VQ_WIRE_INLINE static void PutHeader(WriteCursor& c, std::uint16_t tag, std::uint8_t type) {
    const int delta = int(tag) - int(c.lastTag);
    c.lastTag = tag;
    if (delta >= 0 && delta <= 14) {
      *c.p++ = static_cast<unsigned char>((delta << 4) | type);
      return;
    }
    c.p[0] = static_cast<unsigned char>(0xF0 | type);
    c.p[1] = static_cast<unsigned char>(tag >> 8);
    c.p[2] = static_cast<unsigned char>(tag & 0xFF);
    c.p += 3;
  }
  // Room for 10 bytes must be made.
  VQ_WIRE_INLINE static void PutVarint(WriteCursor& c, std::uint64_t value) {
    unsigned char* p = c.p;
    if (value < (1u << 7)) {
      p[0] = static_cast<unsigned char>(value);
      c.p = p + 1;
      return;
    }
    p[0] = static_cast<unsigned char>(value | 0x80);
    if (value < (1u << 14)) {
      p[1] = static_cast<unsigned char>(value >> 7);
      c.p = p + 2;
      return;
    }
    p[1] = static_cast<unsigned char>((value >> 7) | 0x80);
    if (value < (1u << 21)) {
      p[2] = static_cast<unsigned char>(value >> 14);
      c.p = p + 3;
      return;
    }
    p[2] = static_cast<unsigned char>((value >> 14) | 0x80);
    if (value < (1u << 28)) {
      p[3] = static_cast<unsigned char>(value >> 21);
      c.p = p + 4;
      return;
    }
    p[3] = static_cast<unsigned char>((value >> 21) | 0x80);
    c.p = PutVarintTail(p + 4, value >> 28);
  }
  // The groups of a varint from the fifth on; returns where they end.
  static unsigned char* PutVarintTail(unsigned char* p, std::uint64_t value) {
    while (value >= 0x80) {
      *p++ = static_cast<unsigned char>(value | 0x80);
      value >>= 7;
    }
    *p++ = static_cast<unsigned char>(value);
    return p;
  }
  // A big-endian IEEE value: float as 4 bytes, double as 8. Room must be made.
  template <class Bits, class Floating>
  VQ_WIRE_INLINE static void PutBigEndian(WriteCursor& c, Floating value) {
    static_assert(sizeof(Bits) == sizeof(Floating), "same width");
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = sizeof bits == 4 ? BigEndian32(static_cast<std::uint32_t>(bits)) : BigEndian64(bits);
    std::memcpy(c.p, &bits, sizeof bits);
    c.p += sizeof bits;
  }
  VQ_WIRE_INLINE static void PutFloat(WriteCursor& c, float value) { PutBigEndian<std::uint32_t>(c, value); }
  VQ_WIRE_INLINE static void PutDouble(WriteCursor& c, double value) {
    PutBigEndian<std::uint64_t>(c, value);
  }
  VQ_WIRE_INLINE static void PutByte(WriteCursor& c, std::uint8_t byte) {
    Ensure(c, 1);
    *c.p++ = byte;
  }
  VQ_WIRE_INLINE static void PutVarintChecked(WriteCursor& c, std::uint64_t value) {
    Ensure(c, 10);
    PutVarint(c, value);
  }
  // Length as a varint, then the bytes.
  VQ_WIRE_INLINE static void PutBlock(WriteCursor& c, const char* bytes, std::size_t count) {
    Ensure(c, 10 + count);
    PutVarint(c, count);
    if (count != 0) std::memcpy(c.p, bytes, count);
    c.p += count;
  }

  // ---- Fields ----------------------------------------------------------
  template <class Cursor>
  VQ_WIRE_INLINE static void Header(Cursor& c, std::uint16_t tag, std::uint8_t type) {
    Ensure(c, 3);
    PutHeader(c, tag, type);
  }
  // Header of type 0 for a zero value, else the type and the varint.
  template <class Cursor>
  VQ_WIRE_INLINE static void Number(Cursor& c, std::uint16_t tag, std::uint64_t value) {
    Ensure(c, 3 + 10);
    if (value == 0) {
      PutHeader(c, tag, FT_ZERO);
      return;
    }
    PutHeader(c, tag, FT_VARINT);
    PutVarint(c, value);
  }

  // A number of up to 7 bytes after a 1-byte header, or up to 5 after a
  // 3-byte one: the groups deposited into bytes, the stop bits or'ed in,
  // header and varint in one store. Larger ones as above.
  VQ_WIRE_INLINE static void Number(ScatterCursor& c, std::uint16_t tag, std::uint64_t value) {
    const int delta = int(tag) - int(c.lastTag);
    const bool shortForm = delta >= 0 && delta <= 14;
    const unsigned headerBytes = shortForm ? 1 : 3;
    if (value == 0 || value >= (std::uint64_t(1) << (7 * (8 - headerBytes)))) {
      Number(static_cast<RoomMadeCursor&>(c), tag, value);
      return;
    }
    c.lastTag = tag;
    const std::uint64_t header = shortForm ? std::uint64_t((delta << 4) | FT_VARINT)
                                           : std::uint64_t(0xF0 | FT_VARINT) | std::uint64_t(tag >> 8) << 8 |
                                                 std::uint64_t(tag & 0xFF) << 16;
    const unsigned top = 63 - static_cast<unsigned>(__builtin_clzll(value));
    const std::uint64_t word =
        (Deposit64(value, 0x7F7F7F7F7F7F7F7F) | kVarintShapes.stopBits[top]) << (8 * headerBytes) | header;
    std::memcpy(c.p, &word, sizeof word);
    c.p += headerBytes + kVarintShapes.bytes[top];
  }
  // By the index of the highest set bit of a varint's value: its length,
  // and bit 7 of each of its bytes but the last.
  struct VarintShapes {
    unsigned char bytes[64];
    std::uint64_t stopBits[64];
  };
  static constexpr VarintShapes kVarintShapes = [] {
    VarintShapes shapes{};
    for (unsigned top = 0; top < 64; ++top) {
      const unsigned bytes = top / 7 + 1;
      shapes.bytes[top] = static_cast<unsigned char>(bytes);
      shapes.stopBits[top] = bytes == 1 ? 0 : 0x8080808080808080 >> (8 * (9 - std::min(bytes, 9u)));
    }
    return shapes;
  }();

  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, bool value) {
    Header(c, tag, value ? FT_TRUE : FT_FALSE);
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, char value) {
    Number(c, tag, Zigzag32(static_cast<signed char>(value)));
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, signed char value) {
    Number(c, tag, Zigzag32(value));
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, short value) {
    Number(c, tag, Zigzag32(value));
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, int value) {
    Number(c, tag, Zigzag32(value));
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, std::int64_t value) {
    Number(c, tag, Zigzag64(value));
  }
  // Widened without sign to 64 bits, then 64-bit zigzag.
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, unsigned int value) {
    Number(c, tag, Zigzag64(static_cast<std::int64_t>(value)));
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, float value) {
    Ensure(c, 3 + 4);
    PutHeader(c, tag, FT_FLOAT);
    PutFloat(c, value);
  }
  template <class Cursor>
  VQ_WIRE_INLINE static void Field(Cursor& c, std::uint16_t tag, double value) {
    Ensure(c, 3 + 8);
    PutHeader(c, tag, FT_DOUBLE);
    PutDouble(c, value);
  }
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const std::string& value) {
    Header(c, tag, FT_STRING);
    PutBlock(c, value.data(), value.size());
  }
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const Bytes& value) {
    Header(c, tag, FT_BYTES);
    PutBlock(c, value.data(), value.size());
  }
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const char* value) = delete;
  template <class T, class A>
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const std::vector<T, A>& list) {
    Header(c, tag, FT_LIST);
    Plain(c, list);
  }
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const std::map<K, V, C, A>& map) {
    Header(c, tag, FT_MAP);
    Plain(c, map);
  }
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  VQ_WIRE_INLINE static void Field(WriteCursor& c, std::uint16_t tag, const T& message) {
    Header(c, tag, FT_MESSAGE);
    Plain(c, message);
  }

  // ---- Headerless forms: elements, keys and values ---------------------
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, std::int32_t value) {
    PutVarintChecked(c, Zigzag32(value));
  }
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, std::int64_t value) {
    PutVarintChecked(c, Zigzag64(value));
  }
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, float value) {
    Ensure(c, 4);
    PutFloat(c, value);
  }
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, const std::string& value) {
    PutBlock(c, value.data(), value.size());
  }
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, const Bytes& value) {
    PutBlock(c, value.data(), value.size());
  }
  // Count; when not 0, the element-type byte and the elements.
  template <class T, class A>
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, const std::vector<T, A>& list) {
    static_assert(IsElementType<T>::value,
                  "list element must be int, long, float, string, bytes, map or structure");
    Ensure(c, 11);
    PutVarint(c, list.size());
    if (list.empty()) return;
    *c.p++ = FIELD_TYPE<T>::I_TYPE();
    if constexpr (kScalarBody<T>)
      ScalarElements(c, list.data(), list.data() + list.size());
    else
      for (const T& element : list) Plain(c, element);
  }
  template <class T>
  static constexpr bool kScalarBody = [] {
    if constexpr (HasFieldList<T>::value)
      return T::vqMaxScalarBody() != 0;
    else
      return false;
  }();
  // Elements of numbers and bools, each written as Plain writes it, in one
  // loop that keeps the cursor in registers: room for the largest body and
  // its end byte made once per element, then its fields and the end byte.
  // Where the processor has fast bit deposit, numbers are written with it.
  template <class T>
  static void ScalarElements(WriteCursor& c, const T* element, const T* end) {
    if constexpr (kBitScatterBuilt) {
      if (BitScatter()) return ScalarElementsWith<ScatterCursor>(c, element, end);
    }
    ScalarElementsWith<RoomMadeCursor>(c, element, end);
  }
  template <class Inner, class T>
  static void ScalarElementsWith(WriteCursor& c, const T* element, const T* end) {
    static_assert(T::vqTagsAscend(), "field tags must ascend and stay within 0..65535");
    WriteCursor out = c;
    for (; element != end; ++element) {
      Ensure(out, T::vqMaxScalarBody() + 1);
      Inner inner;
      static_cast<WriteCursor&>(inner) = {out.p, out.end, out.buffer, 0};
      Fields(inner, *element);
      *inner.p++ = FT_MESSAGE_STOP;
      out.p = inner.p;
    }
    c.p = out.p;
    c.end = out.end;
  }
  // Count; when not 0, the pair-type byte and key, value, ... in key order.
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, const std::map<K, V, C, A>& map) {
    static_assert(IsElementType<K>::value && IsElementType<V>::value,
                  "map key and value must be int, long, float, string, bytes, map or structure");
    Ensure(c, 11);
    PutVarint(c, map.size());
    if (map.empty()) return;
    *c.p++ = static_cast<unsigned char>((FIELD_TYPE<K>::I_TYPE() << 4) | FIELD_TYPE<V>::I_TYPE());
    for (const auto& pair : map) {
      Plain(c, pair.first);
      Plain(c, pair.second);
    }
  }
  // The body (tags restarting at 0), then the end byte 0x0C.
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  VQ_WIRE_INLINE static void Plain(WriteCursor& c, const T& message) {
    Body(c, message);
    PutByte(c, FT_MESSAGE_STOP);
  }

  // Every declared field in tag order; inner's tags start at 0.
  template <class Cursor, class T>
  VQ_WIRE_INLINE static void Fields(Cursor& inner, const T& message) {
    T::vqVisitFields(message, [&inner](auto decl, const auto& member, auto&&) VQ_WIRE_LAMBDA_INLINE {
      Field(inner, decltype(decl)::tag, WireValue(member));
    });
  }

  // A structure's fields, as its write does.
  template <class T>
  static void Body(WriteCursor& c, const T& message) {
    if constexpr (HasFieldList<T>::value) {
      static_assert(T::vqTagsAscend(), "field tags must ascend and stay within 0..65535");
      if constexpr (T::vqMaxScalarBody() != 0) {
        // Numbers and bools only: room for the largest body, made once.
        Ensure(c, T::vqMaxScalarBody());
        RoomMadeCursor inner{{c.p, c.end, c.buffer, 0}};
        Fields(inner, message);
        c.p = inner.p;
      } else {
        WriteCursor inner{c.p, c.end, c.buffer, 0};
        Fields(inner, message);
        c.p = inner.p;
        c.end = inner.end;
      }
    } else {
      // A structure that writes itself, through a stream over the buffer.
      using Stream = std::conditional_t<sizeof(T) != 0, BaseOutputStream, void>;
      c.buffer->commit(c.p);
      Stream stream(c.buffer);
      message.T::write(stream);
      c.p = c.buffer->cursor();
      c.end = c.buffer->limit();
    }
  }
};

}  // namespace detail

class BaseOutputStream {
 public:
  BaseOutputStream() : _buffer(new BaseBufferW(256)), _ownsBuffer(true), _lastTag(0) {}
  explicit BaseOutputStream(BaseBufferW* buffer) : _buffer(buffer), _ownsBuffer(false), _lastTag(0) {}
  ~BaseOutputStream() {
    if (_ownsBuffer) delete _buffer;
  }
  BaseOutputStream(const BaseOutputStream&) = delete;
  BaseOutputStream& operator=(const BaseOutputStream&) = delete;

  BaseBufferW* getBaseBuffer() const { return _buffer; }
  const char* getBuffer() const { return _buffer->data(); }
  unsigned getLength() const { return _buffer->length(); }
  // Last tag 0, buffer position 0; the capacity stays.
  void reset() {
    _lastTag = 0;
    _buffer->reset();
  }

  // Writes the header and the payload of one field: bool, char, short, int,
  // std::int64_t, unsigned int, float, double, std::string, Bytes, lists,
  // maps and structures.
  template <class T>
  void write(std::uint16_t tag, const T& value) {
    detail::WriteCursor c = begin();
    detail::Writer::Field(c, tag, value);
    finish(c);
  }
  // A text literal would otherwise turn into a bool.
  void write(std::uint16_t tag, const char* value) = delete;

  // Headerless forms used for list elements, map keys and values.
  template <class T>
  void _write(const T& value) {
    detail::WriteCursor c = begin();
    detail::Writer::Plain(c, value);
    finish(c);
  }

  // ---- Building blocks ---------------------------------------------------
  // Header of the given type.
  void _writeField(std::uint16_t tag, std::uint8_t type) {
    detail::WriteCursor c = begin();
    detail::Writer::Header(c, tag, type);
    finish(c);
  }
  // Header of type 0 when the value is 0, else the given type and the varint.
  void _writeField(std::uint16_t tag, std::uint8_t type, std::uint64_t value) {
    if (value == 0) {
      _writeField(tag, FT_ZERO);
      return;
    }
    _writeField(tag, type);
    _writeVarint(value);
  }
  // One raw byte holding a type code (element-type bytes, the end byte).
  void _writeField(std::uint8_t type) { _writeByte(static_cast<char>(type)); }
  void _writeByte(char byte) {
    detail::WriteCursor c = begin();
    detail::Writer::PutByte(c, static_cast<std::uint8_t>(byte));
    finish(c);
  }
  void _writeVarint(std::uint64_t value) {
    detail::WriteCursor c = begin();
    detail::Writer::PutVarintChecked(c, value);
    finish(c);
  }
  void _writeString(const std::string& value) { _write(value); }
  void _writeBytes(const char* bytes, std::size_t count) {
    if (count > std::numeric_limits<unsigned>::max())
      throw std::length_error("BaseBufferW grows beyond 4 GiB");
    _buffer->append(bytes, static_cast<unsigned>(count));
  }
  void _writeFloat(float value) { _write(value); }
  void _writeDouble(double value) {
    detail::WriteCursor c = begin();
    detail::Writer::Ensure(c, 8);
    detail::Writer::PutDouble(c, value);
    finish(c);
  }
  // The structure's write, then 0x0C.
  template <class T>
  void _writeMessage(const T& message) {
    _write(message);
  }
  static std::uint32_t i32ToZigzag(std::int32_t value) { return detail::Writer::Zigzag32(value); }
  static std::uint64_t i64ToZigzag(std::int64_t value) { return detail::Writer::Zigzag64(value); }

 private:
  detail::WriteCursor begin() { return {_buffer->cursor(), _buffer->limit(), _buffer, _lastTag}; }
  void finish(const detail::WriteCursor& c) {
    _buffer->commit(c.p);
    _lastTag = c.lastTag;
  }

  BaseBufferW* _buffer;
  bool _ownsBuffer;
  std::uint16_t _lastTag;
};

}  // namespace protocol
}  // namespace Orvex
