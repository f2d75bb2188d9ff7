// The bar made from one K-line description of the servers (BEC::KLineDesc):
// the same mapping serves the last-N-bars request and the bars-by-date
// request.
//
// Any thread may call it; a batch stays on the thread that made it.
#pragma once

#include "bizreqrsp/records/records.h"
#include "cutil/util_time.h"
#include "wire/BaseStreamO.h"

namespace VQApi {

// Overwrites every field of `bar` from `desc`. `symbol` is the caller's text,
// kept as given (not converted) and cut to the field; `frequency` is the
// reply's bar frequency, which sets the bar's end and its frequency text.
// The times come from `times`, the batch of one reply's bars on this thread.
// Returns the local day (yyyymmdd) the bar begins on.
int KLineDescToBar(const BEC::KLineDesc& desc, const std::string& symbol, BEC::E_K_LINE_TYPE frequency,
                   BaseUtilT::BarTimeBatch& times, Bar& bar);

}  // namespace VQApi
