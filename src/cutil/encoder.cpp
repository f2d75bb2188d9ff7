#include "cutil/encoder.h"

#include <errno.h>
#include <iconv.h>

#include <climits>
#include <cstring>

namespace vqbase {

namespace {

const char kEuroUtf8[] = "\xE2\x82\xAC";

// One iconv converter, closed when it goes out of scope.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)), to_(to), from_(from) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  // Opens again after a failed open; true when usable.
  bool Reopen() {
    if (!ok()) cd_ = iconv_open(to_, from_);
    return ok();
  }

 private:
  iconv_t cd_;
  const char* to_;
  const char* from_;
};

// The calling thread's converter from GBK to UTF-8 (to_utf8) or back,
// opened on first use and kept for the thread's life: opening one costs far
// more than converting a line. Returned in its initial state; null when it
// cannot be opened (errno tells why).
iconv_t ThreadConverter(bool to_utf8) {
  thread_local Converter gbk_to_utf8("UTF-8", "GBK");
  thread_local Converter utf8_to_gbk("GBK", "UTF-8");
  Converter& cd = to_utf8 ? gbk_to_utf8 : utf8_to_gbk;
  if (!cd.Reopen()) return nullptr;
  iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  return cd.get();
}

// Room for the UTF-8 form of any one GBK character.
constexpr size_t kCharOut = 8;

// Converts the GBK character that starts at text[i] into `out` and returns
// the bytes of its UTF-8 form: the byte itself below 0x80, the euro sign for
// 0x80, else the pair text[i], text[i + 1] (a zero byte after a lead byte at
// the end) through iconv, or one blank when the pair does not convert.
// `consumed` receives the input bytes taken: 1, or 2 for a pair.
size_t ConvertChar(iconv_t cd, const unsigned char* text, size_t size, size_t i, char* out,
                   size_t& consumed) {
  unsigned char c = text[i];
  consumed = 1;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c == 0x80) {
    std::memcpy(out, kEuroUtf8, 3);
    return 3;
  }
  consumed = 2;
  char pair[2] = {static_cast<char>(c), static_cast<char>(i + 1 < size ? text[i + 1] : 0)};
  char converted[kCharOut] = {0};
  char* in_ptr = pair;
  size_t in_left = sizeof pair;
  char* out_ptr = converted;
  size_t out_left = sizeof converted;
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    out[0] = ' ';
    return 1;
  }
  // The output up to its first zero byte.
  size_t n = static_cast<size_t>(out_ptr - converted);
  size_t len = strnlen(converted, n);
  std::memcpy(out, converted, len);
  return len;
}

// Calls `emit(bytes, count)` with the UTF-8 form of each GBK character.
template <typename Emit>
void EachGbkChar(iconv_t cd, const std::string& text, Emit emit) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  char piece[kCharOut];
  for (size_t i = 0, consumed = 0; i < text.size(); i += consumed) {
    emit(piece, ConvertChar(cd, bytes, text.size(), i, piece, consumed));
  }
}

}  // namespace

std::string Encoder::gbk2utf8(const std::string& text) {
  iconv_t cd = ThreadConverter(true);
  if (cd == nullptr) throw Encoder_Exception("[Encoder::gbk2utf8] iconv_open error", errno);
  std::string result;
  result.reserve(text.size() + text.size() / 2);
  EachGbkChar(cd, text, [&result](const char* piece, size_t n) { result.append(piece, n); });
  return result;
}

void Encoder::gbk2utf8(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  iconv_t cd = ThreadConverter(true);
  if (cd == nullptr) throw Encoder_Exception("[Encoder::gbk2utf8] iconv_open error", errno);
  EachGbkChar(cd, text, [&out](const char* piece, size_t n) { out.emplace_back(piece, n); });
}

void Encoder::gbk2utf8(char* out, int& iMaxOutLen, const char* in, int iInLen) {
  static const char kTooSmall[] = "[Encoder::gbk2utf8] iInLen > iMaxOutLen error : ";
  if (iMaxOutLen < iInLen) throw Encoder_Exception(kTooSmall, E2BIG);
  if (out == nullptr || iInLen < 0 || (in == nullptr && iInLen > 0)) {
    throw Encoder_Exception(kTooSmall, EINVAL);
  }
  iconv_t cd = ThreadConverter(true);
  if (cd == nullptr) throw Encoder_Exception("[Encoder::gbk2utf8] iconv_open error : ", errno);

  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
  const size_t capacity = static_cast<size_t>(iMaxOutLen);
  const size_t size = static_cast<size_t>(iInLen);
  size_t written = 0;
  char piece[kCharOut];
  for (size_t i = 0, consumed = 0; i < size; i += consumed) {
    size_t n = ConvertChar(cd, bytes, size, i, piece, consumed);
    // The piece and the final zero byte must fit.
    if (n + 1 > capacity - written) throw Encoder_Exception(kTooSmall, E2BIG);
    std::memcpy(out + written, piece, n);
    written += n;
  }
  if (written + 1 > capacity) throw Encoder_Exception(kTooSmall, E2BIG);
  out[written] = '\0';
  iMaxOutLen = static_cast<int>(written);
}

std::string Encoder::utf82gbk(const std::string& text) {
  if (text.empty()) return std::string();
  // GBK never needs more than two bytes for one UTF-8 byte.
  if (text.size() > (static_cast<size_t>(INT_MAX) - 1) / 2) {
    throw Encoder_Exception("[Encoder::utf82gbk] iconv error", E2BIG);
  }
  std::string buffer(text.size() * 2 + 1, '\0');
  int len = static_cast<int>(buffer.size());
  utf82gbk(&buffer[0], len, text.data(), static_cast<int>(text.size()));
  buffer.resize(static_cast<size_t>(len));
  return buffer;
}

void Encoder::utf82gbk(char* out, int& iMaxOutLen, const char* in, int iInLen) {
  static const char kConvertError[] = "[Encoder::utf82gbk] iconv error";
  iconv_t cd = ThreadConverter(false);
  if (cd == nullptr) throw Encoder_Exception("[Encoder::utf82gbk] iconv_open error", errno);
  if (out == nullptr || iMaxOutLen < 1 || iInLen < 0 || (in == nullptr && iInLen > 0)) {
    int error = (out != nullptr && iMaxOutLen < 1) ? E2BIG : EINVAL;
    iMaxOutLen = 0;
    throw Encoder_Exception(kConvertError, error);
  }

  char* in_ptr = const_cast<char*>(in);
  size_t in_left = static_cast<size_t>(iInLen);
  char* out_ptr = out;
  size_t out_left = static_cast<size_t>(iMaxOutLen) - 1;  // room for the zero byte
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) {
    int error = errno;
    iMaxOutLen = 0;
    throw Encoder_Exception(kConvertError, error);
  }
  *out_ptr = '\0';
  iMaxOutLen = static_cast<int>(out_ptr - out);
}

}  // namespace vqbase
