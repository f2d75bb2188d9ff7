// Text conversion through the Windows code-page service: a code page's bytes
// to UTF-16 and back. The Windows forms of the kit's GBK/UTF-8 conversions
// (vqbase::Encoder::gbk2utf8 and utf82gbk, cutil/encoder.h) are built on
// these two, through the Chinese code page 936 named explicitly, so a GBK text
// converts the same whatever the system's own code page is.
//
// Any thread may call them; they keep no state. Input is read as a
// zero-terminated text (up to its first zero) and the result ends before its
// first zero. Nothing is reported: bytes the code page lacks become the
// system's replacement character, and a conversion the system refuses gives
// the empty text. Nothing throws except what std::string throws.
#pragma once

#include <string>

namespace VQApi {

// The Chinese code page, whose bytes are GBK.
constexpr unsigned int kChineseCodePage = 936;

// `text` in `code_page` to UTF-16 (MultiByteToWideChar: a size query, then the
// conversion).
std::wstring ToUtf16(unsigned int code_page, const std::string& text);

// UTF-16 `text` to `code_page` (WideCharToMultiByte, the same way).
std::string FromUtf16(unsigned int code_page, const std::wstring& text);

}  // namespace VQApi
