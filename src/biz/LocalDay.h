// VQApi::LocalDayStart: the local midnight of a time (BaseUtilT::DateTimeCutDay),
// remembered a day at a time. A backtest asks for the day of times of the
// same few days over and over (each trade, each step of the replay clock,
// each snapshot), and every answer of the foundation's costs a conversion
// to local time and back; the days already worked out on the thread answer
// every time inside them without either, in this run and the next ones.
//
// A day is kept only when it is plainly 24 hours from one local midnight to
// the next (no daylight-saving change inside it), and only for the time
// zone it was worked out in (the TZ variable; a change of it forgets every
// day): any other time is asked of the foundation. The answers are the
// foundation's in every case. A thread keeps at most 65536 days, then
// starts over.
//
// Threads: any; each thread keeps its own days. Errors: none.
#pragma once

#include <cstdint>

namespace VQApi {

int64_t LocalDayStart(int64_t ms);

}  // namespace VQApi
