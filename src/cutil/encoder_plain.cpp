// The Encoder functions that convert no code page, shared by the Linux build
// (whose conversions are iconv's, encoder.cpp) and the Windows build (whose
// conversions go through the system's code pages, windows/encoder_win.cpp).
#include "cutil/encoder.h"

namespace vqbase {

bool Encoder::IsAscii(const char* text, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::string Encoder::transTo(const std::string& text, char f, char t, char u) {
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == f) {
      result.push_back(t);
      result.push_back(u);
    } else if (c == t) {
      result.push_back(t);
      result.push_back(t);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string Encoder::transFrom(const std::string& text, char f, char t, char u) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    result.push_back(text[i]);
    if (text[i] == t && i + 1 < text.size()) {
      ++i;
      if (text[i] == u) result.back() = f;
    }
  }
  return result;
}

}  // namespace vqbase
