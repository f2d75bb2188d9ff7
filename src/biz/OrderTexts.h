// The words that the runtime's order log lines and the backtest broker's
// refusal texts share, so that both write an order the same way: the side
// and effect words, "入参：", " 数量=", " 价格=" and numbers as a text stream
// writes them by default. All GBK.
//
// Threads: any. Errors: none (words that do not convert stay as they are).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>

namespace VQApi {

// "入参："
constexpr char kOrderInput[] = "\xC8\xEB\xB2\xCE\xA3\xBA";
// " 数量=", " 价格="
constexpr char kOrderVolumeIs[] = " \xCA\xFD\xC1\xBF=";
constexpr char kOrderPriceIs[] = " \xBC\xDB\xB8\xF1=";

// A number as a text stream in the classic locale writes it by default: an
// integer in decimal, a floating-point number with 6 significant digits in
// the shorter of the fixed and the scientific form (printf's "%g"). Written
// without a stream: order entry writes several numbers per order.
template <class T>
std::string OrderNumber(T value) {
  char text[64];
  std::to_chars_result written;
  if constexpr (std::is_floating_point_v<T>) {
    // A float is written as the double it widens to, as a stream does.
    written =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 6);
  } else {
    written = std::to_chars(text, text + sizeof text, value);
  }
  return std::string(text, written.ptr);
}

// The date-time text (BaseUtilT::ToDateTime) of the time last asked, made
// again only when the time changes: order entry names the same bar time and
// clock for every order of a day. One per call site; Forget before a time
// zone may have changed (a new run).
class DateTimeText {
 public:
  const std::string& Of(int64_t ms);
  void Forget() { made_ = false; }

 private:
  bool made_ = false;
  int64_t ms_ = 0;
  std::string text_;
};

// The side and effect words (BSOC2Str) in GBK, converted once per pair.
const std::string& SideEffectText(int side, int effect);

// The UTF-8 form of a GBK text, or the text itself when it does not
// convert.
std::string Utf8OrSame(const std::string& gbk);

// An order's line in GBK: `words label symbol 数量=volume 价格=price tail`,
// where label is "" or kOrderInput and words is SideEffectText(side,
// effect); made in one piece.
std::string OrderLine(const std::string& words, const char* label, const std::string& symbol,
                      const std::string& volume, const std::string& price, const char* tail);

// The UTF-8 form (Utf8OrSame) of an order's line `words symbol 数量=volume
// 价格=price` and an end of line, where words is SideEffectText(side,
// effect): made from the words' and the labels' forms, converted once, for
// an ASCII symbol (every character of the line is then whole in its
// piece), else by converting the whole line.
std::string OrderLineUtf8(int side, int effect, const std::string& symbol, const std::string& volume,
                          const std::string& price);

}  // namespace VQApi
