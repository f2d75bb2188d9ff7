// EncodedSize: the number of bytes BaseOutputStream::write(tag, value)
// writes for a value, found without writing it, so that a writer of a large
// value can make room for it once, of the right size, instead of growing a
// buffer (and holding its old and new arrays at once) as it goes.
//
// It follows the writer field by field: every declared field of every
// structure, a header of 1 byte (tags 0 to 14 apart) or 3, numbers of value
// 0 as the header alone, others as zigzag varints, floats 4 bytes, doubles
// 8, texts and byte blocks as a varint length and the bytes, lists and maps
// as a varint count, a type byte when not empty and their elements, nested
// structures as their fields and the end byte. A structure that writes
// itself is measured by writing it into a scratch stream.
//
// Pure functions over caller-owned values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO_message.h"
#include "wire/BaseStreamO_output.h"

namespace Orvex {
namespace protocol {

namespace detail {

struct Sizer {
  static std::size_t VarintSize(std::uint64_t value) {
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7) ++size;
    return size;
  }
  static std::size_t HeaderSize(std::uint16_t tag, std::uint16_t& lastTag) {
    const int delta = int(tag) - int(lastTag);
    lastTag = tag;
    return delta >= 0 && delta <= 14 ? 1 : 3;
  }
  static std::size_t Number(std::uint64_t zigzag) { return zigzag == 0 ? 0 : VarintSize(zigzag); }

  // ---- Fields: header and payload, as Writer::Field writes them -----------
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, bool) { return HeaderSize(tag, last); }
  template <class T, std::enable_if_t<std::is_same<T, char>::value || std::is_same<T, signed char>::value ||
                                          std::is_same<T, short>::value || std::is_same<T, int>::value,
                                      int> = 0>
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, T value) {
    const std::int32_t wide = std::is_same<T, char>::value ? static_cast<signed char>(value) : value;
    return HeaderSize(tag, last) + Number(Writer::Zigzag32(wide));
  }
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, std::int64_t value) {
    return HeaderSize(tag, last) + Number(Writer::Zigzag64(value));
  }
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, unsigned int value) {
    return HeaderSize(tag, last) + Number(Writer::Zigzag64(static_cast<std::int64_t>(value)));
  }
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, float) {
    return HeaderSize(tag, last) + 4;
  }
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, double) {
    return HeaderSize(tag, last) + 8;
  }
  template <class T, std::enable_if_t<!std::is_arithmetic<T>::value, int> = 0>
  static std::size_t Field(std::uint16_t tag, std::uint16_t& last, const T& value) {
    return HeaderSize(tag, last) + Plain(value);
  }

  // ---- Headerless forms, as Writer::Plain writes them ---------------------
  static std::size_t Plain(std::int32_t value) { return VarintSize(Writer::Zigzag32(value)); }
  static std::size_t Plain(std::int64_t value) { return VarintSize(Writer::Zigzag64(value)); }
  static std::size_t Plain(float) { return 4; }
  static std::size_t Plain(const std::string& value) { return VarintSize(value.size()) + value.size(); }
  static std::size_t Plain(const Bytes& value) { return VarintSize(value.size()) + value.size(); }
  template <class T, class A>
  static std::size_t Plain(const std::vector<T, A>& list) {
    std::size_t size = VarintSize(list.size()) + (list.empty() ? 0 : 1);
    for (const T& element : list) size += Plain(element);
    return size;
  }
  template <class K, class V, class C, class A>
  static std::size_t Plain(const std::map<K, V, C, A>& map) {
    std::size_t size = VarintSize(map.size()) + (map.empty() ? 0 : 1);
    for (const auto& pair : map) size += Plain(pair.first) + Plain(pair.second);
    return size;
  }
  template <class T, std::enable_if_t<TypeCheck<T>::value, int> = 0>
  static std::size_t Plain(const T& message) {
    return Body(message) + 1;
  }

  template <class T>
  static std::size_t Body(const T& message) {
    if constexpr (HasFieldList<T>::value) {
      std::size_t size = 0;
      std::uint16_t last = 0;
      T::vqVisitFields(message, [&](auto decl, const auto& member, auto&&) {
        size += Field(decltype(decl)::tag, last, WireValue(member));
      });
      return size;
    } else {
      using Stream = std::conditional_t<sizeof(T) != 0, BaseOutputStream, void>;
      Stream stream;
      message.T::write(stream);
      return stream.getLength();
    }
  }
};

}  // namespace detail

// The bytes BaseOutputStream::write(tag, value) writes for value.
template <class T>
std::size_t EncodedSize(std::uint16_t tag, const T& value) {
  std::uint16_t last = 0;
  return detail::Sizer::Field(tag, last, detail::WireValue(value));
}

}  // namespace protocol
}  // namespace Orvex
