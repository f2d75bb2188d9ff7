// The tagged reader's list and map readers (detail::ListReader): a list's
// count, element type and elements, appended in order; a map's count, pair
// type and pairs; and the field-by-field path that builds the elements of a
// list of structures of numbers and bools (bars, ticks) from their fields,
// without bounds checks while they come as every writer writes them. Every
// array and tree node is charged against the view's memory bound before it
// is made.
//
// ListReader builds on the field readers (FieldReader, BaseStreamO_fields.h)
// and reads elements, keys and values through the final reader (Self:
// detail::Reader, BaseStreamO_input.h), as a map key or value, a list
// element or a nested structure may itself be any of them. The fork between
// the wide reader and the field-by-field path for a list of built
// structures is the wide reader's entry (BuiltElements,
// BaseStreamO_wideentry.h), also reached through Self.
//
// Threads, memory and errors: as BaseInputStream (BaseStreamO_input.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "wire/BaseStreamO_buffer.h"
#include "wire/BaseStreamO_cursor.h"
#include "wire/BaseStreamO_fields.h"
#include "wire/BaseStreamO_message.h"

namespace Orvex {
namespace protocol {
namespace detail {

// What a decoded map entry costs: the pair in a tree node of three links
// and a colour.
template <class K, class V>
constexpr std::uint64_t kMapNodeSize = sizeof(std::pair<const K, V>) + 4 * sizeof(void*);

// The list and map readers, over the field readers. Self is the final
// reader, through which elements, keys and values are read.
template <class Self>
struct ListReader : FieldReader<Self> {
  // The headerless forms of the field readers, with maps beside them.
  using FieldReader<Self>::Plain;

  // Count; when not 0, the pair-type byte, refused only when neither nibble
  // matches the member's types; then the pairs, inserted (a key already
  // there keeps its value).
  template <class K, class V, class C, class A>
  VQ_WIRE_INLINE static void Plain(ReadCursor& c, std::map<K, V, C, A>& map) {
    static_assert(IsElementType<K>::value && IsElementType<V>::value,
                  "map key and value must be int, long, float, string, bytes, map or structure");
    const std::uint64_t count = Self::Varint(c);
    if (count == 0) return;
    const std::uint8_t pairType = Self::Byte(c);
    if ((pairType >> 4) != FIELD_TYPE<K>::I_TYPE() && (pairType & 0x0F) != FIELD_TYPE<V>::I_TYPE())
      FailDecode("BaseInputStream::read map:type mismactch");
    // Every pair takes at least one byte, so the loop ends with the view;
    // each tree node is charged against the memory bound before it is made.
    for (std::uint64_t i = 0; i < count; ++i) {
      c.view->charge(kMapNodeSize<K, V>);
      c.view->chargeBuilt(kMapNodeSize<K, V>, c.p);
      K key{};
      Self::Plain(c, key);
      V value{};
      Self::Plain(c, value);
      map.emplace_hint(map.end(), std::move(key), std::move(value));
    }
  }

  // Count; when not 0, the element-type byte, which must be the member's
  // element type, and the elements, appended in order.
  template <class T, class A>
  static void List(ReadCursor& c, std::vector<T, A>& list) {
    static_assert(IsElementType<T>::value,
                  "list element must be int, long, float, string, bytes, map or structure");
    const std::uint64_t count = Self::Varint(c);
    if (count == 0) return;
    if (Self::Byte(c) != FIELD_TYPE<T>::I_TYPE()) FailDecode("type mismatch11111");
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
      Self::BuiltElements(c, list, count);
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
            Self::Body(c, element, false);
            Self::MessageEnd(c);
          } catch (...) {
            list.pop_back();
            throw;
          }
        } else {
          T element{};
          Self::Plain(c, element);
          list.push_back(std::move(element));
        }
      }
    }
  }

  // The elements of a list of structures built from their fields, field by
  // field (also those the wide reader leaves, BaseStreamO_wideentry.h). Each
  // is built on the unchecked path when its largest body and the end byte
  // fit in what remains and every field and the end byte came as every
  // writer writes them; else it is dropped and built again from the same
  // bytes by the checked path. Everything but the checked path is inlined
  // into the loop, so that the cursor and the element stay in registers.
  // Where the processor has fast bit extract, numbers are read with it.
  template <class T, class A>
  static void NarrowElements(ReadCursor& c, std::vector<T, A>& list, std::uint64_t count) {
    if constexpr (kBitScatterBuilt) {
      if (BitScatter()) return BuiltElementsWith<typename Self::ScatterSource>(c, list, count);
    }
    BuiltElementsWith<typename Self::UncheckedSource>(c, list, count);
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
    typename Self::FieldSource source = Self::template SourceFor<T>(c);
    list.emplace_back(source);
    c.p = source.inner.p;
    try {
      Self::MessageEnd(c);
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
};

}  // namespace detail
}  // namespace protocol
}  // namespace Orvex
