#include "biz/LocalDay.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cutil/per_thread.h"
#include "cutil/util_time.h"

namespace VQApi {

namespace {

constexpr int64_t kDayMs = 86400000;
// Past the end of any local day from its midnight: days run 23 to 25 hours.
constexpr int64_t kIntoNextDayMs = 30 * 3600000LL;
// Days kept per thread at most; past it the thread starts over.
constexpr std::size_t kMaxDays = std::size_t{1} << 16;

// The plain days worked out on a thread for one time zone: [start, end)
// in order of start, none overlapping.
struct KeptDays {
  std::string zone;
  std::vector<std::pair<int64_t, int64_t>> days;
  std::size_t last = 0;  // the day of the last answer

  bool Holds(std::size_t i, int64_t ms) const {
    return i < days.size() && ms >= days[i].first && ms < days[i].second;
  }
  // The place of the last day beginning at or before ms, or days.size()
  // when there is none.
  std::size_t Before(int64_t ms) const {
    const auto after =
        std::upper_bound(days.begin(), days.end(), ms,
                         [](int64_t t, const std::pair<int64_t, int64_t>& day) { return t < day.first; });
    return after == days.begin() ? days.size() : static_cast<std::size_t>(after - days.begin()) - 1;
  }
  void Keep(std::size_t at, int64_t start, int64_t end) {
    if (days.size() >= kMaxDays) {
      days.clear();
      at = 0;
    }
    days.insert(days.begin() + static_cast<std::ptrdiff_t>(at), {start, end});
    last = at;
  }
};

// Whether the day from the local midnight `start` is plain: the next
// midnight is 24 hours on and is its own day's midnight.
bool PlainDayFrom(int64_t start) {
  if (start > INT64_MAX - kIntoNextDayMs) return false;
  const int64_t end = start + kDayMs;
  return BaseUtilT::DateTimeCutDay(start + kIntoNextDayMs) == end && BaseUtilT::DateTimeCutDay(end) == end;
}

}  // namespace

int64_t LocalDayStart(int64_t ms) {
  KeptDays& kept = BaseUtilT::PerThread<KeptDays>();
  std::string zone = BaseUtilT::TimeZoneText();
  if (kept.zone != zone) {
    kept.days.clear();
    kept.zone = std::move(zone);
  }
  if (kept.Holds(kept.last, ms)) return kept.days[kept.last].first;
  if (kept.Holds(kept.last + 1, ms)) return kept.days[++kept.last].first;
  const std::size_t before = kept.Before(ms);
  if (kept.Holds(before, ms)) {
    kept.last = before;
    return kept.days[before].first;
  }
  // The day after a kept one begins at its end, a local midnight: it is
  // kept when it is plain too (the times of a backtest move on a day at a
  // time), with two conversions instead of four.
  if (before < kept.days.size()) {
    const int64_t start = kept.days[before].second;
    const bool next_kept = before + 1 < kept.days.size() && kept.days[before + 1].first < start + kDayMs;
    if (ms < start + kDayMs && !next_kept && PlainDayFrom(start)) {
      kept.Keep(before + 1, start, start + kDayMs);
      return start;
    }
  }
  const int64_t start = BaseUtilT::DateTimeCutDay(ms);
  // Kept only as a plain day: its midnight and the next are their own days'
  // midnights, 24 hours apart.
  if (BaseUtilT::DateTimeCutDay(start) == start && PlainDayFrom(start) && ms >= start &&
      ms < start + kDayMs) {
    const std::size_t at = before < kept.days.size() ? before + 1 : 0;
    const bool overlaps = (at > 0 && kept.days[at - 1].second > start) ||
                          (at < kept.days.size() && kept.days[at].first < start + kDayMs);
    if (!overlaps) kept.Keep(at, start, start + kDayMs);
  }
  return start;
}

}  // namespace VQApi
