#include "biz/OrderTexts.h"

#include "cutil/encoder.h"
#include "cutil/vqapi.h"

namespace VQApi {

std::string SideEffectText(int side, int effect) {
  const std::string utf8 = BSOC2Str(side, effect);
  try {
    return vqbase::Encoder::utf82gbk(utf8);
  } catch (const vqbase::Encoder_Exception&) {
    return utf8;
  }
}

}  // namespace VQApi
