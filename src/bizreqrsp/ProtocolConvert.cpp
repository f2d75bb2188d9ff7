/*
 * Converts bars between the fixed-field record and the PProtocol form, sharing one template for
 * the numbers in both directions and handling the two texts separately.
 */
#include "bizreqrsp/ProtocolConvert.h"

#include <cstring>

namespace VQApi {

namespace {

// The numbers of a bar, which both forms name and type alike.
template <class From, class To>
void CopyBarNumbers(const From& from, To& to) {
  to.bob = from.bob;
  to.eob = from.eob;
  to.open = from.open;
  to.close = from.close;
  to.high = from.high;
  to.low = from.low;
  to.volume = from.volume;
  to.amount = from.amount;
  to.pre_close = from.pre_close;
  to.position = from.position;
}

}  // namespace

PProtocol::Bar BarToPProcotolBar(Bar& bar) {
  PProtocol::Bar out;
  out.symbol = FieldText(bar.symbol);
  CopyBarNumbers(bar, out);
  out.frequency = FieldText(bar.frequency);
  return out;
}

Bar PProcotolBarToBar(PProtocol::Bar& bar) {
  Bar out;
  // Cleared first so that bytes the copies below leave unwritten are zero, not indeterminate.
  std::memset(&out, 0, sizeof(out));
  // Text longer than the record's field is cut here.
  CopyText(out.symbol, bar.symbol);
  CopyBarNumbers(bar, out);
  CopyText(out.frequency, bar.frequency);
  return out;
}

}  // namespace VQApi
