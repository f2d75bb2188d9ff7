// Message, the base of every serialized structure, and the type traits the
// streams use to pick the encoding of a member.
//
// A structure derives from Orvex::protocol::Message first and from the empty
// vqbase::StructBase second, and declares its fields with VQ_MESSAGE_FIELDS
// (BaseStreamO_decl.h). The kit never destroys a structure through a Message
// pointer; the destructor is virtual all the same, so that doing so would
// still destroy the whole structure. Copying or moving a Message copies
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace Orvex {
namespace protocol {

class BaseOutputStream;
class BaseInputStream;

class Message {
 public:
  // Writes every field in ascending tag order into a fresh stream over the
  // given stream's buffer.
  virtual void write(BaseOutputStream& os) const = 0;
  // Resets the defaults, then reads every field from a fresh stream over the
  // given stream's view. Throws std::runtime_error on malformed input.
  virtual void read(BaseInputStream& is) = 0;
  // Kept for compatibility; they do nothing.
  virtual void SerializeToString(std::string& out) const {}
  virtual void ParseFromString(const std::string& in) {}
  virtual ~Message() = default;

 protected:
  Message() = default;
  Message(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(const Message&) = default;
  Message& operator=(Message&&) = default;
};

// True for structures, the types derived from Message.
template <class T>
struct TypeCheck : std::is_base_of<Message, T> {};

// Byte blocks travel as `bytes`, not as lists of char.
using Bytes = std::vector<char>;

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <class A>
struct IsList<std::vector<char, A>> : std::false_type {};

// The element, key and value types a list or map may hold: they have a
// headerless encoding whose type code the element-type byte names.
template <class T>
struct IsElementType
    : std::integral_constant<bool,
                             std::is_same<T, std::int32_t>::value || std::is_same<T, std::int64_t>::value ||
                                 std::is_same<T, float>::value || std::is_same<T, std::string>::value ||
                                 std::is_same<T, Bytes>::value || IsMap<T>::value || TypeCheck<T>::value> {};

// Type code of an element, key or value: int and long 3, float 4, string 6,
// bytes 7, any map 10, any structure 11.
template <class T>
struct FIELD_TYPE {
  static constexpr std::uint8_t I_TYPE() {
    if (std::is_same<T, float>::value) return 4;
    if (std::is_same<T, std::string>::value) return 6;
    if (std::is_same<T, Bytes>::value) return 7;
    if (IsMap<T>::value) return 10;
    if (TypeCheck<T>::value) return 11;
    return 3;
  }
};

// ---- Declared fields (see BaseStreamO_decl.h) ------------------------------

namespace fieldflags {
constexpr unsigned Optional = 0;
constexpr unsigned Required = 1;
constexpr unsigned KeepOnReset = 2;
constexpr unsigned AbsentToDefault = 4;
}  // namespace fieldflags

// Compile-time description of one declared field; Prev is the tag of the
// field declared before it (0 for the first), from which its header starts
// counting when every field is written.
template <std::uint16_t Tag, unsigned Flags, std::uint16_t Prev = 0>
struct FieldSpec {
  static constexpr std::uint16_t tag = Tag;
  static constexpr std::uint16_t prev = Prev;
  static constexpr bool required = (Flags & fieldflags::Required) != 0;
  static constexpr bool keepOnReset = (Flags & fieldflags::KeepOnReset) != 0;
  static constexpr bool absentToDefault = (Flags & fieldflags::AbsentToDefault) != 0;
};

namespace detail {

template <class M>
using Plain = std::remove_cv_t<std::remove_reference_t<M>>;

// True for a structure whose own fields VQ_MESSAGE_FIELDS declared (not a
// class derived from one): the codec then reads and writes its fields
// directly instead of through its virtual operations.
template <class T, class = void>
struct HasFieldList : std::false_type {};
template <class T>
struct HasFieldList<T, std::void_t<typename T::VqFieldList>> : std::is_same<typename T::VqFieldList, T> {};

// Most bytes a field of member type M can take, header included, or 0 when
// its size has no bound (texts, byte blocks, lists, maps, structures).
template <class M>
constexpr std::size_t MaxScalarFieldSize() {
  if (std::is_same<M, bool>::value) return 3;
  if (std::is_same<M, float>::value) return 3 + 4;
  if (std::is_same<M, double>::value) return 3 + 8;
  if (std::is_integral<M>::value || std::is_enum<M>::value) return 3 + 10;
  return 0;
}

// Fewest payload bytes a value of member type M takes when written, or an
// element of a list of M (a structure's body as every writer writes it, and
// its end byte). Numbers and bools of value 0 have none.
template <class M>
constexpr std::size_t MinPayloadSize() {
  if constexpr (HasFieldList<M>::value) {
    return M::vqMinBody() + 1;
  } else if constexpr (std::is_same<M, float>::value) {
    return 4;
  } else if constexpr (std::is_same<M, double>::value) {
    return 8;
  } else if constexpr (std::is_arithmetic<M>::value || std::is_enum<M>::value) {
    return 0;
  } else {
    return 1;  // texts, byte blocks, lists, maps: a length or count; other structures: the end byte
  }
}

// Members resetDefault restores: numbers, bools, enumerations and texts.
template <class M>
constexpr bool kResettable =
    std::is_arithmetic<M>::value || std::is_enum<M>::value || std::is_same<M, std::string>::value;

}  // namespace detail

// Sets the resettable members back to their defaults.
template <class T>
void ResetFields(T& message) {
  T::vqVisitFields(message, [](auto decl, auto& member, auto&& makeDefault) {
    using M = detail::Plain<decltype(member)>;
    if constexpr (detail::kResettable<M> && !decltype(decl)::keepOnReset) member = makeDefault();
  });
}

}  // namespace protocol
}  // namespace Orvex

namespace vqbase {

// Empty second base of every structure of the kit.
class StructBase {};

}  // namespace vqbase
