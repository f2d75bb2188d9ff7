// K-line range requests of the request client: the bars of one symbol
// between two dates, either by one by-date request ("kline"/"getKLineByDate")
// or as a number of daily bars counted back from today in trading days
// ("quote"/"getKLine"). Both keep only bars dated on trading days from the
// start date up to today, so bars of weekends, holidays, days before the
// start and days after today never reach the result.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/KLineBar.h"
#include "bizreqrsp/TradingCalendar.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// Today's bar counts once the clock passes 09:00:01.500 local time.
constexpr long long kTodayBarAfterMs = 32401500;

// Log texts in GBK: ",需要查询远程数据[" and ",交易日天数[".
constexpr char kRemoteQuery[] = ",\xD0\xE8\xD2\xAA\xB2\xE9\xD1\xAF\xD4\xB6\xB3\xCC\xCA\xFD\xBE\xDD[";
constexpr char kTradingDayCount[] = ",\xBD\xBB\xD2\xD7\xC8\xD5\xCC\xEC\xCA\xFD[";

using BarArray = MyDataArray<Bar>;
using FetchLastN = BarArray* (VQUserApi::*)(Strategy*, const std::string&, const std::string&, int, int, int);

// The trading days of the symbol's market from the start's day up to today:
// kErrInternalMemory for a market outside the market table, kErrBadDateFormat for a start that does
// not parse or lies after today, or the calendar's status.
int TradingDaysToToday(VQUserApi& api, const std::string& symbol, const std::string& start, int today,
                       std::vector<int>& days) {
  const std::string market = CustomerCodeGetMarket(symbol.c_str());
  if (!IsKnownMarket(market)) return kErrInternalMemory;
  const int first = DayOfText(start);
  if (first == 0) return kErrBadDateFormat;
  return TradingDaysBetween(api, market, first, today, days);
}

bool IsTradingDay(const std::vector<int>& ascending_days, const Bar& bar) {
  return std::binary_search(ascending_days.begin(), ascending_days.end(), DayOfBarBegin(bar.bob));
}

// The frequency's type, or kErrUnsupported after logging why it is refused.
int FrequencyType(const std::string& frequency, BEC::E_K_LINE_TYPE& type) {
  if (util_stoe(frequency, type) == 0) return 0;
  AccessLog(kLogInfo, "not supported frequency\n");
  return kErrUnsupported;
}

// The bars of the section roads, counted in trading days: the count of days
// of `days` up to the end day and the offset of the most recent bars to
// leave out (see ReqQuoteGetKlineSection).
struct Section {
  int count = 0;
  int offset = 0;
};

Section CountSection(const std::vector<int>& days, int end_day, int today, long long now_ms) {
  const auto first_after = std::upper_bound(days.begin(), days.end(), end_day);
  const auto first_at_or_after = std::lower_bound(days.begin(), days.end(), end_day);
  Section section;
  section.count = static_cast<int>(first_after - days.begin());
  const int after = static_cast<int>(days.end() - first_after);
  if (first_at_or_after == days.end()) {
    section.offset = 0;
  } else if (section.count == 0) {
    section.offset = static_cast<int>(days.size());
  } else {
    section.offset = after + 1;
  }
  const bool today_bar =
      !days.empty() && days.back() == today && now_ms > BaseUtilT::DateTimeCutDay(now_ms) + kTodayBarAfterMs;
  if (today_bar) --section.offset;
  return section;
}

// The section roads: the date range becomes a count of daily bars and an
// offset back from today, `fetch` asks for them, and the bars dated on
// trading days from the start up to today are kept.
BarArray* SectionRequest(VQUserApi& api, const char* name, FetchLastN fetch, Strategy* strategy,
                         const std::string& symbol, const std::string& start, const std::string& end,
                         const std::string& frequency, int adjust) {
  AccessLog(kLogInfo, symbol + kRemoteQuery + start + "---" + end + "]\n");
  BarArray* bars = NewResult<BarArray>(name);
  if (bars == nullptr) return nullptr;
  auto finish = [bars](int status) {
    bars->set_status(status);
    return bars;
  };
  if (!api.BasicLinkOpen()) return finish(kErrNoTerminalService);
  if (CustomerCodeToStandardCodeBySecurity(symbol.c_str()).empty()) return finish(kErrDynamicParamCall);
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  if (FrequencyType(frequency, type) != 0) return finish(kErrUnsupported);
  if (type != BEC::E_KLT_DAY) {
    // The count is made of trading days, which only daily bars match.
    AccessLog(kLogInfo, "a range counted in trading days needs daily bars\n");
    return finish(kErrUnsupported);
  }
  const int first = DayOfText(start);
  const int last = DayOfText(end);
  if (first == 0 || last == 0 || first > last) return finish(kErrBadDateFormat);

  const long long now_ms = BaseUtilT::ClockNowMs();
  const int today = DayOfMs(now_ms);
  std::vector<int> days;
  const int calendar = TradingDaysToToday(api, symbol, start, today, days);
  if (calendar != 0) return finish(calendar);
  const Section section = CountSection(days, last, today, now_ms);
  AccessLog(kLogInfo, symbol + kTradingDayCount + std::to_string(section.count) + "]\n");

  std::unique_ptr<BarArray, ReleaseResult> fetched(
      (api.*fetch)(strategy, symbol, frequency, section.count, section.offset, adjust));
  if (!fetched) return finish(kErrInternalMemory);
  const Bar* fetched_bars = fetched->data();
  for (int i = 0; i < fetched->count(); ++i) {
    if (IsTradingDay(days, fetched_bars[i])) bars->push(fetched_bars[i]);
  }
  // A failed count request keeps the bars it brought and shows its status.
  bars->set_status(fetched->status());
  return bars;
}

}  // namespace

MyDataArray<Bar>* VQUserApi::ReqKLineGetKlineByDate(Strategy* /*strategy*/, const std::string& symbol,
                                                    const std::string& start, const std::string& end,
                                                    const std::string& frequency, int adjust,
                                                    std::pmr::memory_resource* memory) {
  BarArray* bars = NewResult<BarArray>("ReqKLineGetKlineByDate", memory);
  if (bars == nullptr) return nullptr;
  auto finish = [bars](int status) {
    bars->set_status(status);
    return bars;
  };
  if (!BasicLinkOpen()) return finish(kErrNoTerminalService);
  if (EndsWith(frequency.c_str(), "m")) {
    AccessLog(kLogInfo, "not supported minutes frequency\n");
    return finish(kErrUnsupported);
  }
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  if (FrequencyType(frequency, type) != 0) return finish(kErrUnsupported);

  std::vector<int> days;
  const int calendar = TradingDaysToToday(*this, symbol, start, DayOfMs(BaseUtilT::ClockNowMs()), days);
  if (calendar != 0) return finish(calendar);

  RequestPlan plan;
  plan.name = "ReqKLineGetKlineByDate";
  const int status = RunRequest(
      plan, [&](int id) { return PackGetKLineByDate(id, symbol, start, end, type, adjust); },
      [&](envelope::Packet& reply) {
        // Decoded whole before the first bar is pushed, so a reply that does
        // not decode leaves the array empty.
        BEC::KLineDateRsp rsp;
        reply.get("rsp", rsp);
        bars->reserve(rsp.bars.size());
        BaseUtilT::BarTimeBatch times;
        Bar bar;
        for (const BEC::KLineDesc& desc : rsp.bars) {
          const int day = KLineDescToBar(desc, symbol, rsp.frequency, times, bar);
          if (std::binary_search(days.begin(), days.end(), day)) bars->push(bar);
        }
      });
  return finish(status);
}

MyDataArray<Bar>* VQUserApi::ReqQuoteGetKlineSection(Strategy* strategy, const std::string& symbol,
                                                     const std::string& start, const std::string& end,
                                                     const std::string& frequency, int adjust) {
  return SectionRequest(*this, "ReqQuoteGetKlineSection", &VQUserApi::ReqQuoteGetKlineN, strategy, symbol,
                        start, end, frequency, adjust);
}

MyDataArray<Bar>* VQUserApi::ReqQuoteGetKlineSection2(Strategy* strategy, const std::string& symbol,
                                                      const std::string& start, const std::string& end,
                                                      const std::string& frequency, int adjust) {
  return SectionRequest(*this, "ReqQuoteGetKlineSection2", &VQUserApi::ReqQuoteGetKlineNRaw, strategy, symbol,
                        start, end, frequency, adjust);
}

}  // namespace VQApi
