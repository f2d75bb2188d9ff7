// The K-line range request through the local data server's cache: the
// server answers with the bars it holds for the range and the sub-ranges it
// lacks; only those are fetched remotely (by the trading-day count road) and
// stored back, so a range asked again is answered locally.
//
// Stored and fetched bars are merged by their begin instant: the result is
// ascending with one bar per instant, limited to the dates of the request,
// whatever the boundaries of the sub-ranges. Nothing that could poison the
// cache is stored: no bars when a remote fetch failed, and never a bar or a
// range reaching today (today's bar is not final) or later. When the local
// data server cannot be reached or fails, the whole range is fetched
// remotely.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/ProtocolConvert.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/PProtocolQry.h"

namespace VQApi {

namespace {

constexpr int kNoArray = 81081;
constexpr int kUnsupported = 81084;
constexpr int kBadDate = 81085;
constexpr int kNoLink = 81098;
// The number that heads the kit's keys in the local cache.
constexpr int kCacheGroup = 1;

// Log texts in GBK: ",需要查询远程数据\n", ",数据查询到了\n",
// ",数据还有其他要查的\n" and ",插入成功！！！！！！！！！！！！！！\n".
constexpr char kNeedRemote[] = ",\xD0\xE8\xD2\xAA\xB2\xE9\xD1\xAF\xD4\xB6\xB3\xCC\xCA\xFD\xBE\xDD\n";
constexpr char kFetched[] = ",\xCA\xFD\xBE\xDD\xB2\xE9\xD1\xAF\xB5\xBD\xC1\xCB\n";
constexpr char kMoreToFetch[] = ",\xCA\xFD\xBE\xDD\xBB\xB9\xD3\xD0\xC6\xE4\xCB\xFB\xD2\xAA\xB2\xE9\xB5\xC4\n";
constexpr char kInserted[] =
    ",\xB2\xE5\xC8\xEB\xB3\xC9\xB9\xA6\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3"
    "\xA1"
    "\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\xA3\xA1\n";

using BarArray = MyDataArray<Bar>;
using HeldBars = std::unique_ptr<BarArray, ReleaseResult>;
// Bars by their begin instant in whole seconds.
using BarsByBegin = std::map<long long, Bar>;

long long BeginKey(double bob) { return static_cast<long long>(bob); }

// An instant of a date or date-time text cut to its minute; false when the
// text does not parse.
bool MinuteOf(const std::string& text, long long& ms) {
  struct tm parsed = {};
  if (BaseUtilT::StrToDatetime(text.c_str(), &parsed, ms) <= 2) return false;
  ms = BaseUtilT::DateTimeCutSec(ms);
  return true;
}

struct Range {
  long long begin;
  long long end;
  bool operator==(const Range& other) const { return begin == other.begin && end == other.end; }
};

// What one remote fetch brought: the bars dated inside its range, and the
// status of the request (0 when it succeeded).
struct Fetch {
  std::vector<Bar> bars;
  int status = 0;
};

}  // namespace

MyDataArray<Bar>* VQUserApi::ReqQuoteGetKlineSectionPP(Strategy* strategy, const std::string& symbol,
                                                       const std::string& start, const std::string& end,
                                                       const std::string& frequency, int adjust) {
  BarArray* result = NewResult<BarArray>("ReqQuoteGetKlineSectionPP");
  if (result == nullptr) return nullptr;
  auto finish = [result](int status) {
    result->set_status(status);
    return result;
  };
  if (!BasicLinkOpen()) return finish(kNoLink);
  if (CustomerCodeToStandardCodeBySecurity(symbol.c_str()).empty()) {
    result->release();
    return nullptr;
  }
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  if (util_stoe(frequency, type) != 0) {
    AccessLog(kLogInfo, "not supported frequency\n");
    return finish(kUnsupported);
  }
  long long begin_ms = 0;
  long long end_ms = 0;
  if (!MinuteOf(start, begin_ms) || !MinuteOf(end, end_ms)) return finish(kBadDate);
  const int first_day = DayOfMs(begin_ms);
  const int last_day = DayOfMs(end_ms);
  if (first_day > last_day) {
    result->release();
    return nullptr;
  }
  // Within one day a reversed time of day asks for that day alone.
  if (end_ms < begin_ms) end_ms = begin_ms;

  BarsByBegin merged;
  auto fetch = [&](const std::string& from, const std::string& to, int from_day, int to_day) {
    Fetch out;
    HeldBars fetched(ReqQuoteGetKlineSection(strategy, symbol, from, to, frequency, adjust));
    if (!fetched) {
      out.status = kNoArray;
      return out;
    }
    AccessLog(kLogInfo, symbol + kFetched);
    out.status = fetched->status();
    for (int i = 0; i < fetched->count(); ++i) {
      const Bar& bar = fetched->at(i);
      const int day = DayOfBarBegin(bar.bob);
      if (day < from_day || day > to_day) continue;
      out.bars.push_back(bar);
      merged[BeginKey(bar.bob)] = bar;
    }
    return out;
  };

  std::string user_token;
  std::string strategy_id;
  RuntimeIdentity(strategy, user_token, strategy_id);
  PProtocolDeal deal(TermCaller{user_token, strategy_id, get_pc_client_pipe()});
  std::unique_ptr<PProtocol::QueryRsp> stored(deal.QueryTerm(symbol, begin_ms, end_ms, type, kCacheGroup));
  int status = 0;
  if (!stored) {
    AccessLog(kLogError, symbol + ": the local data server gave no usable answer, fetching " + start + "---" +
                             end + " remotely\n");
    status = fetch(start, end, first_day, last_day).status;
  } else {
    for (PProtocol::Bar& bar : stored->bars) merged[BeginKey(bar.bob)] = PProcotolBarToBar(bar);
    if (stored->need_fetch) {
      AccessLog(kLogInfo, symbol + kNeedRemote);
      std::vector<Range> missing{{stored->missing_begin, stored->missing_end}};
      const Range second{stored->missing2_begin, stored->missing2_end};
      if (second.end != 0 && !(second == missing.front())) {
        AccessLog(kLogInfo, symbol + kMoreToFetch);
        missing.push_back(second);
      }
      std::vector<Bar> fetched_bars;
      for (const Range& range : missing) {
        Fetch got = fetch(BaseUtilT::ToDateTime(range.begin), BaseUtilT::ToDateTime(range.end),
                          DayOfMs(range.begin), DayOfMs(range.end));
        if (got.status != 0 && status == 0) status = got.status;
        fetched_bars.insert(fetched_bars.end(), got.bars.begin(), got.bars.end());
      }
      // Stored back only when every fetch succeeded, and only up to the end
      // of yesterday: today's bar may still change.
      const long long today_ms = BaseUtilT::DateTimeCutDay(BaseUtilT::ClockNowMs());
      const long long first = missing.front().begin;
      const long long last = std::min(missing.back().end, today_ms - 1);
      std::vector<PProtocol::Bar> to_store;
      for (Bar& bar : fetched_bars) {
        if (static_cast<long long>(bar.bob) * 1000 < today_ms) to_store.push_back(BarToPProcotolBar(bar));
      }
      if (status == 0 && !to_store.empty() && first <= last) {
        std::unique_ptr<PProtocol::QueryRsp> inserted(
            deal.InsertTerm(symbol, to_store, first, last, type, kCacheGroup));
        if (inserted->error == 0) AccessLog(kLogInfo, symbol + kInserted);
      }
    }
  }
  for (const auto& entry : merged) {
    const int day = DayOfBarBegin(entry.second.bob);
    if (day >= first_day && day <= last_day) result->push(entry.second);
  }
  return finish(status);
}

}  // namespace VQApi
