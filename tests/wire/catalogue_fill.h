// Fills any catalogue structure with the "fully set" values of the reference
// generator (tests/wire/catalogue_ref/gen_expected.py), through the codec's
// field visitor, so that no structure needs a hand-written filler. The value
// of a field depends only on its type and tag t:
//   bool true; char (t % 50) + 1; short -((t + 1) * 7); int and enumerations
//   -(t * 100 + 7); long (t + 1) * 10000000007; unsigned int 4000000000 - t;
//   float t + 0.5; double t + 0.25; string "s<t>"; bytes {t % 256, 0, 255};
//   a list holds value(t) and value(t + 1); a map holds the pairs
//   (key(t), value(t)) and (key(t + 1), value(t + 1)); a nested structure,
//   also as element or value, is filled by the same rule with its own tags.
// Lists and maps are replaced, not appended to.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "wire/BaseStreamO.h"

namespace wiretest {

template <class T>
void FillMessage(T& message);

// Sets member to the value the rule gives its type at tag t.
template <class M>
void FillValue(M& member, unsigned t) {
  namespace op = Orvex::protocol;
  if constexpr (std::is_same<M, bool>::value) {
    member = true;
  } else if constexpr (std::is_same<M, char>::value) {
    member = static_cast<char>(t % 50 + 1);
  } else if constexpr (std::is_same<M, short>::value) {
    member = static_cast<short>(-(static_cast<int>(t) + 1) * 7);
  } else if constexpr (std::is_same<M, int>::value) {
    member = -(static_cast<int>(t) * 100 + 7);
  } else if constexpr (std::is_same<M, std::int64_t>::value) {
    member = (static_cast<std::int64_t>(t) + 1) * 10000000007LL;
  } else if constexpr (std::is_same<M, unsigned int>::value) {
    member = 4000000000u - t;
  } else if constexpr (std::is_same<M, float>::value) {
    member = static_cast<float>(t) + 0.5f;
  } else if constexpr (std::is_same<M, double>::value) {
    member = static_cast<double>(t) + 0.25;
  } else if constexpr (std::is_same<M, std::string>::value) {
    member = "s" + std::to_string(t);
  } else if constexpr (std::is_same<M, op::Bytes>::value) {
    member = {static_cast<char>(t % 256), 0, static_cast<char>(0xFF)};
  } else if constexpr (op::IsList<M>::value) {
    member.clear();
    for (unsigned i = t; i < t + 2; ++i) FillValue(member.emplace_back(), i);
  } else if constexpr (op::IsMap<M>::value) {
    member.clear();
    for (unsigned i = t; i < t + 2; ++i) {
      typename M::key_type key{};
      FillValue(key, i);
      FillValue(member[key], i);
    }
  } else if constexpr (op::TypeCheck<M>::value) {
    FillMessage(member);
  } else {
    static_assert(std::is_same<M, void>::value, "no fill rule for this member type");
  }
}

// Every field of message, each by its own tag.
template <class T>
void FillMessage(T& message) {
  Orvex::protocol::ForEachField(message,
                                [](std::uint16_t tag, auto& member, bool) { FillValue(member, tag); });
}

template <class T>
T Filled() {
  T message;
  FillMessage(message);
  return message;
}

}  // namespace wiretest
