// Conversions between the public records of the native API and the
// PProtocol structures of the local data server and the backtest result.
//
// Pure functions: any thread may call them; they never fail and leave their
// source unchanged. A message text becomes a record field cut to the field
// (terminator included); a record field becomes a message text of its length.
#pragma once

#include "bizreqrsp/records/records.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace VQApi {

// Field for field, tags 0 to 11: symbol, bob, eob, open, close, high, low,
// volume, amount, pre_close, position, frequency.
PProtocol::Bar BarToPProcotolBar(Bar& bar);
Bar PProcotolBarToBar(PProtocol::Bar& bar);

}  // namespace VQApi
