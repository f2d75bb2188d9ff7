// The trading calendar of the kit: the process-wide holiday cache and the
// calendar questions answered from it.
//
// The kit knows no calendar of its own. It asks the data server for the
// holidays of one market and one year (servant "quote", function
// "getHoliDay"), keeps every successful answer for the life of the process,
// and derives the rest locally: the holidays of a run of years and the
// trading days of a date range (every Monday to Friday that is not a
// holiday). The request client's calendar requests and K-line range requests
// stand on these functions; they work in day numbers (CalendarDay.h).
//
// Threads: any number of threads may ask at once. The cache is guarded by
// its own mutex, which is never held while a request waits. Threads that
// miss the same year at once send one request between them (the others wait
// for its end); different years are asked for side by side.
//
// Errors: the functions return 0 or a result code: kErrNoTerminalService without a basic
// link, kErrBadDateFormat for a range whose first day lies after its last, or the code
// with which a year's request failed (kErrInternalRequest, kErrTimeout, the routing status, the
// server's result code, kErrPacketParse for a reply that does not decode). A failed
// year is never cached and never counts as a year without holidays. Output
// vectors are filled only on success.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace VQApi {

class VQUserApi;

// Holidays per market and year. The key is the market text followed by the
// year in decimal ("SHSE2020"); an entry holds that year's holidays in the
// server's order and is replaced by a later answer, never removed.
class HolidayCache {
 public:
  static std::string Key(const std::string& market, int year);

  // Copies the entry of key into `days`; false when there is none.
  bool Find(const std::string& key, std::vector<int>& days) const;
  void Store(const std::string& key, const std::vector<int>& days);
  // Claims the fetch of key, after waiting while another thread holds it,
  // so threads missing the same year at once (a backtest loads several
  // symbols at a time) send one request between them. Every BeginFetch is
  // followed by one EndFetch of the same key.
  void BeginFetch(const std::string& key);
  void EndFetch(const std::string& key);

 private:
  // Guarded by m_mutex:
  std::map<std::string, std::vector<int> > m_years;
  std::set<std::string> m_fetching;
  mutable std::mutex m_mutex;
  std::condition_variable m_fetched;
};

// The cache of the process; it lives until the process ends.
HolidayCache& tradingday_buf();

// True for a market text of the market table ("SHSE", "SZ", ...).
bool IsKnownMarket(const std::string& market);

// The holidays of one market and year, from the cache or else from one
// request ("ReqQuoteGetHoliday", 5 seconds), which is cached on success.
int HolidaysOfYear(VQUserApi& api, const std::string& market, int year, std::vector<int>& days);

// The holidays of every year from first_year to last_year, ascending by
// year. The years missing from the cache are asked for together, a few at a
// time on threads of the call. A year whose request times out is asked again
// once (the one repeat is shared by the years of a call); a year that still
// fails ends the call with its code.
int HolidaysOfYears(VQUserApi& api, const std::string& market, int first_year, int last_year,
                    std::vector<int>& days);

// The trading days from first_day to last_day, both included, ascending.
int TradingDaysBetween(VQUserApi& api, const std::string& market, int first_day, int last_day,
                       std::vector<int>& days);

// The nearest trading day after (step 1) or before (step -1) `day`, with the
// holidays of the day's year and of the next (or previous) year known.
int StepTradingDay(VQUserApi& api, const std::string& market, int day, int step, int& found);

}  // namespace VQApi
