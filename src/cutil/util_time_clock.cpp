#include "cutil/util_time_clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <climits>

namespace BaseUtilT {

namespace {

// No override is set while this holds kUnset; otherwise it holds the fixed
// instant in microseconds.
constexpr long long kUnset = LLONG_MIN;
std::atomic<long long> g_fixed_micros{kUnset};

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

long long ClockNowMicros() {
  long long fixed = g_fixed_micros.load(std::memory_order_acquire);
  if (fixed != kUnset) {
    return fixed;
  }
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

long long ClockNowMs() { return FloorDiv(ClockNowMicros(), 1000); }

std::string ClockTodayText() { return LocalDayText(ClockNowMs()); }

std::string LocalDayText(long long epoch_ms) {
  time_t secs = static_cast<time_t>(FloorDiv(epoch_ms, 1000));
  struct tm local = {};
  char text[32] = {0};
  if (localtime_r(&secs, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) {
    return std::string();
  }
  return text;
}

void SetClockOverride(long long epoch_ms) {
  // Instants so far out that microseconds overflow are held at the limit.
  long long micros = epoch_ms > LLONG_MAX / 1000       ? LLONG_MAX
                     : epoch_ms < LLONG_MIN / 1000 + 1 ? LLONG_MIN + 1
                                                       : epoch_ms * 1000;
  g_fixed_micros.store(micros, std::memory_order_release);
}

void ClearClockOverride() { g_fixed_micros.store(kUnset, std::memory_order_release); }

}  // namespace BaseUtilT
