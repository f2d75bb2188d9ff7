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
// remotely. Stored bars of other frequencies than daily come packed in one
// envelope; a packed list that does not decode fails the request with
// 81095 rather than passing for an empty range.
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/ProtocolConvert.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/PProtocolQry.h"

namespace VQApi {

namespace {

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

// Adds the bars of a minute answer of the local data server: one encoded
// envelope whose attribute "data" holds a BarVec. False, after a log line,
// when it does not decode; nothing is added then.
bool ReadMinutePacket(const std::string& symbol, const Orvex::protocol::Bytes& packet_bytes,
                      BarsByBegin& merged) {
  PProtocol::BarVec found;
  try {
    envelope::Packet packet;
    std::size_t length = packet_bytes.size();
    packet.decode(packet_bytes.data(), length);
    packet.get("data", found);
  } catch (const std::exception& e) {
    AccessLog(kLogError, symbol + ": the local data server's minute bars do not decode: " + e.what());
    return false;
  }
  for (PProtocol::Bar& bar : found.bars) merged[BeginKey(bar.bob)] = PProcotolBarToBar(bar);
  return true;
}

// Where the remote fetches of one request go: the request client and the
// request's own symbol, frequency and adjustment.
struct RemoteSource {
  VQUserApi& api;
  Strategy* strategy;
  const std::string& symbol;
  const std::string& frequency;
  int adjust;
};

// Fetches the range from..to remotely and keeps the bars dated from
// from_day to to_day, also merging them into `merged`.
Fetch FetchRemote(const RemoteSource& source, const std::string& from, const std::string& to, int from_day,
                  int to_day, BarsByBegin& merged) {
  Fetch out;
  HeldBars fetched(source.api.ReqQuoteGetKlineSection(source.strategy, source.symbol, from, to,
                                                      source.frequency, source.adjust));
  if (!fetched) {
    out.status = kErrInternalMemory;
    return out;
  }
  AccessLog(kLogInfo, source.symbol + kFetched);
  out.status = fetched->status();
  for (int i = 0; i < fetched->count(); ++i) {
    const Bar& bar = fetched->at(i);
    const int day = DayOfBarBegin(bar.bob);
    if (day < from_day || day > to_day) continue;
    out.bars.push_back(bar);
    merged[BeginKey(bar.bob)] = bar;
  }
  return out;
}

// The sub-ranges the local data server lacks: the first one, and the second
// when the server names a different one.
std::vector<Range> MissingRanges(const std::string& symbol, const PProtocol::QueryRsp& stored) {
  std::vector<Range> missing{{stored.missing_begin, stored.missing_end}};
  const Range second{stored.missing2_begin, stored.missing2_end};
  if (second.end != 0 && !(second == missing.front())) {
    AccessLog(kLogInfo, symbol + kMoreToFetch);
    missing.push_back(second);
  }
  return missing;
}

// Stores fetched bars back into the local cache, over the missing
// sub-ranges and only up to the end of yesterday: today's bar may still
// change.
void StoreBack(PProtocolDeal& deal, const std::string& symbol, std::vector<Bar>& fetched,
               const std::vector<Range>& missing, BEC::E_K_LINE_TYPE type) {
  const long long today_ms = BaseUtilT::DateTimeCutDay(BaseUtilT::ClockNowMs());
  const long long first = missing.front().begin;
  const long long last = std::min(missing.back().end, today_ms - 1);
  std::vector<PProtocol::Bar> to_store;
  for (Bar& bar : fetched) {
    if (static_cast<long long>(bar.bob) * 1000 < today_ms) to_store.push_back(BarToPProcotolBar(bar));
  }
  if (to_store.empty() || first > last) return;
  std::unique_ptr<PProtocol::QueryRsp> inserted(
      deal.InsertTerm(symbol, to_store, first, last, type, kCacheGroup));
  if (inserted->error == 0) AccessLog(kLogInfo, symbol + kInserted);
}

// Fetches the sub-ranges the local data server lacks into `merged` and
// stores them back when the request has not failed so far (`status` 0) and
// every fetch succeeded. Returns `status`, or else the first failing fetch's.
int FillMissing(const RemoteSource& source, PProtocolDeal& deal, const PProtocol::QueryRsp& stored,
                BEC::E_K_LINE_TYPE type, int status, BarsByBegin& merged) {
  AccessLog(kLogInfo, source.symbol + kNeedRemote);
  const std::vector<Range> missing = MissingRanges(source.symbol, stored);
  std::vector<Bar> fetched_bars;
  for (const Range& range : missing) {
    Fetch got = FetchRemote(source, BaseUtilT::ToDateTime(range.begin), BaseUtilT::ToDateTime(range.end),
                            DayOfMs(range.begin), DayOfMs(range.end), merged);
    if (got.status != 0 && status == 0) status = got.status;
    fetched_bars.insert(fetched_bars.end(), got.bars.begin(), got.bars.end());
  }
  if (status == 0) StoreBack(deal, source.symbol, fetched_bars, missing, type);
  return status;
}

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
  if (!BasicLinkOpen()) return finish(kErrNoTerminalService);
  if (CustomerCodeToStandardCodeBySecurity(symbol.c_str()).empty()) {
    result->release();
    return nullptr;
  }
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  if (util_stoe(frequency, type) != 0) {
    AccessLog(kLogInfo, "not supported frequency\n");
    return finish(kErrUnsupported);
  }
  long long begin_ms = 0;
  long long end_ms = 0;
  if (!MinuteOf(start, begin_ms) || !MinuteOf(end, end_ms)) return finish(kErrBadDateFormat);
  const int first_day = DayOfMs(begin_ms);
  const int last_day = DayOfMs(end_ms);
  if (first_day > last_day) {
    result->release();
    return nullptr;
  }
  // Within one day a reversed time of day asks for that day alone.
  if (end_ms < begin_ms) end_ms = begin_ms;

  BarsByBegin merged;
  const RemoteSource source{*this, strategy, symbol, frequency, adjust};
  std::string user_token;
  std::string strategy_id;
  RuntimeIdentity(strategy, user_token, strategy_id);
  PProtocolDeal deal(TermCaller{user_token, strategy_id, get_pc_client_pipe()});
  std::unique_ptr<PProtocol::QueryRsp> stored(deal.QueryTerm(symbol, begin_ms, end_ms, type, kCacheGroup));
  int status = 0;
  if (!stored) {
    AccessLog(kLogError, symbol + ": the local data server gave no usable answer, fetching " + start + "---" +
                             end + " remotely\n");
    status = FetchRemote(source, start, end, first_day, last_day, merged).status;
  } else {
    for (PProtocol::Bar& bar : stored->bars) merged[BeginKey(bar.bob)] = PProcotolBarToBar(bar);
    // Frequencies other than daily come back as one packed list of bars.
    if (!stored->minute_packet.empty() && !ReadMinutePacket(symbol, stored->minute_packet, merged)) {
      status = kErrPacketParse;
    }
    if (stored->need_fetch) status = FillMissing(source, deal, *stored, type, status, merged);
  }
  for (const auto& entry : merged) {
    const int day = DayOfBarBegin(entry.second.bob);
    if (day >= first_day && day <= last_day) result->push(entry.second);
  }
  return finish(status);
}

}  // namespace VQApi
