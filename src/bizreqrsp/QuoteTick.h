// The tick made from one quote snapshot of the servers (BEC::SecQuote): the
// same mapping serves the quote request's reply and the real-time push.
//
// A pure function: any thread may call it. It never reads past the quote's
// book lists: a level that a list does not reach is zero, and levels past
// the number of ask prices (at most 10 are kept) are zero too.
#pragma once

#include "bizreqrsp/records/records.h"
#include "wire/BaseStreamO.h"

namespace VQApi {

// Overwrites every field of `tick` from `quote`. The symbol is the quote's
// standard code in customer form, cut to the field.
void SecQuoteToTick(const BEC::SecQuote& quote, Tick& tick);

}  // namespace VQApi
