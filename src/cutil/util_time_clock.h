// The process-wide clock behind every function that reads "now" or "today".
//
// By default it is the system's wall clock. A test can fix it at a chosen
// instant (for example a trading day at 09:00:01.500) and clear it again, so
// that code depending on the date or the time of day is checked at known
// moments; nothing outside tests sets it. The fixed instant is one atomic
// value: any thread may read the clock while another sets or clears it, and
// a reader sees either the old or the new setting, never a mix. Nothing here
// blocks, throws or logs.
#pragma once

#include <string>

namespace BaseUtilT {

// The current time in microseconds since the epoch: the fixed instant when
// one is set, else the system's wall clock.
long long ClockNowMicros();

// The current time in whole milliseconds since the epoch (rounded down).
long long ClockNowMs();

// Today's local date as "%Y-%m-%d" (2020-01-17), from ClockNowMs().
std::string ClockTodayText();

// The local date of epoch milliseconds as "%Y-%m-%d"; "" when it has none.
std::string LocalDayText(long long epoch_ms);

// Fixes the clock at epoch_ms until ClearClockOverride() is called. For tests.
void SetClockOverride(long long epoch_ms);

// Returns the clock to the system's wall clock. For tests.
void ClearClockOverride();

// Fixes the clock for the lifetime of the object and clears it afterwards.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(long long epoch_ms) { SetClockOverride(epoch_ms); }
  ~ScopedClockOverride() { ClearClockOverride(); }
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;
};

}  // namespace BaseUtilT
