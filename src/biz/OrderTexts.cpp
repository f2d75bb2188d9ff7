#include "biz/OrderTexts.h"

#include <array>
#include <cstring>

#include "cutil/encoder.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {

std::string ConvertSideEffect(int side, int effect) {
  const std::string utf8 = BSOC2Str(side, effect);
  // The Windows build stores the words in GBK already.
  if (vqapi_detail::kStoredEncoding == vqapi_detail::TextEncoding::kGbk) return utf8;
  try {
    return vqbase::Encoder::utf82gbk(utf8);
  } catch (const vqbase::Encoder_Exception&) {
    return utf8;
  }
}

// The words depend only on the side being 0, 1 or another value and on the
// effect being 1 to 4 or another value: one text per class.
constexpr int kSideClasses = 3;
constexpr int kEffectClasses = 5;

int SideClass(int side) { return side == 0 ? 0 : side == 1 ? 1 : 2; }
int EffectClass(int effect) { return effect >= 1 && effect <= 4 ? effect : 0; }

}  // namespace

const std::string& DateTimeText::Of(int64_t ms) {
  if (!made_ || ms != ms_) {
    text_ = BaseUtilT::ToDateTime(ms);
    ms_ = ms;
    made_ = true;
  }
  return text_;
}

namespace {

using SideEffectTexts = std::array<std::string, kSideClasses * kEffectClasses>;

// One text per class of side and effect, made by `make(side, effect)`.
template <class Make>
SideEffectTexts EachSideEffect(Make&& make) {
  SideEffectTexts out;
  const int sides[kSideClasses] = {0, 1, 2};
  for (int s = 0; s < kSideClasses; ++s) {
    for (int e = 0; e < kEffectClasses; ++e) out[s * kEffectClasses + e] = make(sides[s], e);
  }
  return out;
}

int ClassOf(int side, int effect) { return SideClass(side) * kEffectClasses + EffectClass(effect); }

}  // namespace

const std::string& SideEffectText(int side, int effect) {
  static const SideEffectTexts texts = EachSideEffect(ConvertSideEffect);
  return texts[ClassOf(side, effect)];
}

std::string Utf8OrSame(const std::string& gbk) {
  try {
    return vqbase::Encoder::gbk2utf8(gbk);
  } catch (const vqbase::Encoder_Exception&) {
    return gbk;
  }
}

std::string OrderLine(const std::string& words, const char* label, const std::string& symbol,
                      const std::string& volume, const std::string& price, const char* tail) {
  const std::size_t label_size = std::strlen(label);
  const std::size_t tail_size = std::strlen(tail);
  std::string line;
  line.reserve(words.size() + 1 + label_size + symbol.size() + sizeof kOrderVolumeIs + volume.size() +
               sizeof kOrderPriceIs + price.size() + tail_size);
  line.append(words).append(" ").append(label, label_size).append(symbol);
  line.append(kOrderVolumeIs).append(volume).append(kOrderPriceIs).append(price).append(tail, tail_size);
  return line;
}

std::string OrderLineUtf8(int side, int effect, const std::string& symbol, const std::string& volume,
                          const std::string& price) {
  const std::string& words = SideEffectText(side, effect);
  if (!vqbase::Encoder::IsAscii(symbol.data(), symbol.size())) {
    return Utf8OrSame(OrderLine(words, "", symbol, volume, price, "\n"));
  }
  // The pieces convert alone as in the line only when each ends with a
  // whole character: a GBK text whose last byte is a lead byte would take
  // the next piece's first byte with it. Such words are converted with the
  // line.
  static const SideEffectTexts word_forms = EachSideEffect([](int s, int e) {
    const std::string& gbk = SideEffectText(s, e);
    const std::string form = Utf8OrSame(gbk);
    return Utf8OrSame(gbk + " ") == form + " " ? form : std::string();
  });
  static const std::string volume_label = Utf8OrSame(kOrderVolumeIs);
  static const std::string price_label = Utf8OrSame(kOrderPriceIs);
  const std::string& words_form = word_forms[ClassOf(side, effect)];
  if (words_form.empty() && !words.empty())
    return Utf8OrSame(OrderLine(words, "", symbol, volume, price, "\n"));
  std::string line;
  line.reserve(words_form.size() + symbol.size() + volume_label.size() + volume.size() + price_label.size() +
               price.size() + 2);
  line.append(words_form).append(" ").append(symbol);
  line.append(volume_label).append(volume).append(price_label).append(price).append("\n");
  return line;
}

}  // namespace VQApi
