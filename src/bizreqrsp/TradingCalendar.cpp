#include "bizreqrsp/TradingCalendar.h"

#include <algorithm>
#include <cstdio>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {}  // namespace

std::string HolidayCache::Key(const std::string& market, int year) { return market + std::to_string(year); }

bool HolidayCache::Find(const std::string& key, std::vector<int>& days) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_years.find(key);
  if (found == m_years.end()) return false;
  days = found->second;
  return true;
}

void HolidayCache::Store(const std::string& key, const std::vector<int>& days) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_years[key] = days;
}

HolidayCache& tradingday_buf() {
  // Never destroyed: a strategy thread may still ask while the process ends.
  static HolidayCache* const cache = new HolidayCache();
  return *cache;
}

bool IsKnownMarket(const std::string& market) { return market_str_to_type.count(market) != 0; }

int HolidaysOfYear(VQUserApi& api, const std::string& market, int year, std::vector<int>& days) {
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  const std::string key = HolidayCache::Key(market, year);
  if (tradingday_buf().Find(key, days)) return 0;
  std::lock_guard<std::mutex> fetching(tradingday_buf().FetchMutex());
  if (tradingday_buf().Find(key, days)) return 0;  // another thread fetched it meanwhile

  std::vector<int> answered;
  RequestPlan plan;
  plan.name = "ReqQuoteGetHoliday";
  const int status = api.RunRequest(
      plan, [&](int id) { return api.PackGetHoliday(id, market, year); },
      [&](envelope::Packet& reply) {
        QUOTE::HoliDayRsp rsp;
        reply.get("rsp", rsp);
        answered.reserve(rsp.dates.size());
        for (int date : rsp.dates) {
          // A number that holds no date cannot be a holiday.
          const int day = DayOfServerDate(date);
          if (day != 0) answered.push_back(day);
        }
      });
  if (status != 0) return status;
  tradingday_buf().Store(key, answered);
  days = std::move(answered);
  return 0;
}

int HolidaysOfYears(VQUserApi& api, const std::string& market, int first_year, int last_year,
                    std::vector<int>& days) {
  std::vector<int> all;
  int repeats = 2;
  for (int year = first_year; year <= last_year; ++year) {
    std::vector<int> of_year;
    int status = HolidaysOfYear(api, market, year, of_year);
    while (status == kErrTimeout && --repeats > 0) {
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "[ holiday ] get time out retrying \n");
      status = HolidaysOfYear(api, market, year, of_year);
    }
    // Without this year's holidays every count over it would be wrong.
    if (status != 0) return status;
    all.insert(all.end(), of_year.begin(), of_year.end());
  }
  days = std::move(all);
  return 0;
}

int TradingDaysBetween(VQUserApi& api, const std::string& market, int first_day, int last_day,
                       std::vector<int>& days) {
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  if (first_day > last_day) return kErrBadDateFormat;
  std::vector<int> holidays;
  const int status = HolidaysOfYears(api, market, YearOf(first_day), YearOf(last_day), holidays);
  if (status != 0) return status;
  std::sort(holidays.begin(), holidays.end());

  std::vector<int> trading;
  for (int day = first_day; day <= last_day; day = AddDays(day, 1)) {
    if (IsWeekend(day) || std::binary_search(holidays.begin(), holidays.end(), day)) continue;
    trading.push_back(day);
  }
  days = std::move(trading);
  return 0;
}

int StepTradingDay(VQUserApi& api, const std::string& market, int day, int step, int& found) {
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  const int year = YearOf(day);
  std::vector<int> holidays;
  const int status = step < 0 ? HolidaysOfYears(api, market, year - 1, year, holidays)
                              : HolidaysOfYears(api, market, year, year + 1, holidays);
  if (status != 0) return status;
  std::sort(holidays.begin(), holidays.end());

  int candidate = AddDays(day, step);
  while (IsWeekend(candidate) || std::binary_search(holidays.begin(), holidays.end(), candidate)) {
    candidate = AddDays(candidate, step);
  }
  found = candidate;
  return 0;
}

}  // namespace VQApi
