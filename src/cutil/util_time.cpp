#include "cutil/util_time.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "cutil/per_thread.h"
#include "cutil/util_time_clock.h"

namespace BaseUtilT {

namespace {

// Parsed epoch seconds beyond this cannot be turned into milliseconds plus a
// millisecond field safely; no real date comes near it (it is about 292
// million years).
constexpr long long kMaxSeconds = LLONG_MAX / 1000 - 10000000;

long long FloorDiv(long long a, long long b) {
  long long q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Milliseconds of epoch seconds, held at the ends of the range.
long long SecondsToMs(long long secs) {
  if (secs > LLONG_MAX / 1000) return LLONG_MAX;
  if (secs < LLONG_MIN / 1000) return LLONG_MIN;
  return secs * 1000;
}

// The milliseconds within the second of `ms`, 0 to 999.
long long MsPart(long long ms) {
  long long rest = ms % 1000;
  return rest < 0 ? rest + 1000 : rest;
}

// `v - 1` for a number read from text, without overflowing at INT_MIN.
int MinusOne(int v) { return v == INT_MIN ? v : v - 1; }

int ClampToInt(long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// mktime that reports failure apart from the valid result -1 (one second
// before the epoch): the C library writes the weekday only on success.
// The daylight flag of `t` decides as mktime documents it; callers that build
// a time from fields set it to -1 so that the C library decides.
bool MakeLocal(struct tm& t, time_t& out) {
  t.tm_wday = -1;
  out = mktime(&t);
  return t.tm_wday != -1;
}

bool BreakLocal(long long secs, struct tm& out) {
  std::memset(&out, 0, sizeof out);
  time_t s = static_cast<time_t>(secs);
  return localtime_r(&s, &out) != nullptr;
}

// sscanf's count, with "no input at all" (EOF) read as no field.
int FieldCount(int scanned) { return scanned < 0 ? 0 : scanned; }

struct tm NowLocal(long long* ms_part = nullptr) {
  long long now = ClockNowMs();
  if (ms_part != nullptr) *ms_part = MsPart(now);
  struct tm local;
  BreakLocal(FloorDiv(now, 1000), local);
  return local;
}

// Writes `src` into a caller's field of `size` bytes, cut and terminated.
void CopyCut(char* dst, size_t size, const char* src) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

namespace {

// The numbers of a date-time text as StrToDatetime reads them.
struct DatetimeFields {
  int count = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
};

DatetimeFields ReadDatetime(const char* text) {
  const char* format = std::strchr(text, '-') != nullptr   ? "%4d-%d-%d %d:%d:%d.%d"
                       : std::strchr(text, '/') != nullptr ? "%4d/%d/%d %d:%d:%d.%d"
                                                           : "%4d%2d%2d %d:%d:%d.%d";
  DatetimeFields f;
  f.count = FieldCount(
      std::sscanf(text, format, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &f.milli));
  return f;
}

// The local time of the fields, normalised by mktime; false when it cannot
// be represented.
bool LocalOf(const DatetimeFields& f, struct tm& local, time_t& secs) {
  std::memset(&local, 0, sizeof local);
  local.tm_year = f.year - 1900;
  local.tm_mon = MinusOne(f.month);
  local.tm_mday = f.day;
  local.tm_hour = f.hour;
  local.tm_min = f.minute;
  local.tm_sec = f.second;
  local.tm_isdst = -1;
  return MakeLocal(local, secs) && secs <= kMaxSeconds && secs >= -kMaxSeconds;
}

}  // namespace

int StrToDatetime(const char* text, struct tm* out, long long& ms) {
  if (text == nullptr) return 0;
  const DatetimeFields f = ReadDatetime(text);
  if (f.year <= 1899) return 0;
  struct tm local;
  time_t secs;
  if (!LocalOf(f, local, secs)) return 0;
  if (out != nullptr) *out = local;
  ms = static_cast<long long>(secs) * 1000 + f.milli;
  return f.count;
}

bool IsCalendarDatetime(const char* text) {
  if (text == nullptr) return false;
  const DatetimeFields f = ReadDatetime(text);
  struct tm local;
  time_t secs;
  if (f.count < 3 || f.year <= 1899 || !LocalOf(f, local, secs)) return false;
  // Normalisation moved a field that lay outside its range (2020-02-30 into
  // March, 25:00 into the next day).
  return local.tm_year == f.year - 1900 && local.tm_mon == f.month - 1 && local.tm_mday == f.day &&
         local.tm_hour == f.hour && local.tm_min == f.minute && local.tm_sec == f.second && f.milli >= 0 &&
         f.milli <= 999;
}

long long TimeToInt(const char* time_of_day, struct tm* out) {
  std::string text = std::string("1900-01-01 ") + (time_of_day != nullptr ? time_of_day : "");
  long long ms = 0;
  int count = StrToDatetime(text.c_str(), out, ms);
  return count > 5 ? ms : 0;
}

std::string TimeReFormat(const char* time_of_day) {
  // Parsed directly rather than through TimeToInt so that missing fields
  // count as 0 instead of leaving the milliseconds undefined.
  std::string text = std::string("1900-01-01 ") + (time_of_day != nullptr ? time_of_day : "");
  struct tm local;
  std::memset(&local, 0, sizeof local);
  long long ms = 0;
  long long milli = 0;
  if (StrToDatetime(text.c_str(), &local, ms) > 0) {
    time_t secs;
    struct tm again = local;
    if (MakeLocal(again, secs)) milli = ms - static_cast<long long>(secs) * 1000;
  }
  return TmFormatTime(&local, milli);
}

int IntDateToTime(int yyyymmdd, struct tm* out) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", yyyymmdd);
  int year = 0, month = 0, day = 0;
  int count = FieldCount(std::sscanf(digits, "%4d%2d%2d", &year, &month, &day));
  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_isdst = -1;
  time_t secs;
  MakeLocal(local, secs);
  if (out != nullptr) *out = local;
  return count;
}

long DatetimeToIntDate(const char* text, struct tm* out, long long /*unused*/) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  long long ms = 0;
  if (StrToDatetime(text, &local, ms) <= 2) return 0;
  if (out != nullptr) *out = local;
  char digits[32] = {0};
  strftime(digits, sizeof digits, "%Y%m%d", &local);
  return std::strtol(digits, nullptr, 10);
}

std::string ToDateTime(long long ms, char* date, char* time) {
  long long secs = FloorDiv(ms, 1000);
  long long milli = MsPart(ms);
  struct tm local;
  BreakLocal(secs, local);
  char date_text[48];
  char time_text[64];
  std::snprintf(date_text, sizeof date_text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  std::snprintf(time_text, sizeof time_text, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min,
                local.tm_sec, milli);
  if (date != nullptr) CopyCut(date, 11, date_text);
  if (time != nullptr) CopyCut(time, 13, time_text);
  std::string result;
  result.reserve(24);
  result.append(date_text).append(1, ' ').append(time_text);
  return result;
}

std::string TmFormatTime(const struct tm* t, long long ms) {
  struct tm zero;
  std::memset(&zero, 0, sizeof zero);
  if (t == nullptr) t = &zero;
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03lld", t->tm_hour, t->tm_min, t->tm_sec, ms);
  return text;
}

std::string get_time(const char* format) {
  if (format == nullptr) return std::string();
  struct tm local = NowLocal();
  char text[64];
  size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

std::string get_nowtime(const char* format) { return get_time(format); }

std::string getmilliseconds() {
  long long milli = 0;
  struct tm local = NowLocal(&milli);
  char text[64];
  size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%lld", milli);
  return text;
}

const char* GetFormatedTime() {
  thread_local char text[7];
  struct tm local = NowLocal();
  std::snprintf(text, sizeof text, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

long long DateTimeCutDay(long long ms) {
  long long secs = FloorDiv(ms, 1000);
  struct tm local;
  if (!BreakLocal(secs, local)) return SecondsToMs(secs);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Midnight may lie on the other side of a daylight-saving change than `ms`.
  local.tm_isdst = -1;
  time_t midnight;
  if (!MakeLocal(local, midnight)) return SecondsToMs(secs);
  return SecondsToMs(midnight);
}

long long DateTimeCutSec(long long ms) {
  long long secs = FloorDiv(ms, 1000);
  struct tm local;
  if (!BreakLocal(secs, local)) return SecondsToMs(secs);
  local.tm_sec = 0;
  // The daylight flag stays the one of `ms`: the start of its minute has the
  // same offset, and inside the hour repeated when daylight saving ends the
  // flag is what tells the two hours apart.
  time_t minute;
  if (!MakeLocal(local, minute)) return SecondsToMs(secs);
  return SecondsToMs(minute);
}

namespace {

void BarTimes(long day, long minute, int type, double& begin, double& end);

// The local day (yyyymmdd) of epoch seconds; 0 when there is none.
int LocalDayOf(double secs) {
  struct tm local;
  if (!std::isfinite(secs) || !BreakLocal(static_cast<long long>(std::floor(secs)), local)) return 0;
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

struct BarTimeKey {
  long day;
  long minute;
  int type;
  bool operator==(const BarTimeKey& other) const {
    return day == other.day && minute == other.minute && type == other.type;
  }
};
struct BarTimeHash {
  size_t operator()(const BarTimeKey& key) const {
    return std::hash<long>()(key.day) ^ (std::hash<long>()(key.minute) * 31u) ^
           (static_cast<size_t>(key.type) << 20);
  }
};
struct BarTimeValue {
  double begin;
  double end;
  int begin_day;
};
using BarTimeMap = std::unordered_map<BarTimeKey, BarTimeValue, BarTimeHash>;
constexpr size_t kMaxBarTimes = 1 << 16;

// The times every thread has worked out, behind the threads' own caches: the
// threads that load a backtest's bars live for one run, so without it each
// of them would work out every day again in every run. Its zone is that of
// its entries; a thread keeping a time under another zone empties it first.
struct SharedBarTimes {
  std::mutex mutex;  // guards the two below
  BarTimeMap times;
  std::string zone;
};

SharedBarTimes& Shared() {
  static SharedBarTimes* shared = new SharedBarTimes();  // never destroyed: threads may outlive statics
  return *shared;
}

bool FindShared(const std::string& zone, const BarTimeKey& key, BarTimeValue& times) {
  SharedBarTimes& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.zone != zone) return false;
  const auto found = shared.times.find(key);
  if (found == shared.times.end()) return false;
  times = found->second;
  return true;
}

// Copies every shared time of `zone` into `times`, under one lock: a thread
// starting out takes what the others worked out at once instead of one
// look-up under the lock per time.
void CopyShared(const std::string& zone, BarTimeMap& times) {
  SharedBarTimes& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.zone != zone) return;
  times.reserve(shared.times.size());
  times.insert(shared.times.begin(), shared.times.end());
}

void KeepShared(const std::string& zone, const BarTimeKey& key, const BarTimeValue& times) {
  SharedBarTimes& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.zone != zone || shared.times.size() >= kMaxBarTimes) {
    shared.times.clear();
    shared.zone = zone;
  }
  shared.times.emplace(key, times);
}

}  // namespace

// The bar times already worked out on this thread: every symbol's reply
// carries the same days, and each costs two mktime calls and a localtime.
// Dropped whole when the time zone text changes or it grows past its bound.
// A thread's first batch (and the first after its cache was dropped) starts
// from a copy of the times of every thread (SharedBarTimes); a time this
// thread has not seen is looked for there before it is worked out.
struct BarTimeBatch::Cache {
  BarTimeMap times;
  std::string zone;  // the TZ text the entries were made under
};

BarTimeBatch::BarTimeBatch() {
  Cache& cache = PerThread<Cache>();
  std::string zone = TimeZoneText();
  if (cache.zone != zone) {
    cache.times.clear();
    cache.zone = std::move(zone);
  }
  if (cache.times.empty()) CopyShared(cache.zone, cache.times);
  m_cache = &cache;
}

void BarTimeBatch::Times(long barDate, long time, long date, int type, double& begin, double& end,
                         int& begin_day) {
  long day = barDate;
  long minute = time;
  if (time == date) {
    day = date;
    minute = 0;
  }
  // An unknown type leaves the end as it was: nothing to remember.
  if (type < 0 || type > 8) {
    BarTimes(day, minute, type, begin, end);
    begin_day = LocalDayOf(begin);
    return;
  }
  if (m_cache->times.size() >= kMaxBarTimes) m_cache->times.clear();
  const BarTimeKey key{day, minute, type};
  const auto found = m_cache->times.find(key);
  if (found != m_cache->times.end()) {
    begin = found->second.begin;
    end = found->second.end;
    begin_day = found->second.begin_day;
    return;
  }
  BarTimeValue times{};
  if (!FindShared(m_cache->zone, key, times)) {
    BarTimes(day, minute, type, times.begin, times.end);
    times.begin_day = LocalDayOf(times.begin);
    KeepShared(m_cache->zone, key, times);
  }
  begin = times.begin;
  end = times.end;
  begin_day = times.begin_day;
  m_cache->times.emplace(key, times);
}

void BarDateTimetoDbl(long barDate, long time, long date, int type, double& begin, double& end) {
  int begin_day = 0;
  BarTimeBatch().Times(barDate, time, date, type, begin, end, begin_day);
}

namespace {

void BarTimes(long day, long minute, int type, double& begin, double& end) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%8ld", day);
  int year = 0, month = 0, mday = 0;
  std::sscanf(digits, "%4d%2d%2d", &year, &month, &mday);

  struct tm local;
  std::memset(&local, 0, sizeof local);
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = mday;
  local.tm_min = ClampToInt(minute);
  local.tm_isdst = -1;
  time_t secs;
  if (!MakeLocal(local, secs)) {
    begin = 0;
    end = 0;
    return;
  }
  begin = static_cast<double>(secs);

  switch (type) {
    case 0:
      local.tm_min += 5;
      break;
    case 1:
      local.tm_min += 15;
      break;
    case 2:
      local.tm_min += 30;
      break;
    case 3:
      local.tm_min += 60;
      break;
    case 7:
      local.tm_min += 1;
      break;
    case 4:
      local.tm_hour += 15;
      break;
    case 5:
      local.tm_mday += 6;
      local.tm_hour += 15;
      break;
    case 6:
      local.tm_mon += 1;
      local.tm_mday -= 1;
      local.tm_hour += 15;
      break;
    case 8:
      local.tm_year += 1;
      local.tm_mday -= 1;
      local.tm_hour += 15;
      break;
    default:
      return;
  }
  // The end may fall on the other side of a daylight-saving change.
  local.tm_isdst = -1;
  if (!MakeLocal(local, secs)) {
    begin = 0;
    end = 0;
    return;
  }
  end = static_cast<double>(secs);
}

}  // namespace

long long getmillisectime() { return ClockNowMs(); }

double getdbltime() { return static_cast<double>(ClockNowMicros()) / 1e6; }

long long getlongtime() { return FloorDiv(ClockNowMs(), 1000); }

int get_weekday() { return NowLocal().tm_wday; }

int get_hour() { return NowLocal().tm_hour; }

int get_min() { return NowLocal().tm_min; }

int day_of_year(unsigned year, unsigned month, unsigned day) {
  bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long long total = day;
  for (unsigned m = 1; m < month && m <= 12; ++m) {
    total += kDays[m - 1];
    if (m == 2 && leap) total += 1;
  }
  return ClampToInt(static_cast<long>(total));
}

std::string TimeZoneText() {
#ifdef _WIN32
  char text[256];
  const DWORD length = ::GetEnvironmentVariableA("TZ", text, sizeof text);
  return length > 0 && length < sizeof text ? std::string(text, length) : std::string();
#else
  const char* zone = std::getenv("TZ");
  return zone != nullptr ? zone : "";
#endif
}

void SetUpTimeZone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

}  // namespace BaseUtilT
