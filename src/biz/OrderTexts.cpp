#include "biz/OrderTexts.h"

#include <array>

#include "cutil/encoder.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {

std::string ConvertSideEffect(int side, int effect) {
  const std::string utf8 = BSOC2Str(side, effect);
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

const std::string& SideEffectText(int side, int effect) {
  static const std::array<std::string, kSideClasses* kEffectClasses> texts = [] {
    std::array<std::string, kSideClasses * kEffectClasses> out;
    const int sides[kSideClasses] = {0, 1, 2};
    for (int s = 0; s < kSideClasses; ++s) {
      for (int e = 0; e < kEffectClasses; ++e) out[s * kEffectClasses + e] = ConvertSideEffect(sides[s], e);
    }
    return out;
  }();
  return texts[SideClass(side) * kEffectClasses + EffectClass(effect)];
}

}  // namespace VQApi
