// K-line range requests of the request client: the bars of one symbol
// between two dates by one by-date request ("kline"/"getKLineByDate"). Only
// bars dated on trading days from the start date up to today are kept, so
// bars of weekends, holidays, days before the start and days after today
// never reach the result.
#include <algorithm>
#include <string>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/KLineBar.h"
#include "bizreqrsp/TradingCalendar.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/access_log.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/util_time_clock.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {

constexpr int kNoArray = 81081;
constexpr int kUnsupported = 81084;
constexpr int kBadDate = 81085;
constexpr int kNoLink = 81098;

using BarArray = MyDataArray<Bar>;

// The trading days of the symbol's market from the start's day up to today:
// 81081 for a market outside the market table, 81085 for a start that does
// not parse or lies after today, or the calendar's status.
int TradingDaysToToday(VQUserApi& api, const std::string& symbol, const std::string& start, int today,
                       std::vector<int>& days) {
  const std::string market = CustomerCodeGetMarket(symbol.c_str());
  if (!IsKnownMarket(market)) return kNoArray;
  const int first = DayOfText(start);
  if (first == 0) return kBadDate;
  return TradingDaysBetween(api, market, first, today, days);
}

bool IsTradingDay(const std::vector<int>& ascending_days, const Bar& bar) {
  return std::binary_search(ascending_days.begin(), ascending_days.end(), DayOfBarBegin(bar.bob));
}

// The frequency's type, or 81084 after logging why it is refused.
int FrequencyType(const std::string& frequency, BEC::E_K_LINE_TYPE& type) {
  if (util_stoe(frequency, type) == 0) return 0;
  AccessLog(kLogInfo, "not supported frequency\n");
  return kUnsupported;
}

}  // namespace

MyDataArray<Bar>* VQUserApi::ReqKLineGetKlineByDate(Strategy* /*strategy*/, const std::string& symbol,
                                                    const std::string& start, const std::string& end,
                                                    const std::string& frequency, int adjust) {
  BarArray* bars = NewResult<BarArray>("ReqKLineGetKlineByDate");
  if (bars == nullptr) return nullptr;
  auto finish = [bars](int status) {
    bars->set_status(status);
    return bars;
  };
  if (!BasicLinkOpen()) return finish(kNoLink);
  if (EndsWith(frequency.c_str(), "m")) {
    AccessLog(kLogInfo, "not supported minutes frequency\n");
    return finish(kUnsupported);
  }
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  if (FrequencyType(frequency, type) != 0) return finish(kUnsupported);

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
        Bar bar;
        for (const BEC::KLineDesc& desc : rsp.bars) {
          KLineDescToBar(desc, symbol, rsp.frequency, bar);
          if (IsTradingDay(days, bar)) bars->push(bar);
        }
      });
  return finish(status);
}

}  // namespace VQApi
