#include "windows/codepage.h"

#include <windows.h>

namespace VQApi {

std::wstring ToUtf16(unsigned int code_page, const std::string& text) {
  // -1: the input ends at its first zero, and the count includes that zero.
  const int size = ::MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (::MultiByteToWideChar(code_page, 0, text.c_str(), -1, &wide[0], size) == 0) return std::wstring();
  wide.resize(wide.find(L'\0'));
  return wide;
}

std::string FromUtf16(unsigned int code_page, const std::wstring& text) {
  const int size = ::WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(code_page, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr) == 0) {
    return std::string();
  }
  bytes.resize(bytes.find('\0'));
  return bytes;
}

}  // namespace VQApi
