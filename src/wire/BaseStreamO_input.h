// BaseInputStream: the tagged field reader.
//
// A stream reads fields in place from a BaseBufferR view: either one it holds
// itself (assign / setBuffer over memory the caller keeps alive and unchanged
// while it is read) or one it borrows (the constructor taking a view). Each
// stream keeps its own last tag; the view's position is shared with the
// streams of nested structures, which start their tags at 0. Texts, byte
// blocks and list elements are the only copies made.
//
// Fields are looked up by ascending tag: unknown fields are skipped, an
// absent optional field leaves the member unchanged, an absent required one
// fails. Skipping is bounded: nested structures, lists and maps inside
// skipped fields may nest at most 64 levels, and elements that carry no
// payload (or a fixed one) are skipped in one step whatever their count.
//
// The decoding work is done by the functions of detail::Reader on a cursor
// held in registers (its byte-level steps in BaseStreamO_cursor.h); the
// view's position is set once at the end of a read.
//
// Threads: one thread at a time per stream and view.
// Memory: list arrays, map nodes and the heap blocks of texts and byte
// blocks are charged against the view's memory bound (BaseStreamO_buffer.h)
// before they are allocated, so a decode allocates at most
// kDecodeMemoryFactor times its input plus kDecodeMemoryConstant.
//
// Errors: every decoding failure throws std::runtime_error with a fixed text
// (running out of memory too, and passing the memory bound); the view's
// position is left at or before the failing field and the member as far as
// it got. Nothing is read outside the view, and no allocation is sized
// beyond what the remaining bytes can hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_cursor.h"
#include "wire/BaseStreamO_message.h"
#include "wire/BaseStreamO_wide.h"

namespace Orvex {
namespace protocol {

namespace detail {

// What a decoded map entry costs: the pair in a tree node of three links
// and a colour.
template <class K, class V>
constexpr std::uint64_t kMapNodeSize = sizeof(std::pair<const K, V>) + 4 * sizeof(void*);

// The field, list and structure readers, over the cursor's byte-level steps
// (CursorReader, BaseStreamO_cursor.h).
struct Reader : CursorReader {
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
    if (Find(c, tag, FT_LIST, kFieldAbsent, required) == FT_LIST) List(c, list);
  }
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Field(ReadCursor& c, std::uint16_t tag, std::map<K, V, C, A>& map,
                                   bool required) {
    if (Find(c, tag, FT_MAP, kFieldAbsent, required) == FT_MAP) Plain(c, map);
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
  // Count; when not 0, the pair-type byte, refused only when neither nibble
  // matches the member's types; then the pairs, inserted (a key already
  // there keeps its value).
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, std::map<K, V, C, A>& map) {
    static_assert(IsElementType<K>::value && IsElementType<V>::value,
                  "map key and value must be int, long, float, string, bytes, map or structure");
    const std::uint64_t count = Varint(c);
    if (count == 0) return;
    const std::uint8_t pairType = Byte(c);
    if ((pairType >> 4) != FIELD_TYPE<K>::I_TYPE() && (pairType & 0x0F) != FIELD_TYPE<V>::I_TYPE())
      FailDecode("BaseInputStream::read map:type mismactch");
    // Every pair takes at least one byte, so the loop ends with the view;
    // each tree node is charged against the memory bound before it is made.
    for (std::uint64_t i = 0; i < count; ++i) {
      c.view->charge(kMapNodeSize<K, V>);
      c.view->chargeBuilt(kMapNodeSize<K, V>, c.p);
      K key{};
      Plain(c, key);
      V value{};
      Plain(c, value);
      map.emplace_hint(map.end(), std::move(key), std::move(value));
    }
  }
  // The structure, then whatever is left of it up to and past its end byte.
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, T& message) {
    Body(c, message, true);
    MessageEnd(c);
  }

  // Count; when not 0, the element-type byte, which must be the member's
  // element type, and the elements, appended in order.
  template <class T, class A>
  static void List(ReadCursor& c, std::vector<T, A>& list) {
    static_assert(IsElementType<T>::value,
                  "list element must be int, long, float, string, bytes, map or structure");
    const std::uint64_t count = Varint(c);
    if (count == 0) return;
    if (Byte(c) != FIELD_TYPE<T>::I_TYPE()) FailDecode("type mismatch11111");
    // The count is the sender's word: room is made up front only for as
    // many elements as the remaining bytes hold when each is written whole
    // (as every writer writes them), and never beyond what the memory bound
    // has left. Elements that take fewer bytes (fields left out) make the
    // list grow as they are read, each array charged against the bound.
    constexpr std::uint64_t kElementBytes = std::max<std::size_t>(MinPayloadSize<T>(), 1);
    const std::uint64_t fits = static_cast<std::uint64_t>(c.end - c.p) / kElementBytes;
    const std::uint64_t affordable = c.view->memoryLeft() / sizeof(T);
    Reserve(c, list,
            list.size() +
                std::min({count, std::max<std::uint64_t>(fits, 1), std::max<std::uint64_t>(affordable, 1)}));
    if constexpr (kBuiltFromFields<T>) {
      BuiltElements(c, list, count);
    } else {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (list.size() == list.capacity())
          Reserve(c, list, list.size() + std::min<std::uint64_t>(list.size() + 1, count - i));
        c.view->chargeBuilt(sizeof(T), c.p);
        if constexpr (TypeCheck<T>::value) {
          // Default-constructed, read (by the structure's one out-of-line
          // body reader), end byte skipped; dropped on failure.
          T& element = list.emplace_back();
          try {
            Body(c, element, false);
            MessageEnd(c);
          } catch (...) {
            list.pop_back();
            throw;
          }
        } else {
          T element{};
          Plain(c, element);
          list.push_back(std::move(element));
        }
      }
    }
  }

  // The elements of a list of structures built from their fields. Each is
  // built on the unchecked path when its largest body and the end byte fit
  // in what remains and every field and the end byte came as every writer
  // writes them; else it is dropped and built again from the same bytes by
  // the checked path. Everything but the checked path is inlined into this
  // loop, so that the cursor and the element stay in registers.
  // Where the processor has fast bit extract, numbers are read with it.
  template <class T, class A>
  static void BuiltElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count) {
    if constexpr (kWideBuilt && T::vqWideFields()) {
      if (Wide()) {
        static const WidePlan plan = MakeWidePlan<T>();
        if (plan.usable) return WideElements(c, list, count, plan);
      }
    }
    NarrowElements(c, list, count);
  }
  // The wide reader (BaseStreamO_wide.h) on batches of elements built in
  // the list's room with every member 0, those it did not fill dropped; an
  // element it leaves is read field by field, as are all that follow when
  // it turns itself off.
  template <class T, class A>
  static void WideElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count,
                           const WidePlan& plan) {
    constexpr std::size_t kBatch = 64;
    WideShapes shapes;
    for (std::uint64_t i = 0; i < count;) {
      if (shapes.off) return NarrowElements(c, list, count - i);
      if (list.size() == list.capacity())
        Reserve(c, list, list.size() + std::min<std::uint64_t>(list.size() + 1, count - i));
      const std::size_t size = list.size();
      const std::size_t batch =
          static_cast<std::size_t>(std::min<std::uint64_t>({count - i, list.capacity() - size, kBatch}));
      WideSlotSource slot;
      for (std::size_t k = 0; k < batch; ++k) list.emplace_back(slot);
      const std::size_t done =
          ReadWide(plan, shapes, c.p, c.end, reinterpret_cast<unsigned char*>(list.data() + size), batch,
                   c.view->start(), c.view->built());
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(size + done), list.end());
      i += done;
      if (done < batch && !shapes.off) {
        NarrowElements(c, list, 1);
        ++i;
      }
    }
  }
  // Field by field, with the processor's fast bit extract where it has it.
  template <class T, class A>
  static void NarrowElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count) {
    if constexpr (kBitScatterBuilt) {
      if (BitScatter()) return BuiltElementsWith<ScatterSource>(c, list, count);
    }
    BuiltElementsWith<UncheckedSource>(c, list, count);
  }
  template <class Source, class T, class A>
  __attribute__((flatten)) static void BuiltElementsWith(ReadCursor& c, std::vector<T, A>& list,
                                                         std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (list.size() == list.capacity())
        Reserve(c, list, list.size() + std::min<std::uint64_t>(list.size() + 1, count - i));
      c.view->chargeBuilt(sizeof(T), c.p);
      if (static_cast<std::size_t>(c.end - c.p) > T::vqMaxScalarBody()) {
        Source source;
        source.p = c.p;
        source.ok = true;
        list.emplace_back(source);
        if (source.ok && *source.p == FT_MESSAGE_STOP) {
          c.p = source.p + 1;
          continue;
        }
        list.pop_back();
      }
      AppendChecked(list, c);
    }
  }

  // Elements built by their decoding constructor: structures of numbers and
  // bools only (bars, ticks), whose decoder is a short straight run. Other
  // structures are default-constructed and read by Body, whose one copy
  // per structure also serves every other read of it: a decoding
  // constructor per structure of texts and lists would double the code, and
  // flattening one would inline every nested list, and their lists, into a
  // single function.
  template <class T>
  static constexpr bool kBuiltFromFields = [] {
    if constexpr (HasFieldList<T>::value) {
      static_assert(T::vqTagsAscend(), "field tags must ascend and stay within 0..65535");
      return T::vqMaxScalarBody() != 0;
    } else {
      return false;
    }
  }();

  // Appends an element built from its fields at c by the checked path
  // (unchecked while the fields come in order with room for the largest
  // body), then skips the end byte; nothing is appended when that fails.
  // Everything it calls is inlined into it, so that the cursor stays in
  // registers from field to field.
  template <class T, class A>
  __attribute__((noinline, flatten)) static void AppendChecked(std::vector<T, A>& list, ReadCursor& c) {
    FieldSource source = SourceFor<T>(c);
    list.emplace_back(source);
    c.p = source.inner.p;
    try {
      MessageEnd(c);
    } catch (...) {
      list.pop_back();
      throw;
    }
  }

  // Gives the list room for wanted elements, charging the new array against
  // the memory bound first (the old one stays charged: both are alive while
  // the elements move).
  template <class T, class A>
  static void Reserve(ReadCursor& c, std::vector<T, A>& list, std::uint64_t wanted) {
    if (wanted <= list.capacity()) return;
    c.view->charge(wanted * sizeof(T));
    list.reserve(static_cast<std::size_t>(wanted));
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
  // The source of an element the wide reader fills: its members start at 0
  // and the reader then stores every one of them (value-initialising it
  // instead would clear the whole structure first, with a string store).
  struct WideSlotSource {};
  template <std::uint16_t Tag, std::uint16_t Prev, class M, class MakeDefault>
  VQ_WIRE_INLINE static M Fresh(WideSlotSource&, unsigned, MakeDefault&&) {
    static_assert(std::is_same<M, std::int64_t>::value || std::is_same<M, float>::value,
                  "64-bit numbers and floats only");
    return M{};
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

// Runs a read on a cursor over the view and moves the view to where it
// ended, also when it fails; running out of memory becomes a decoding error.
template <class Read>
void RunOnView(BaseBufferR* view, std::uint16_t& lastTag, Read&& read) {
  ReadCursor c{view->cursor(), view->limit(), view, lastTag};
  try {
    read(c);
  } catch (const std::bad_alloc&) {
    view->moveTo(c.p);
    FailDecode(errors::kOutOfMemory);
  } catch (...) {
    view->moveTo(c.p);
    throw;
  }
  view->moveTo(c.p);
  lastTag = c.lastTag;
}

// The sources a structure's decoding constructor reads its fields from.
template <class Source>
constexpr bool kIsFieldSource =
    std::is_same<Source, Reader::FieldSource>::value ||
    std::is_same<Source, Reader::UncheckedSource>::value ||
    std::is_same<Source, Reader::ScatterSource>::value || std::is_same<Source, Reader::WideSlotSource>::value;

}  // namespace detail

class BaseInputStream {
 public:
  BaseInputStream() : _buffer(&_ownView), _ownsBuffer(true), _lastTag(0) {}
  explicit BaseInputStream(BaseBufferR* view) : _buffer(view), _ownsBuffer(false), _lastTag(0) {}
  BaseInputStream(const BaseInputStream&) = delete;
  BaseInputStream& operator=(const BaseInputStream&) = delete;

  // Reads count bytes at data through a view of its own; the bytes are not
  // copied. The last tag is not changed: call reset() first.
  void assign(const char* data, std::size_t count) {
    if (count > std::numeric_limits<unsigned>::max()) FailDecode(errors::kViewTooLarge);
    _ownView = BaseBufferR(data, static_cast<unsigned>(count));
    _buffer = &_ownView;
    _ownsBuffer = true;
  }
  void assign(const Bytes& bytes) { assign(bytes.data(), bytes.size()); }
  void setBuffer(const char* data, std::size_t count) { assign(data, count); }
  void setBuffer(const Bytes& bytes) { assign(bytes); }

  // Position of the view back to 0 and last tag 0.
  void reset() {
    _buffer->reset();
    _lastTag = 0;
  }
  BaseBufferR* getBaseBuffer() const { return _buffer; }

  // Reads field tag into value: bool, char, short, int, std::int64_t,
  // unsigned int, float, double, std::string, Bytes, lists, maps and
  // structures. An absent optional field leaves value unchanged.
  template <class T>
  void read(std::uint16_t tag, T& value, bool required) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { detail::Reader::Field(c, tag, value, required); });
  }

  // Headerless forms matching BaseOutputStream::_write.
  template <class T>
  void _read(T& value) {
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { detail::Reader::Plain(c, value); });
  }

  // ---- Building blocks ---------------------------------------------------
  // Peeks the next header into tag and type; returns its length, 1 or 3.
  unsigned _readFiled(std::uint16_t& tag, std::uint8_t& type) const {
    return detail::Reader::PeekHeader(_buffer->cursor(), _buffer->limit(), _lastTag, tag, type);
  }
  // The found type, or kFieldAbsent for an absent optional field.
  std::uint8_t _findFiled(std::uint16_t tag, std::uint8_t typeA, std::uint8_t typeB, bool required) {
    std::uint8_t type = kFieldAbsent;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) {
      type = detail::Reader::Find(c, tag, typeA, typeB, required);
    });
    return type;
  }
  void _skipFiledByType(std::uint8_t type) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { c.p = detail::Reader::Skip(c.p, c.end, type, 0); });
  }
  void _findMessageEnd() {
    detail::RunOnView(_buffer, _lastTag, [](detail::ReadCursor& c) { detail::Reader::MessageEnd(c); });
  }
  char _readByte() {
    char byte = 0;
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { byte = static_cast<char>(detail::Reader::Byte(c)); });
    return byte;
  }
  std::uint64_t _readVarint() {
    std::uint64_t value = 0;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { value = detail::Reader::Varint(c); });
    return value;
  }
  void _readString(std::string& value) { _read(value); }
  void _readBytes(Bytes& value) { _read(value); }
  float _readFloat() {
    float value = 0;
    _read(value);
    return value;
  }
  double _readDouble() {
    double value = 0;
    detail::RunOnView(_buffer, _lastTag, [&](detail::ReadCursor& c) { value = detail::Reader::Double(c); });
    return value;
  }
  // The structure's read on this view (its tags start at 0).
  template <class T>
  void _readMessage(T& message) {
    detail::RunOnView(_buffer, _lastTag,
                      [&](detail::ReadCursor& c) { detail::Reader::Body(c, message, true); });
  }
  static std::int32_t zigzagToI32(std::uint32_t value) { return detail::Reader::Unzigzag32(value); }
  static std::int64_t zigzagToI64(std::uint64_t value) { return detail::Reader::Unzigzag64(value); }

 private:
  BaseBufferR _ownView;
  BaseBufferR* _buffer;
  bool _ownsBuffer;
  std::uint16_t _lastTag;
};

}  // namespace protocol
}  // namespace Orvex
