#include "windows/codepage.h"

#include <windows.h>

namespace VQApi {

std::wstring ToUtf16(unsigned int code_page, const std::string& text) {
  // -1: the input ends at its first zero, and the count includes that zero.
  const int size = ::MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  // The count written includes the final zero, the only zero in the output.
  const int written = ::MultiByteToWideChar(code_page, 0, text.c_str(), -1, &wide[0], size);
  if (written <= 0) return std::wstring();
  wide.resize(static_cast<size_t>(written) - 1);
  return wide;
}

std::string FromUtf16(unsigned int code_page, const std::wstring& text) {
  const int size = ::WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  const int written =
      ::WideCharToMultiByte(code_page, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
  if (written <= 0) return std::string();
  bytes.resize(static_cast<size_t>(written) - 1);
  return bytes;
}

}  // namespace VQApi
