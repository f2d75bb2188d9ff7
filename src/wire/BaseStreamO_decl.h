// Declaring a structure: each field once, in one line of a field list, from
// which the members, their defaults, write, read, resetDefault and the field
// visitor are all generated. There is no per-field hand-written code and no
// run-time table: every operation expands to one straight call per field.
//
// Example (every line of the field list but the last ends with a
// backslash, left out here):
//
//   namespace BEC {
//   struct Sample : Orvex::protocol::Message, vqbase::StructBase {
//   #define VQ_FIELDS(F)
//     F(0, code,   Optional,                                 {}, std::string)
//     F(1, market, Optional | KeepOnReset,                   99, E_MARKET_TYPE)
//     F(2, count,  Required,                                 0,  int)
//     F(3, kind,   Optional | KeepOnReset | AbsentToDefault, 1,  int)
//     F(5, pairs,  Optional,                                 {}, std::map<std::string, std::int64_t>)
//     VQ_MESSAGE_FIELDS(Sample, VQ_FIELDS)
//   #undef VQ_FIELDS
//   };
//   }  // namespace BEC
//
// A line is F(tag, member, flags, default, type). The type comes last so that
// it may contain commas. Tags must ascend (checked at compile time). Flags,
// joined with |:
//   Required         an absent field fails the read ("field not found");
//   Optional         an absent field leaves the member as resetDefault left it;
//   KeepOnReset      resetDefault leaves the member alone;
//   AbsentToDefault  the member is read through a temporary that starts at
//                    the default, so an absent field ends at the default even
//                    when resetDefault left the member alone.
// A member of an enumeration type travels as int and is always read through
// a temporary holding its default. resetDefault sets numbers, bools, enums
// and strings to their defaults (unless KeepOnReset) and never touches
// bytes, lists, maps or nested structures. The constructor sets every
// default. Member types: bool, char, short, int, std::int64_t (long),
// unsigned int, float, double, std::string, Orvex::protocol::Bytes
// (std::vector<char>), std::vector<T>, std::map<K, V>, structures and
// enumerations; list elements, keys and values are int, std::int64_t,
// float, std::string, Bytes, maps or structures.
//
// VQ_MESSAGE_FIELDS takes the structure's own name and the field list. It
// generates, besides the members: the default constructor, a decoding constructor (from a
// detail::Reader::FieldSource or UncheckedSource: list elements of numbers and bools are built from
// their fields, not from their defaults first; it needs Message as a direct base), vqPrevTag (the tag
// declared before a field, whence its header is known at compile time), resetDefault(), the overrides write()
// and read() of Message, the static visitor vqVisitFields used by the functions below, and vqMaxScalarBody():
// the largest body of a structure made only of numbers and bools (0 for any other), which the streams write
// after one room check and read with one bounds check. Structures stay ordinary copyable and movable values.
//
// Generic access for tests and tools: ForEachField(message, f) calls
// f(tag, member, required) for every field in tag order, on const and
// non-const structures alike; an enumeration member is passed as an int
// (changes to it are stored back).
//
// Threads and errors: as the streams (BaseStreamO_input.h, _output.h); a
// read that runs out of memory fails with std::runtime_error, never
// std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "wire/BaseStreamO_input.h"
#include "wire/BaseStreamO_message.h"
#include "wire/BaseStreamO_output.h"

namespace Orvex {
namespace protocol {

// The body of write(): every field in tag order, tags starting at 0, into
// the given stream's buffer.
template <class T>
void WriteFields(const T& message, BaseOutputStream& parent) {
  static_assert(detail::HasFieldList<T>::value,
                "WriteFields serves structures declared with VQ_MESSAGE_FIELDS");
  BaseBufferW* buffer = parent.getBaseBuffer();
  detail::WriteCursor c{buffer->cursor(), buffer->limit(), buffer, 0};
  detail::Writer::Body(c, message);
  buffer->commit(c.p);
}

// The body of read(): resetDefault, then every field in tag order, tags
// starting at 0, from the given stream's view.
template <class T>
void ReadFields(T& message, BaseInputStream& parent) {
  static_assert(detail::HasFieldList<T>::value,
                "ReadFields serves structures declared with VQ_MESSAGE_FIELDS");
  std::uint16_t freshLastTag = 0;
  detail::RunOnView(parent.getBaseBuffer(), freshLastTag,
                    [&message](detail::ReadCursor& c) { detail::Reader::Body(c, message, true); });
}

// Calls f(tag, member, required) for every declared field in tag order.
template <class T, class F>
void ForEachField(T& message, F&& f) {
  using Type = std::remove_const_t<T>;
  Type::vqVisitFields(message, [&f](auto decl, auto& member, auto&&) {
    using Decl = decltype(decl);
    using M = detail::Plain<decltype(member)>;
    if constexpr (std::is_enum<M>::value) {
      if constexpr (std::is_const<T>::value) {
        const int value = static_cast<int>(member);
        f(Decl::tag, value, Decl::required);
      } else {
        int value = static_cast<int>(member);
        f(Decl::tag, value, Decl::required);
        member = static_cast<M>(value);
      }
    } else {
      f(Decl::tag, member, Decl::required);
    }
  });
}

}  // namespace protocol
}  // namespace Orvex

// Declares the fields of a structure; see the example at the top.
#define VQ_MESSAGE_FIELDS(CLASS, LIST)                                                        \
 public:                                                                                      \
  LIST(VQ_DETAIL_FIELD_MEMBER)                                                                \
  using VqFieldList = CLASS;                                                                  \
  /* The tag declared before `want` (0 for the first field). */                               \
  static constexpr std::uint16_t vqPrevTag(long want) {                                       \
    long last = 0;                                                                            \
    long prev = 0;                                                                            \
    LIST(VQ_DETAIL_FIELD_PREV)                                                                \
    return static_cast<std::uint16_t>(prev);                                                  \
  }                                                                                           \
  template <class Self, class Visit>                                                          \
  __attribute__((always_inline)) static void vqVisitFields(Self& object, Visit&& visit) {     \
    using namespace ::Orvex::protocol::fieldflags;                                            \
    std::conditional_t<std::is_const<Self>::value, const CLASS, CLASS>& self = object;        \
    LIST(VQ_DETAIL_FIELD_VISIT)                                                               \
  }                                                                                           \
  static constexpr bool vqTagsAscend() {                                                      \
    long last = -1;                                                                           \
    bool ascending = true;                                                                    \
    LIST(VQ_DETAIL_FIELD_TAG_CHECK)                                                           \
    return ascending;                                                                         \
  }                                                                                           \
  /* Most bytes the body can take when every field is a number or a bool, */                  \
  /* else 0: the codec then makes room and checks bounds once per body. */                    \
  static constexpr std::size_t vqMaxScalarBody() {                                            \
    std::size_t total = 0;                                                                    \
    bool bounded = true;                                                                      \
    LIST(VQ_DETAIL_FIELD_MAX_SIZE)                                                            \
    return bounded ? total : 0;                                                               \
  }                                                                                           \
  /* True when every field is a 64-bit number or a float, 16 at most: */                      \
  /* lists of it may be read by the wide reader (BaseStreamO_wide.h). */                      \
  static constexpr bool vqWideFields() {                                                      \
    bool wide = true;                                                                         \
    unsigned count = 0;                                                                       \
    LIST(VQ_DETAIL_FIELD_WIDE)                                                                \
    return wide && count <= 16;                                                               \
  }                                                                                           \
  /* Fewest bytes the body takes when every field is written, as every */                     \
  /* writer does: what a list reserves per element it is told of. */                          \
  static constexpr std::size_t vqMinBody() {                                                  \
    std::size_t total = 0;                                                                    \
    long last = 0;                                                                            \
    LIST(VQ_DETAIL_FIELD_MIN_SIZE)                                                            \
    return total;                                                                             \
  }                                                                                           \
  /* The decoding constructor: every member from its field, read by */                        \
  /* Reader::Fresh; used for the elements of decoded lists of numbers and bools. */           \
  template <class VqSource,                                                                   \
            ::std::enable_if_t<::Orvex::protocol::detail::kIsFieldSource<VqSource>, int> = 0> \
  __attribute__((always_inline)) explicit CLASS(VqSource& vqSource)                           \
      : ::Orvex::protocol::Message() LIST(VQ_DETAIL_FIELD_DECODE) {}                          \
  CLASS() = default;                                                                          \
  void resetDefault() { ::Orvex::protocol::ResetFields(*this); }                              \
  void write(::Orvex::protocol::BaseOutputStream& os) const override {                        \
    ::Orvex::protocol::WriteFields(*this, os);                                                \
  }                                                                                           \
  void read(::Orvex::protocol::BaseInputStream& is) override { ::Orvex::protocol::ReadFields(*this, is); }

#define VQ_DETAIL_FIELD_MEMBER(tag, name, flags, dflt, ...) __VA_ARGS__ name = dflt;

#define VQ_DETAIL_FIELD_DECODE(tag, name, flags, dflt, ...)                            \
  , name(::Orvex::protocol::detail::Reader::Fresh<(tag), vqPrevTag(tag), __VA_ARGS__>( \
        vqSource,                                                                      \
        [] {                                                                           \
          using namespace ::Orvex::protocol::fieldflags;                               \
          return static_cast<unsigned>(flags);                                         \
        }(),                                                                           \
        []() -> __VA_ARGS__ { return dflt; }))

#define VQ_DETAIL_FIELD_VISIT(tag, name, flags, dflt, ...)                         \
  visit(::Orvex::protocol::FieldSpec<(tag), (flags), vqPrevTag(tag)>{}, self.name, \
        []() -> __VA_ARGS__ { return dflt; });

#define VQ_DETAIL_FIELD_PREV(tag, name, flags, dflt, ...) \
  if (long(tag) == want) prev = last;                     \
  last = long(tag);

#define VQ_DETAIL_FIELD_TAG_CHECK(tag, name, flags, dflt, ...)     \
  ascending = ascending && long(tag) > last && long(tag) <= 65535; \
  last = long(tag);

#define VQ_DETAIL_FIELD_MIN_SIZE(tag, name, flags, dflt, ...)                                           \
  total += (long(tag) - last <= 14 ? 1 : 3) + ::Orvex::protocol::detail::MinPayloadSize<__VA_ARGS__>(); \
  last = long(tag);

#define VQ_DETAIL_FIELD_WIDE(tag, name, flags, dflt, ...)                                                  \
  wide =                                                                                                   \
      wide && (std::is_same<__VA_ARGS__, std::int64_t>::value || std::is_same<__VA_ARGS__, float>::value); \
  ++count;

#define VQ_DETAIL_FIELD_MAX_SIZE(tag, name, flags, dflt, ...)            \
  total += ::Orvex::protocol::detail::MaxScalarFieldSize<__VA_ARGS__>(); \
  bounded = bounded && ::Orvex::protocol::detail::MaxScalarFieldSize<__VA_ARGS__>() != 0;
