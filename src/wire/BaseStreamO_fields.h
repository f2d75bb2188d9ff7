// The tagged reader's field readers (detail::FieldReader): one field found
// by its tag and read into a member of any kind (bool, the integers, float,
// double, text, byte block, list, map, structure); the headerless forms of
// numbers, texts, byte blocks and structures; and the structure reader: a
// structure's declared fields in tag order (Body), read without bounds
// checks while its body is of bounded size and every header is the
// expected one, else by the checked path, and the sources its decoding
// constructor builds its members from (Fresh).
//
// FieldReader is a template over the final reader (Self: detail::Reader,
// BaseStreamO_input.h) and builds on the cursor's byte-level steps
// (CursorReader, BaseStreamO_cursor.h). A list or map field is read through
// Self, by the list and map readers (BaseStreamO_lists.h): those calls
// resolve when a read is instantiated, so this header needs none of the
// later ones.
//
// Threads, memory and errors: as BaseInputStream (BaseStreamO_input.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_cursor.h"
#include "wire/BaseStreamO_message.h"

namespace Orvex {
namespace protocol {
namespace detail {

// The field and structure readers, over the cursor's byte-level steps.
// Self is the final reader, through which a list or map field is read.
template <class Self>
struct FieldReader : CursorReader {
  // ---- Fields --------------------------------------------------------------
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, bool& value, bool required) {
    const std::uint8_t type = Find(c, tag, FT_TRUE, FT_FALSE, required);
    if (type != kFieldAbsent) value = type == FT_TRUE;
  }
  // char, short and int: 0 for type 0, else the varint's low 32 bits
  // zigzag-decoded, cut to the member's width.
  template <class T, std::enable_if_t<std::is_same<T, char>::value || std::is_same<T, signed char>::value ||
                                          std::is_same<T, short>::value || std::is_same<T, int>::value,
                                      int> = 0>
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, T& value, bool required) {
    const std::uint8_t type = Find(c, tag, FT_ZERO, FT_VARINT, required);
    if (type == FT_ZERO)
      value = 0;
    else if (type == FT_VARINT)
      value = static_cast<T>(Unzigzag32(static_cast<std::uint32_t>(Varint(c))));
  }
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, std::int64_t& value, bool required) {
    const std::uint8_t type = Find(c, tag, FT_ZERO, FT_VARINT, required);
    if (type == FT_ZERO)
      value = 0;
    else if (type == FT_VARINT)
      value = Unzigzag64(Varint(c));
  }
  // Zigzag-decoded in 64 bits, low 32 bits.
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, unsigned int& value, bool required) {
    const std::uint8_t type = Find(c, tag, FT_ZERO, FT_VARINT, required);
    if (type == FT_ZERO)
      value = 0;
    else if (type == FT_VARINT)
      value = static_cast<unsigned int>(Unzigzag64(Varint(c)));
  }
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, float& value, bool required) {
    if (Find(c, tag, FT_FLOAT, kFieldAbsent, required) == FT_FLOAT) value = Float(c);
  }
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, double& value, bool required) {
    if (Find(c, tag, FT_DOUBLE, kFieldAbsent, required) == FT_DOUBLE) value = Double(c);
  }
  // Type 0 reads as the empty text with nothing after the header.
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, std::string& value, bool required) {
    const std::uint8_t type = Find(c, tag, FT_ZERO, FT_STRING, required);
    if (type == FT_ZERO)
      value.clear();
    else if (type == FT_STRING)
      Plain(c, value);
  }
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, Bytes& value, bool required) {
    if (Find(c, tag, FT_BYTES, kFieldAbsent, required) == FT_BYTES) Plain(c, value);
  }
  template <class T, class A>
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, std::vector<T, A>& list, bool required) {
    if (Find(c, tag, FT_LIST, kFieldAbsent, required) == FT_LIST) Self::List(c, list);
  }
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, std::map<K, V, C, A>& map,
                                   bool required) {
    if (Find(c, tag, FT_MAP, kFieldAbsent, required) == FT_MAP) Self::Plain(c, map);
  }
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, T& message, bool required) {
    if (Find(c, tag, FT_MESSAGE, kFieldAbsent, required) == FT_MESSAGE) Plain(c, message);
  }

  // ---- Headerless forms: elements, keys and values -----------------------
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, std::int32_t& value) {
    value = Unzigzag32(static_cast<std::uint32_t>(Varint(c)));
  }
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, std::int64_t& value) { value = Unzigzag64(Varint(c)); }
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, float& value) { value = Float(c); }
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, std::string& value) {
    const std::uint64_t length = Varint(c);
    const unsigned char* bytes = Take(c, length);
    ChargeBlock(c, length, kInlineText);
    value.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  // The member is resized to the length, replacing what it held.
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, Bytes& value) {
    const std::uint64_t length = Varint(c);
    const char* bytes = reinterpret_cast<const char*>(Take(c, length));
    ChargeBlock(c, length, 0);
    value.assign(bytes, bytes + length);
  }
  // A text or byte block longer than its holder keeps inline takes a heap
  // block of its own: about its length, rounded up as the allocator does.
  static constexpr std::uint64_t kInlineText = 15;
  VQ_WIRE_INLINE static void ChargeBlock(ReadCursor& c, std::uint64_t length, std::uint64_t inlined) {
    if (length > inlined) c.view->charge((length + 24) & ~std::uint64_t(15));
  }
  // The structure, then whatever is left of it up to and past its end byte.
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, T& message) {
    Body(c, message, true);
    MessageEnd(c);
  }

  // A structure's fields, as its read does: its own tags start at 0. A fresh
  // object needs no reset.
  template <class T>
  static void Body(ReadCursor& c, T& message, bool reset) {
    if constexpr (HasFieldList<T>::value) {
      static_assert(T::vqTagsAscend(), "field tags must ascend and stay within 0..65535");
      if (reset) ResetFields(message);
      FieldSource source = SourceFor<T>(c);
      T::vqVisitFields(message, [&source](auto decl, auto& member, auto&& makeDefault)
                                    VQ_WIRE_LAMBDA_INLINE { Step(source, decl, member, makeDefault); });
      c.p = source.inner.p;
    } else {
      // A structure that reads itself, through a stream over the view.
      using Stream = std::conditional_t<sizeof(T) != 0, BaseInputStream, void>;
      c.view->moveTo(c.p);
      Stream stream(c.view);
      message.T::read(stream);
      c.p = c.view->cursor();
    }
  }

  // ---- Bodies of bounded size ---------------------------------------------
  // A body whose fields are all numbers or bools takes at most
  // vqMaxScalarBody() bytes while every field comes in order with its
  // expected header. When that many bytes remain at its start, its fields
  // are read without bounds checks for as long as each next header is
  // exactly the expected one. From the first other header on (a missing or
  // unknown field, another header form or type) the rest of the body is read
  // by the checked path, which would have read the fields before it from the
  // same bytes into the same values and to the same position.
  struct FieldSource {
    ReadCursor inner;  // the body's own cursor: tags start at 0
    bool fast;         // still on the unchecked path
  };
  template <class T>
  VQ_WIRE_INLINE static FieldSource SourceFor(const ReadCursor& c) {
    constexpr std::size_t largest = T::vqMaxScalarBody();
    return {{c.p, c.end, c.view, 0}, largest != 0 && static_cast<std::size_t>(c.end - c.p) >= largest};
  }
  // One declared field into the member of an existing structure.
  template <class Decl, class M, class MakeDefault>
  VQ_WIRE_INLINE static void Step(FieldSource& source, Decl decl, M& member, MakeDefault& makeDefault) {
    if constexpr (std::is_arithmetic<M>::value || std::is_enum<M>::value) {
      if (source.fast) {
        if (BoundedField<Decl::tag, Decl::prev>(source.inner.p, member)) return;
        LeaveBounded(source, Decl::prev);
      }
    }
    Declared(source.inner, decl, member, makeDefault);
  }
  // The source of an element read on the unchecked path alone, with at
  // least its largest body at p: every field is read at its expected
  // header, whatever became of the one before (a field not found there
  // leaves p where it was, so the reads stay within the largest body), and
  // ok stays true only while every field was found. An element read with
  // ok false is dropped and read again by the checked path.
  struct UncheckedSource {
    const unsigned char* p;
    bool ok;
  };
  template <std::uint16_t Tag, std::uint16_t Prev, class M, class MakeDefault>
  VQ_WIRE_INLINE static M Fresh(UncheckedSource& source, unsigned, MakeDefault&&) {
    static_assert(std::is_arithmetic<M>::value || std::is_enum<M>::value, "numbers and bools only");
    M value{};
    source.ok &= BoundedField<Tag, Prev>(source.p, value);
    return value;
  }
  // The same, numbers read with Extract64.
  struct ScatterSource : UncheckedSource {};
  template <std::uint16_t Tag, std::uint16_t Prev, class M, class MakeDefault>
  VQ_WIRE_INLINE static M Fresh(ScatterSource& source, unsigned, MakeDefault&&) {
    static_assert(std::is_arithmetic<M>::value || std::is_enum<M>::value, "numbers and bools only");
    M value{};
    source.ok &= ScatteredField<Tag, Prev>(source.p, value);
    return value;
  }
  // One declared field of a structure being built: its value, or its
  // default when absent. A structure's decoding constructor (see
  // VQ_MESSAGE_FIELDS) initialises each member from this, so that a list
  // element is built once from its bytes, never first from its defaults.
  template <std::uint16_t Tag, std::uint16_t Prev, class M, class MakeDefault>
  VQ_WIRE_INLINE static M Fresh(FieldSource& source, unsigned flags, MakeDefault&& makeDefault) {
    M value = makeDefault();
    if constexpr (std::is_arithmetic<M>::value || std::is_enum<M>::value) {
      if (source.fast) {
        if (BoundedField<Tag, Prev>(source.inner.p, value)) return value;
        LeaveBounded(source, Prev);
      }
    }
    const bool required = (flags & fieldflags::Required) != 0;
    if constexpr (std::is_enum<M>::value) {
      int number = static_cast<int>(value);
      Field(source.inner, Tag, number, required);
      value = static_cast<M>(number);
    } else {
      Field(source.inner, Tag, value, required);
    }
    return value;
  }
  // From the unchecked path to the checked one, before the field declared
  // after `prev`: the unchecked path does not keep the last tag, which is
  // that field's.
  VQ_WIRE_INLINE static void LeaveBounded(FieldSource& source, std::uint16_t prev) {
    source.inner.lastTag = prev;
    source.fast = false;
  }

  // One field of a bounded body, declared after field Prev; at least its
  // largest size remains at p. Taken only when its header is the one every
  // writer writes there, compared whole against a constant: the short form
  // when the tags are 14 or less apart, else the long one.
  template <std::uint16_t Tag, std::uint16_t Prev, class M>
  VQ_WIRE_INLINE static bool BoundedField(const unsigned char*& p, M& member) {
    constexpr int kDelta = int(Tag) - int(Prev);
    const unsigned char* q = p;
    std::uint8_t type;
    if constexpr (kDelta >= 0 && kDelta <= 14) {
      // The type when the high nibble is kDelta, else 16 or more.
      type = static_cast<std::uint8_t>(q[0] - (kDelta << 4));
      q += 1;
    } else {
      if ((q[0] >> 4) != 0x0F || q[1] != (Tag >> 8) || q[2] != (Tag & 0xFF)) return false;
      type = q[0] & 0x0F;
      q += 3;
    }
    if constexpr (std::is_same<M, bool>::value) {
      if (type == FT_TRUE)
        member = true;
      else if (type == FT_FALSE)
        member = false;
      else
        return false;
    } else if constexpr (std::is_same<M, float>::value) {
      if (type != FT_FLOAT) return false;
      ReadCursor fixed{q, q + 4, nullptr, 0};
      member = Float(fixed);
      q += 4;
    } else if constexpr (std::is_same<M, double>::value) {
      if (type != FT_DOUBLE) return false;
      ReadCursor fixed{q, q + 8, nullptr, 0};
      member = Double(fixed);
      q += 8;
    } else {
      std::uint64_t raw = 0;
      // Laid out for a value other than 0, the common case of the bars'
      // figures.
      if (__builtin_expect(type == FT_VARINT, 1)) {
        if (!VarintOfTen(q, raw)) return false;
      } else if (type != FT_ZERO) {
        return false;
      }
      member = FromVarint<M>(raw);
    }
    p = q;
    return true;
  }

  // A number member from its varint's value: zigzag-decoded at the width
  // the writer encoded it with.
  template <class M>
  VQ_WIRE_INLINE static M FromVarint(std::uint64_t raw) {
    if constexpr (std::is_same<M, std::int64_t>::value)
      return Unzigzag64(raw);
    else if constexpr (std::is_same<M, unsigned int>::value)
      return static_cast<unsigned int>(Unzigzag64(raw));
    else
      return static_cast<M>(Unzigzag32(static_cast<std::uint32_t>(raw)));
  }

  // BoundedField for a number after a 1-byte header: header and varint in
  // one 8-byte load, the varint's length found by testing each stop bit in
  // turn (predicted), its groups gathered by one Extract64 per length.
  // Other fields, and varints of more than five bytes, as BoundedField.
  template <std::uint16_t Tag, std::uint16_t Prev, class M>
  VQ_WIRE_INLINE static bool ScatteredField(const unsigned char*& p, M& member) {
    constexpr int kDelta = int(Tag) - int(Prev);
    if constexpr (kDelta >= 0 && kDelta <= 14 && !std::is_same<M, bool>::value &&
                  (std::is_integral<M>::value || std::is_enum<M>::value)) {
      std::uint64_t x;
      std::memcpy(&x, p, sizeof x);
      x = LittleEndian64(x);
      const std::uint8_t header = static_cast<std::uint8_t>(x);
      std::uint64_t raw;
      if (__builtin_expect(header == ((kDelta << 4) | FT_VARINT), 1)) {
        const std::uint64_t v = x >> 8;
        if ((v & 0x80) == 0) {
          raw = v & 0x7F;
          p += 2;
        } else if ((v & 0x8000) == 0) {
          raw = Extract64(v, 0x7F7F);
          p += 3;
        } else if ((v & 0x800000) == 0) {
          raw = Extract64(v, 0x7F7F7F);
          p += 4;
        } else if ((v & 0x80000000) == 0) {
          raw = Extract64(v, 0x7F7F7F7F);
          p += 5;
        } else if ((v & 0x8000000000) == 0) {
          raw = Extract64(v, 0x7F7F7F7F7F);
          p += 6;
        } else {
          return BoundedField<Tag, Prev>(p, member);
        }
      } else if (header == (kDelta << 4)) {
        raw = 0;
        p += 1;
      } else {
        return false;
      }
      member = FromVarint<M>(raw);
      return true;
    } else {
      return BoundedField<Tag, Prev>(p, member);
    }
  }

  // One declared field. An enumeration, or a field flagged AbsentToDefault,
  // is read through a temporary holding the default.
  template <class Decl, class M, class MakeDefault>
  VQ_WIRE_INLINE static void Declared(ReadCursor& c, Decl, M& member, MakeDefault& makeDefault) {
    if constexpr (std::is_enum<M>::value) {
      int value = static_cast<int>(makeDefault());
      Field(c, Decl::tag, value, Decl::required);
      member = static_cast<M>(value);
    } else if constexpr (Decl::absentToDefault) {
      M value = makeDefault();
      Field(c, Decl::tag, value, Decl::required);
      member = std::move(value);
    } else {
      Field(c, Decl::tag, member, Decl::required);
    }
  }
};

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex
