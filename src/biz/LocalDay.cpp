#include "biz/LocalDay.h"

#include <cstdlib>
#include <string>

#include "cutil/util_time.h"

namespace VQApi {

namespace {

constexpr int64_t kDayMs = 86400000;
// Past the end of any local day from its midnight: days run 23 to 25 hours.
constexpr int64_t kIntoNextDayMs = 30 * 3600000LL;

struct KeptDay {
  bool known = false;
  std::string zone;
  int64_t start = 0;
  int64_t end = 0;
};

}  // namespace

int64_t LocalDayStart(int64_t ms) {
  thread_local KeptDay kept;
  const char* tz = std::getenv("TZ");
  const char* zone = tz != nullptr ? tz : "";
  if (kept.known && ms >= kept.start && ms < kept.end && kept.zone == zone) return kept.start;
  // The day after the kept one begins at its end, a local midnight: it is
  // kept in its place when it is plain too (the times of a backtest move
  // on a day at a time), with two conversions instead of four.
  if (kept.known && ms >= kept.end && kept.end <= INT64_MAX - kIntoNextDayMs && ms < kept.end + kDayMs &&
      kept.zone == zone) {
    const int64_t start = kept.end;
    const int64_t end = start + kDayMs;
    if (BaseUtilT::DateTimeCutDay(start + kIntoNextDayMs) == end && BaseUtilT::DateTimeCutDay(end) == end) {
      kept.start = start;
      kept.end = end;
      return start;
    }
  }
  const int64_t start = BaseUtilT::DateTimeCutDay(ms);
  // Kept only as a plain day: its midnight and the next are their own days'
  // midnights, 24 hours apart.
  kept.known = false;
  if (start <= INT64_MAX - kIntoNextDayMs && BaseUtilT::DateTimeCutDay(start) == start) {
    const int64_t end = BaseUtilT::DateTimeCutDay(start + kIntoNextDayMs);
    if (end - start == kDayMs && BaseUtilT::DateTimeCutDay(end) == end && ms >= start && ms < end) {
      kept.zone = zone;
      kept.start = start;
      kept.end = end;
      kept.known = true;
    }
  }
  return start;
}

}  // namespace VQApi
