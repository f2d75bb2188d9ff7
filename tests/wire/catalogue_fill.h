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
//
// Also the checks of one line of the generated expected_<group>.inc and
// expected_absent_<group>.inc files, and bodies with fields left out or
// replaced by raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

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

// Uppercase hex without blanks, as the generator writes it, in the blank
// separated form of ToHex.
inline std::string Spaced(const char* hex) { return ToHex(Hex(hex)); }

// One line of expected_<group>.inc for structure T: the default, fully set
// and reset encodings; reading an empty body (its error, or the defaults);
// decoding the default and full encodings and encoding them again.
template <class T>
void CheckCatalogueCase(const char* name, const char* defaultHex, const char* fullHex, const char* resetHex,
                        const char* emptyBodyError) {
  SCOPED_TRACE(name);
  EXPECT_EQ(Spaced(defaultHex), BodyHex(T{})) << "default-constructed";

  T full = Filled<T>();
  EXPECT_EQ(Spaced(fullHex), BodyHex(full)) << "fully set";

  T reset = full;
  reset.resetDefault();
  EXPECT_EQ(Spaced(resetHex), BodyHex(reset)) << "fully set, then resetDefault()";

  const std::vector<char> empty;
  if (*emptyBodyError != '\0') {
    EXPECT_EQ(emptyBodyError, ErrorOf([&] { ReadBody<T>(empty); })) << "empty body";
  } else {
    EXPECT_EQ(Spaced(defaultHex), BodyHex(ReadBody<T>(empty))) << "empty body";
  }

  for (const char* hex : {defaultHex, fullHex}) {
    try {
      EXPECT_EQ(Spaced(hex), BodyHex(ReadBody<T>(Hex(hex)))) << "decoded and encoded again";
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "decoding the expected bytes failed: " << e.what();
    }
  }
}

// The body of message with the fields whose tags are in leftOut missing, and
// the field `replaced` (if any) written as a header of type `type` followed
// by the raw bytes `payload` instead of its member.
template <class T>
std::vector<char> BodyExcept(const T& message, std::initializer_list<int> leftOut, int replaced = -1,
                             std::uint8_t type = 0, const std::vector<char>& payload = {}) {
  Orvex::protocol::BaseOutputStream os;
  Orvex::protocol::ForEachField(message, [&](std::uint16_t tag, const auto& member, bool) {
    for (int t : leftOut)
      if (t == tag) return;
    if (tag != replaced) {
      os.write(tag, member);
      return;
    }
    os._writeField(tag, type);
    os.getBaseBuffer()->append(payload.data(), static_cast<unsigned>(payload.size()));
  });
  return std::vector<char>(os.getBuffer(), os.getBuffer() + os.getLength());
}

// One line of expected_absent_<group>.inc: structure T fully set but without
// the field `tag` reads with the given error, or reads when it is "".
template <class T>
void CheckAbsentCase(const char* name, int tag, const char* error) {
  SCOPED_TRACE(std::string(name) + " without tag " + std::to_string(tag));
  const std::vector<char> body = BodyExcept(Filled<T>(), {tag});
  EXPECT_EQ(*error ? error : "no error", ErrorOf([&body] { ReadBody<T>(body); }));
}

}  // namespace wiretest
