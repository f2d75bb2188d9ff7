// The tagged field reader's cursor and its byte-level steps: where a read
// stands (ReadCursor) and what detail::CursorReader does there: take bytes,
// big-endian floats and varints, find a field's header by tag, skip unknown
// fields (bounded in depth) and the end of a structure. The field and
// structure readers (detail::FieldReader, BaseStreamO_fields.h) build on it,
// and the rest of the reader on them (detail::Reader, BaseStreamO_input.h).
//
// Threads: a cursor is used by one thread at a time.
// Errors: every failure throws std::runtime_error with a fixed text
// (FailDecode); nothing is read outside [p, end).
#pragma once

#include <cstdint>
#include <cstring>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_message.h"

namespace Orvex {
namespace protocol {

// Depth cap of every recursive skip (nested structures, lists, maps).
constexpr int kMaxSkipDepth = 64;

// Returned by _findFiled for an absent optional field.
constexpr std::uint8_t kFieldAbsent = 255;

namespace detail {

// Where a reader stands: the next byte, the end of the view, the view itself
// (for structures that read themselves) and the last tag read.
struct ReadCursor {
  const unsigned char* p;
  const unsigned char* end;
  BaseBufferR* view;
  std::uint16_t lastTag;
};

struct CursorReader {
  VQ_WIRE_INLINE static std::int32_t Unzigzag32(std::uint32_t value) {
    return static_cast<std::int32_t>((value >> 1) ^ (~(value & 1) + 1));
  }
  VQ_WIRE_INLINE static std::int64_t Unzigzag64(std::uint64_t value) {
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
  }

  // ---- Bytes -------------------------------------------------------------
  // Consumes count bytes and returns where they start.
  VQ_WIRE_INLINE static const unsigned char* Take(ReadCursor& c, std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(c.end - c.p)) FailDecode(errors::kPastEnd);
    const unsigned char* start = c.p;
    c.p += count;
    return start;
  }
  VQ_WIRE_INLINE static std::uint8_t Byte(ReadCursor& c) { return *Take(c, 1); }
  // A big-endian IEEE value: float from 4 bytes, double from 8.
  template <class Floating, class Bits>
  VQ_WIRE_INLINE static Floating BigEndianValue(ReadCursor& c) {
    Bits bits;
    std::memcpy(&bits, Take(c, sizeof bits), sizeof bits);
    bits = sizeof bits == 4 ? BigEndian32(static_cast<std::uint32_t>(bits)) : BigEndian64(bits);
    Floating value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  VQ_WIRE_INLINE static float Float(ReadCursor& c) { return BigEndianValue<float, std::uint32_t>(c); }
  VQ_WIRE_INLINE static double Double(ReadCursor& c) { return BigEndianValue<double, std::uint64_t>(c); }

  // Up to 10 bytes of 7 bits each, least significant group first; bits
  // beyond 64 are lost. The cursor moves only on success.
  VQ_WIRE_INLINE static std::uint64_t Varint(ReadCursor& c) {
    const unsigned char* p = c.p;
    if (p != c.end && *p < 0x80) {
      c.p = p + 1;
      return *p;
    }
    if (c.end - p < 10) {
      VarintRead read = VarintNearEnd(p, c.end);
      c.p = read.p;
      return read.value;
    }
    // Ten bytes are there: no bounds check per byte.
    std::uint64_t value = 0;
#pragma GCC unroll 1
    for (unsigned i = 0; i < 10; ++i) {
      const std::uint64_t byte = p[i];
      value |= (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        c.p = p + i + 1;
        return value;
      }
    }
    FailDecode("Variable-length int over 10 bytes");
  }

  // A varint at p with ten bytes known to be there; p moves past it. False
  // past ten bytes. The first eight bytes are loaded at once; the byte that
  // ends the varint is found by testing each stop bit in turn (a branch the
  // processor predicts, as the length of a field's values rarely changes),
  // and each length has its own fixed way of packing the 7-bit groups, so
  // no byte is loaded, shifted and merged on its own.
  VQ_WIRE_INLINE static bool VarintOfTen(const unsigned char*& p, std::uint64_t& value) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    x = LittleEndian64(x);
    if ((x & 0x80) == 0) {
      value = x & 0x7F;
      p += 1;
      return true;
    }
    const std::uint64_t two = (x & 0x7F) | ((x >> 1) & 0x3F80);
    if ((x & 0x8000) == 0) {
      value = two;
      p += 2;
      return true;
    }
    const std::uint64_t three = two | ((x >> 2) & 0x1FC000);
    if ((x & 0x800000) == 0) {
      value = three;
      p += 3;
      return true;
    }
    const std::uint64_t four = three | ((x >> 3) & 0xFE00000);
    if ((x & 0x80000000) == 0) {
      value = four;
      p += 4;
      return true;
    }
    const std::uint64_t five = four | ((x >> 4) & 0x7F0000000);
    if ((x & 0x8000000000) == 0) {
      value = five;
      p += 5;
      return true;
    }
    return VarintPastFive(p, five, value);
  }
  // The rest of a varint of more than five bytes, ten bytes known to be
  // there; low holds the groups of its first five.
  static bool VarintPastFive(const unsigned char*& p, std::uint64_t low, std::uint64_t& value) {
    value = low;
#pragma GCC unroll 1
    for (unsigned i = 5; i < 10; ++i) {
      const std::uint64_t byte = p[i];
      value |= (byte & 0x7F) << (7 * i);
      if (byte < 0x80) {
        p += i + 1;
        return true;
      }
    }
    return false;
  }

  struct VarintRead {
    const unsigned char* p;
    std::uint64_t value;
  };
  __attribute__((noinline)) static VarintRead VarintNearEnd(const unsigned char* p,
                                                            const unsigned char* end) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 10; ++i) {
      if (p + i == end) FailDecode("read Variable-length Buffer overflow");
      value |= std::uint64_t(p[i] & 0x7F) << (7 * i);
      if (p[i] < 0x80) return {p + i + 1, value};
    }
    FailDecode("Variable-length int over 10 bytes");
  }

  // ---- Headers -------------------------------------------------------------
  // Peeks the next header: tag and type; returns its length, 1 or 3.
  static unsigned PeekHeader(const unsigned char* p, const unsigned char* end, std::uint16_t lastTag,
                             std::uint16_t& tag, std::uint8_t& type) {
    if (p == end) FailDecode(errors::kPastEnd);
    type = *p & 0x0F;
    if ((*p >> 4) == 0x0F) {
      if (end - p < 3) FailDecode(errors::kPastEnd);
      tag = static_cast<std::uint16_t>((p[1] << 8) | p[2]);
      return 3;
    }
    tag = static_cast<std::uint16_t>(lastTag + (*p >> 4));
    return 1;
  }

  // Positions the cursor at the payload of field `tag`, skipping smaller
  // unknown tags. Returns the found type (typeA or typeB), or kFieldAbsent
  // for an absent optional field, whose next header stays unread.
  VQ_WIRE_INLINE static std::uint8_t Find(ReadCursor& c, std::uint16_t tag, std::uint8_t typeA,
                                          std::uint8_t typeB, bool required) {
    // Fast path: the next header is exactly this field's.
    const unsigned char* p = c.p;
    if (p != c.end) {
      // typeA and typeB are never FT_MESSAGE_STOP, which ends a structure.
      const std::uint8_t type = *p & 0x0F;
      if (type == typeA || type == typeB) {
        if (*p < 0xF0) {
          if (std::uint16_t(c.lastTag + (*p >> 4)) == tag) {
            c.p = p + 1;
            c.lastTag = tag;
            return type;
          }
        } else if (c.end - p >= 3 && ((p[1] << 8) | p[2]) == tag) {
          c.p = p + 3;
          c.lastTag = tag;
          return type;
        }
      }
    }
    FoundField found = FindSlow(c.p, c.end, c.lastTag, tag, typeA, typeB, required);
    c.p = found.p;
    c.lastTag = found.lastTag;
    return found.type;
  }
  struct FoundField {
    const unsigned char* p;
    std::uint16_t lastTag;
    std::uint8_t type;
  };
  __attribute__((noinline)) static FoundField FindSlow(const unsigned char* p, const unsigned char* end,
                                                       std::uint16_t lastTag, std::uint16_t tag,
                                                       std::uint8_t typeA, std::uint8_t typeB,
                                                       bool required) {
    while (p != end) {
      std::uint16_t foundTag;
      std::uint8_t type;
      const unsigned headerLength = PeekHeader(p, end, lastTag, foundTag, type);
      if (type == FT_MESSAGE_STOP || foundTag > tag) break;
      p += headerLength;
      lastTag = foundTag;
      if (foundTag == tag) {
        if (type == typeA || type == typeB) return {p, lastTag, type};
        FailDecodeF("BaseInputStream field type mismatch:%d %d %d %d", int(tag), int(typeA), int(typeB),
                    int(type));
      }
      p = Skip(p, end, type, 0);
    }
    if (required) FailDecodeF("BaseInputStream field not found:%d %d %d", int(tag), int(typeA), int(typeB));
    return {p, lastTag, kFieldAbsent};
  }

  // ---- Skipping ------------------------------------------------------------
  // Skips one payload of the given type; depth counts the lists, maps and
  // nested structures this payload is inside.
  __attribute__((noinline)) static const unsigned char* Skip(const unsigned char* p, const unsigned char* end,
                                                             std::uint8_t type, int depth) {
    ReadCursor c{p, end, nullptr, 0};
    switch (type) {
      case FT_ZERO:
      case FT_FALSE:
      case FT_TRUE:
      case 9:
      case FT_MESSAGE_STOP:
        return p;
      case FT_VARINT:
        Varint(c);
        return c.p;
      case FT_FLOAT:
      case FT_DOUBLE:
        Take(c, FixedSize(type));
        return c.p;
      case FT_STRING:
      case FT_BYTES:
        Take(c, Varint(c));
        return c.p;
      case FT_LIST: {
        const std::uint64_t count = Varint(c);
        if (count == 0) return c.p;
        const std::uint8_t elementType = Byte(c);
        return SkipElements(c.p, end, count, elementType, kNoType, depth + 1);
      }
      case FT_MAP: {
        const std::uint64_t count = Varint(c);
        if (count == 0) return c.p;
        const std::uint8_t pairType = Byte(c);
        return SkipElements(c.p, end, count, pairType >> 4, pairType & 0x0F, depth + 1);
      }
      case FT_MESSAGE:
        return SkipToEnd(p, end, depth + 1);
      default:
        FailDecodeF(errors::kUnknownType, int(type));
    }
  }

  // Skips count list elements (valueType kNoType) or map pairs.
  static const unsigned char* SkipElements(const unsigned char* p, const unsigned char* end,
                                           std::uint64_t count, std::uint8_t keyType, std::uint8_t valueType,
                                           int depth) {
    if (depth > kMaxSkipDepth) FailDecode(errors::kTooDeep);
    const std::uint64_t keySize = FixedSize(keyType);
    const std::uint64_t valueSize = valueType == kNoType ? 0 : FixedSize(valueType);
    if (keySize != kVariable && valueSize != kVariable) {
      // Elements without payload or of fixed size: one step.
      const std::uint64_t size = keySize + valueSize;
      if (size != 0 && count > static_cast<std::uint64_t>(end - p) / size) FailDecode(errors::kPastEnd);
      return p + (size == 0 ? 0 : count * size);
    }
    // Each element takes at least one byte, so the loop ends with the view.
    for (std::uint64_t i = 0; i < count; ++i) {
      p = Skip(p, end, keyType, depth);
      if (valueType != kNoType) p = Skip(p, end, valueType, depth);
    }
    return p;
  }

  // Skips fields up to and past the end byte of the enclosing nested
  // structure. The last tag plays no part.
  VQ_WIRE_INLINE static void MessageEnd(ReadCursor& c) {
    if (c.p != c.end && *c.p == FT_MESSAGE_STOP) {
      ++c.p;
      return;
    }
    c.p = SkipToEnd(c.p, c.end, 0);
  }
  __attribute__((noinline)) static const unsigned char* SkipToEnd(const unsigned char* p,
                                                                  const unsigned char* end, int depth) {
    if (depth > kMaxSkipDepth) FailDecode(errors::kTooDeep);
    for (;;) {
      if (p == end) FailDecode("BaseInputStream Find Filed (FT_MESSAGE_STOP) Fault");
      const std::uint8_t type = *p & 0x0F;
      const unsigned headerLength = (*p >> 4) == 0x0F ? 3 : 1;
      if (static_cast<unsigned>(end - p) < headerLength) FailDecode(errors::kPastEnd);
      p += headerLength;
      if (type == FT_MESSAGE_STOP) return p;
      p = Skip(p, end, type, depth);
    }
  }

  static constexpr std::uint8_t kNoType = 0xFF;
  static constexpr std::uint64_t kVariable = ~std::uint64_t(0);
  // Payload size of a type that has a fixed one, else kVariable. Types 13
  // to 15 count as variable so that skipping them reports the error.
  static std::uint64_t FixedSize(std::uint8_t type) {
    switch (type) {
      case FT_ZERO:
      case FT_FALSE:
      case FT_TRUE:
      case 9:
      case FT_MESSAGE_STOP:
        return 0;
      case FT_FLOAT:
        return 4;
      case FT_DOUBLE:
        return 8;
      default:
        return kVariable;
    }
  }
};

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex
