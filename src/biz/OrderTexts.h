// The words that the runtime's order log lines and the backtest broker's
// refusal texts share, so that both write an order the same way: the side
// and effect words, "入参：", " 数量=", " 价格=" and numbers as a text stream
// writes them by default. All GBK.
//
// Threads: any. Errors: none (words that do not convert stay as they are).
#pragma once

#include <sstream>
#include <string>

namespace VQApi {

// "入参："
constexpr char kOrderInput[] = "\xC8\xEB\xB2\xCE\xA3\xBA";
// " 数量=", " 价格="
constexpr char kOrderVolumeIs[] = " \xCA\xFD\xC1\xBF=";
constexpr char kOrderPriceIs[] = " \xBC\xDB\xB8\xF1=";

// A number as a text stream writes it by default.
template <class T>
std::string OrderNumber(T value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The side and effect words (BSOC2Str) in GBK.
std::string SideEffectText(int side, int effect);

}  // namespace VQApi
