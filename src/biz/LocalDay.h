// VQApi::LocalDayStart: the local midnight of a time (BaseUtilT::DateTimeCutDay),
// remembered a day at a time. A backtest asks for the day of times of the
// same few days over and over (each trade, each step of the replay clock,
// each snapshot), and every answer of the foundation's costs a conversion
// to local time and back; the last day worked out on the thread answers
// every time inside it without either.
//
// A day is kept only when it is plainly 24 hours from one local midnight to
// the next (no daylight-saving change inside it), and only for the time
// zone it was worked out in (the TZ variable): any other time is asked of
// the foundation. The answers are the foundation's in every case.
//
// Threads: any; each thread keeps its own day. Errors: none.
#pragma once

#include <cstdint>

namespace VQApi {

int64_t LocalDayStart(int64_t ms);

}  // namespace VQApi
