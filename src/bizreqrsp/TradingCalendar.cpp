/*
 * Answers calendar questions in layers: a range or step question gathers the holidays year by
 * year, each year comes from the process-wide cache or from one request, and the weekdays are then
 * tested against the sorted holidays. HolidaysOfYears first lets FetchYears ask for the years side
 * by side, then judges the answers in year order on the calling thread. Work is done in local
 * vectors that are moved to the caller's output last, so a failed call leaves that output as it
 * was.
 */
#include "bizreqrsp/TradingCalendar.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "bizreqrsp/CalendarDay.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/vqapi.h"

namespace VQApi {

namespace {

// Holds the fetch of one key for the life of a request.
class FetchClaim {
 public:
  // Blocks while another thread holds the key, so the cache must be looked up again once the claim
  // is made.
  explicit FetchClaim(const std::string& key) : m_key(key) { tradingday_buf().BeginFetch(m_key); }
  // Runs on every way out of the scope, an exception included; a claim left behind would keep
  // later threads waiting for this year.
  ~FetchClaim() { tradingday_buf().EndFetch(m_key); }
  FetchClaim(const FetchClaim&) = delete;
  FetchClaim& operator=(const FetchClaim&) = delete;

 private:
  // Only a reference: the string must outlive the claim, as in HolidaysOfYear, where the key is
  // declared first and destroyed last.
  const std::string& m_key;
};

// Years whose holidays are asked for at once by one call.
constexpr int kYearsInFlight = kPipeRequestsInFlight;

// The first answer for each year from first_year on, into status and
// of_years (indexed from first_year): the years missing from the cache are
// asked for on up to kYearsInFlight threads at once, this one included.
void FetchYears(VQUserApi& api, const std::string& market, int first_year, std::vector<int>& status,
                std::vector<std::vector<int> >& of_years) {
  const std::size_t count = status.size();
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The shared counter hands each index to exactly one thread, so the slots of status and
    // of_years are written without a lock.
    for (std::size_t i = next++; i < count; i = next++) {
      // An exception that left a helper thread would end the process, so it becomes the status of
      // its year.
      try {
        status[i] = HolidaysOfYear(api, market, first_year + static_cast<int>(i), of_years[i]);
      } catch (const std::exception&) {
        status[i] = kErrInternalRequest;  // no memory for the request
      }
    }
  };
  std::vector<std::thread> helpers;
  std::size_t missing = 0;
  // This count only sizes the crew. Cached years still pass through work, which fills their slots
  // from the cache.
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<int> cached;
    if (!tradingday_buf().Find(HolidayCache::Key(market, first_year + static_cast<int>(i)), cached))
      ++missing;
  }
  const std::size_t wanted = std::min<std::size_t>(missing, kYearsInFlight);
  try {
    // Starts at 1 because the calling thread works too: with 5 years of which 2 are missing,
    // wanted is 2 and one helper starts.
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: this thread asks for the rest.
  }
  work();
  // The helpers use this function's locals by reference, so all must have ended before it returns.
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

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

void HolidayCache::BeginFetch(const std::string& key) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition serves all keys, so a wake-up may concern another year; the predicate is tested
  // again under the lock before the key is claimed.
  m_fetched.wait(lock, [&] { return m_fetching.count(key) == 0; });
  m_fetching.insert(key);
}

void HolidayCache::EndFetch(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fetching.erase(key);
  }
  // Waiters for different keys share the condition; waking just one could pick a thread whose key
  // is still held and leave the right one asleep.
  m_fetched.notify_all();
}

HolidayCache& tradingday_buf() {
  // Never destroyed: a strategy thread may still ask while the process ends.
  static HolidayCache* const cache = new HolidayCache();
  return *cache;
}

bool IsKnownMarket(const std::string& market) { return market_str_to_type.count(market) != 0; }

int HolidaysOfYear(VQUserApi& api, const std::string& market, int year, std::vector<int>& days) {
  // Comes before the cache lookup, so even a cached year is refused while the basic link is
  // closed.
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  const std::string key = HolidayCache::Key(market, year);
  if (tradingday_buf().Find(key, days)) return 0;
  const FetchClaim fetching(key);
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
  // An empty answer is stored too, so a year without holidays is a cache hit next time. Storing
  // must precede the move, which empties the list.
  tradingday_buf().Store(key, answered);
  days = std::move(answered);
  return 0;
}

int HolidaysOfYears(VQUserApi& api, const std::string& market, int first_year, int last_year,
                    std::vector<int>& days) {
  // An empty range succeeds without a request, and the size computed below stays at least 1: 2019
  // to 2021 gives 3 slots.
  if (first_year > last_year) {
    days.clear();
    return 0;
  }
  std::vector<int> first_status(static_cast<std::size_t>(last_year - first_year) + 1);
  std::vector<std::vector<int> > first_answers(first_status.size());
  FetchYears(api, market, first_year, first_status, first_answers);
  std::vector<int> all;
  // Counted down before each repeat: the first time-out lowers it to 1 and asks again, the next
  // lowers it to 0 and gives up, in whichever year it falls.
  int repeats = 2;
  for (int year = first_year; year <= last_year; ++year) {
    const std::size_t i = static_cast<std::size_t>(year - first_year);
    std::vector<int> of_year = std::move(first_answers[i]);
    int status = first_status[i];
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
  // The binary search below needs ascending order, while the list holds each year in the server's
  // order.
  std::sort(holidays.begin(), holidays.end());

  std::vector<int> trading = WeekdaysBetween(first_day, last_day);
  trading.erase(std::remove_if(trading.begin(), trading.end(),
                               [&holidays](int day) {
                                 return std::binary_search(holidays.begin(), holidays.end(), day);
                               }),
                trading.end());
  days = std::move(trading);
  return 0;
}

int StepTradingDay(VQUserApi& api, const std::string& market, int day, int step, int& found) {
  if (!api.BasicLinkOpen()) return kErrNoTerminalService;
  const int year = YearOf(day);
  std::vector<int> holidays;
  // A run of closed days may cross New Year, so the neighbouring year in the direction of the step
  // is loaded too: for a day in 2021, step -1 loads 2020 and 2021, step 1 loads 2021 and 2022.
  const int status = step < 0 ? HolidaysOfYears(api, market, year - 1, year, holidays)
                              : HolidaysOfYears(api, market, year, year + 1, holidays);
  if (status != 0) return status;
  std::sort(holidays.begin(), holidays.end());

  // Starts at the neighbour, so the day itself is not considered. From a Friday with step 1 it
  // passes Saturday and Sunday and stops at Monday, or later if Monday is a holiday. The step must
  // not be 0, or the loop would not advance.
  int candidate = AddDays(day, step);
  while (IsWeekend(candidate) || std::binary_search(holidays.begin(), holidays.end(), candidate)) {
    candidate = AddDays(candidate, step);
  }
  found = candidate;
  return 0;
}

}  // namespace VQApi
