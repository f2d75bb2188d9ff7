// The Windows forms of the kit's two text conversions (cutil/encoder.h):
// GBK, that is the Chinese code page 936, to UTF-8 and back through UTF-16.
// Unlike the iconv forms of the Linux build they report nothing and throw
// nothing (see windows/codepage.h); the Windows build has no other Encoder
// conversion.
#include <windows.h>

#include "cutil/encoder.h"
#include "windows/codepage.h"

namespace vqbase {

std::string Encoder::gbk2utf8(const std::string& text) {
  return VQApi::FromUtf16(CP_UTF8, VQApi::ToUtf16(VQApi::kChineseCodePage, text));
}

std::string Encoder::utf82gbk(const std::string& text) {
  return VQApi::FromUtf16(VQApi::kChineseCodePage, VQApi::ToUtf16(CP_UTF8, text));
}

}  // namespace vqbase
