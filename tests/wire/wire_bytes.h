// Helpers of the wire tests: bytes written as hexadecimal text, and the
// encoding of one value as field 0 of a fresh stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "wire/BaseStreamO.h"

namespace wiretest {

// "03 AC 02" -> {0x03, 0xAC, 0x02}; blanks are ignored.
inline std::vector<char> Hex(const std::string& text) {
  std::vector<char> bytes;
  std::string digits;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n') continue;
    digits += ch;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

// {0x03, 0xAC} -> "03 AC".
inline std::string ToHex(const char* data, std::size_t size) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", static_cast<unsigned char>(data[i]));
    text += byte;
  }
  return text;
}
inline std::string ToHex(const std::vector<char>& bytes) { return ToHex(bytes.data(), bytes.size()); }

// The bytes a fresh stream holds after writing value as field `tag`.
template <class T>
std::string FieldHex(const T& value, std::uint16_t tag = 0) {
  Orvex::protocol::BaseOutputStream os;
  os.write(tag, value);
  return ToHex(os.getBuffer(), os.getLength());
}

// A structure encoded on its own, outside any field (no end byte).
template <class T>
std::string BodyHex(const T& message) {
  Orvex::protocol::BaseOutputStream os;
  message.write(os);
  return ToHex(os.getBuffer(), os.getLength());
}

// Reads a structure encoded on its own from bytes.
template <class T>
T ReadBody(const std::vector<char>& bytes) {
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  T message;
  message.read(is);
  return message;
}

// Reads field `tag` of bytes into value.
template <class T>
void ReadField(const std::vector<char>& bytes, T& value, bool required = true, std::uint16_t tag = 0) {
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  is.read(tag, value, required);
}

// The text of the std::runtime_error that f throws, or "no error".
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Bytes read as field 0, a list of T: each element's numbers, floats and
// bools by tag, the error and where the read ended.
template <class T>
std::string ListReadOutcome(const std::vector<char>& bytes) {
  std::vector<T> list;
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  const std::string error = ErrorOf([&] { is.read(0, list, true); });
  std::ostringstream out;
  for (const T& element : list) {
    Orvex::protocol::ForEachField(element, [&out](std::uint16_t tag, const auto& member, bool) {
      using M = std::decay_t<decltype(member)>;
      if constexpr (std::is_arithmetic<M>::value) out << tag << "=" << +member << " ";
    });
    out << "; ";
  }
  out << "| " << error << " | at " << is.getBaseBuffer()->position();
  return out.str();
}

}  // namespace wiretest
