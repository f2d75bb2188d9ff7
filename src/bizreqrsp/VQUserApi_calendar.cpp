// Calendar requests of the request client: holidays, trading days and the
// trading day before or after a date, answered from the holiday cache
// (TradingCalendar.h).
#include <cstdio>
#include <vector>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/TradingCalendar.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/result_codes.h"

namespace VQApi {

namespace {

// Room of the caller's buffer for a trading day: ten characters and the zero.
constexpr std::size_t kDayBuffer = 11;

using DateArray = MyDataArray<TradingDate>;

// Turns a status and a list of day numbers into the result container and returns the same pointer,
// so callers can end with it. On a non-zero status the days are ignored and no record is pushed,
// even if the calendar had already put some in the list.
DateArray* Finish(DateArray* dates, int status, const std::vector<int>& days) {
  dates->set_status(status);
  if (status != 0) return dates;
  TradingDate record;
  for (int day : days) {
    CopyText(record.date, DayText(day));
    dates->push(record);
  }
  return dates;
}

// The first and last day of a range; kErrBadDateFormat when either does not parse or the
// first lies after the last.
int RangeDays(const std::string& start, const std::string& end, int& first, int& last) {
  // The checks below rely on DayOfText giving 0 for a text that is not a date. Both outputs are
  // written even when the range is refused, so use them only after a 0 return.
  first = DayOfText(start);
  last = DayOfText(end);
  // Equal days pass, so a range of a single day is valid.
  if (first == 0 || last == 0 || first > last) return kErrBadDateFormat;
  return 0;
}

// Shared by the previous-day and next-day requests: `step` is -1 or 1, and the answer goes into
// `out` as text while the return value carries the status.
int StepRequest(VQUserApi& api, const std::string& market, const std::string& date, char* out, int step) {
  if (out == nullptr) return kErrInternalMemory;
  // Emptied before the other checks, so every later error return leaves an empty text and not a
  // stale date.
  out[0] = '\0';
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  if (!IsKnownMarket(market)) return kErrUnsupported;
  const int day = DayOfText(date);
  if (day == 0) return kErrBadDateFormat;
  int found = 0;
  const int status = StepTradingDay(api, market, day, step, found);
  if (status != 0) return status;
  // The write is bounded by kDayBuffer, not by the caller's real size, so `out` must have room for
  // 11 bytes.
  std::snprintf(out, kDayBuffer, "%s", DayText(found).c_str());
  return 0;
}

}  // namespace

MyDataArray<TradingDate>* VQUserApi::ReqQuoteGetHoliday(Strategy* /*strategy*/, const std::string& market,
                                                        int year) {
  DateArray* dates = NewResult<DateArray>("ReqQuoteGetHoliday");
  if (dates == nullptr) return nullptr;
  std::vector<int> days;
  // Finish takes `days` by reference, so it sees the filled list: the calendar call, being an
  // argument, completes before Finish's body starts.
  return Finish(dates, HolidaysOfYear(*this, market, year, days), days);
}

MyDataArray<TradingDate>* VQUserApi::ReqQuoteGetHoliday(Strategy* /*strategy*/, const std::string& market,
                                                        const std::string& start, const std::string& end) {
  DateArray* dates = NewResult<DateArray>("ReqQuoteGetHoliday");
  if (dates == nullptr) return nullptr;
  std::vector<int> days;
  if (!BasicLinkOpen()) return Finish(dates, kErrNoTerminalService, days);
  int first = 0;
  int last = 0;
  int status = RangeDays(start, end, first, last);
  // Only the years of the two dates are passed on, so a range from December 2023 to January 2024
  // asks for 2023 and 2024 as whole years.
  if (status == 0) status = HolidaysOfYears(*this, market, YearOf(first), YearOf(last), days);
  return Finish(dates, status, days);
}

MyDataArray<TradingDate>* VQUserApi::ReqQuoteGetTradingDay(Strategy* /*strategy*/, const std::string& market,
                                                           const std::string& start, const std::string& end) {
  DateArray* dates = NewResult<DateArray>("ReqQuoteGetTradingDay");
  if (dates == nullptr) return nullptr;
  std::vector<int> days;
  if (!BasicLinkOpen()) return Finish(dates, kErrNoTerminalService, days);
  // An unknown market is answered with null, not with a status, so the container is released here
  // because the caller never receives it. With the link down the check above comes first and the
  // caller gets a container instead.
  if (!IsKnownMarket(market)) {
    dates->release();
    return nullptr;
  }
  int first = 0;
  int last = 0;
  int status = RangeDays(start, end, first, last);
  // Skipped for a bad range, which leaves `days` empty and the date error as the result's status.
  if (status == 0) status = TradingDaysBetween(*this, market, first, last, days);
  return Finish(dates, status, days);
}

int VQUserApi::ReqQuoteGetPeviousTradingDay(Strategy* /*strategy*/, const std::string& market,
                                            const std::string& date, char* out) {
  return StepRequest(*this, market, date, out, -1);
}

int VQUserApi::ReqQuoteGetNextTradingDay(Strategy* /*strategy*/, const std::string& market,
                                         const std::string& date, char* out) {
  return StepRequest(*this, market, date, out, 1);
}

}  // namespace VQApi
