// Feeds arbitrary bytes to the text conversions and the date-time parsers:
// GBK and UTF-8 in every form (buffer forms with declared sizes taken from
// the input), date texts, yyyymmdd integers and bar fields from a peer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cutil/encoder.h"
#include "cutil/util_time.h"

namespace {

long long ReadNumber(const uint8_t*& data, size_t& size) {
  long long value = 0;
  size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void Buffers(const std::string& text, int slack) {
  const int in_len = static_cast<int>(text.size());
  for (int declared : {in_len, in_len + slack, in_len * 3 / 2 + 1, in_len * 2 + 1}) {
    // The exact size is allocated, so ASan sees any write past it.
    std::vector<char> out(static_cast<size_t>(declared > 0 ? declared : 1));
    int len = declared;
    try {
      vqbase::Encoder::gbk2utf8(out.data(), len, text.data(), in_len);
    } catch (const vqbase::Encoder_Exception&) {
    }
    len = declared;
    try {
      vqbase::Encoder::utf82gbk(out.data(), len, text.data(), in_len);
    } catch (const vqbase::Encoder_Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int slack = data[0] % 8;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string utf8 = vqbase::Encoder::gbk2utf8(text);
  std::vector<std::string> pieces;
  vqbase::Encoder::gbk2utf8(text, pieces);
  try {
    std::string gbk = vqbase::Encoder::utf82gbk(text);
    if (vqbase::Encoder::gbk2utf8(gbk) != text) __builtin_trap();  // valid UTF-8 must round-trip
  } catch (const vqbase::Encoder_Exception&) {
  }
  Buffers(text, slack);
  if (vqbase::Encoder::transFrom(vqbase::Encoder::transTo(text, '\n', '\\', 'n'), '\n', '\\', 'n') != text) {
    __builtin_trap();
  }

  struct tm out;
  long long ms = 0;
  BaseUtilT::StrToDatetime(text.c_str(), &out, ms);
  BaseUtilT::DatetimeToIntDate(text.c_str(), &out, 0);
  BaseUtilT::TimeToInt(text.c_str(), &out);
  BaseUtilT::TimeReFormat(text.c_str());

  const uint8_t* p = data + 1;
  size_t left = size - 1;
  long bar_date = static_cast<long>(ReadNumber(p, left));
  long time = static_cast<long>(ReadNumber(p, left));
  long long instant = ReadNumber(p, left);
  double begin = 0, end = 0;
  BaseUtilT::BarDateTimetoDbl(bar_date, time, bar_date, data[0] % 10, begin, end);
  BaseUtilT::BarDateTimetoDbl(bar_date, time, time ^ 1, data[0] % 10, begin, end);
  BaseUtilT::IntDateToTime(static_cast<int>(bar_date), &out);
  char date_part[11];
  char time_part[13];
  BaseUtilT::ToDateTime(instant, date_part, time_part);
  BaseUtilT::DateTimeCutDay(instant);
  BaseUtilT::DateTimeCutSec(instant);
  return 0;
}
