/*
 * Answers holiday requests from lists keyed by market type and year, and records the key of each
 * request. Lists and record sit in one State behind a mutex, shared by copies of the table and by
 * the callback that Serve installs.
 */
#include "peers/holiday_table.h"

#include <map>
#include <mutex>

#include "wire/BaseStreamO.h"

namespace vqtest {

struct HolidayTable::State {
  std::mutex mtx;  // guards everything below
  std::map<std::pair<int, int>, std::vector<int>> years;
  std::vector<std::pair<int, int>> asked;
};

HolidayTable::HolidayTable() : m_state(std::make_shared<State>()) {}

void HolidayTable::Set(int market_type, int year, std::vector<int> dates) {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  // Replaces the list set earlier for the same pair instead of adding to it.
  m_state->years[{market_type, year}] = std::move(dates);
}

void HolidayTable::Serve(PacketScript& script) const {
  // The callback holds the state, not the table, so it stays valid after the table is gone and
  // sees dates set later.
  std::shared_ptr<State> state = m_state;
  script.On(S_QUOTE, S_QUOTE_F_GETHOLIDAY, [state](envelope::Packet& request) {
    const QUOTE::HoliDayReq req = request.get<QUOTE::HoliDayReq>("req");
    const std::pair<int, int> key(static_cast<int>(req.market), req.year);
    QUOTE::HoliDayRsp rsp;
    rsp.market = req.market;
    {
      std::lock_guard<std::mutex> lock(state->mtx);
      state->asked.push_back(key);
      // find does not insert, so asking for an unknown pair leaves the table unchanged and the
      // reply's dates empty.
      const auto found = state->years.find(key);
      if (found != state->years.end()) rsp.dates = found->second;
    }
    return ReplyWith(request, rsp);
  });
}

std::vector<std::pair<int, int>> HolidayTable::Asked() const {
  std::lock_guard<std::mutex> lock(m_state->mtx);
  return m_state->asked;
}

HolidayTable HolidayTable::Mainland(int market_type) { return Mainland(std::vector<int>{market_type}); }

HolidayTable HolidayTable::Mainland(const std::vector<int>& market_types) {
  HolidayTable table;
  for (int market_type : market_types) {
    // Weekend days inside a holiday are left out: 20191004 is a Friday and is followed by Monday,
    // 20191007.
    table.Set(market_type, 2019,
              {20190101, 20190204, 20190205, 20190206, 20190207, 20190208, 20190405, 20190501, 20190502,
               20190503, 20190607, 20190913, 20191001, 20191002, 20191003, 20191004, 20191007});
    table.Set(
        market_type, 2020,
        {20200101, 20200124, 20200127, 20200128, 20200129, 20200130, 20200131, 20200406, 20200501, 20200504,
         20200505, 20200625, 20200626, 20201001, 20201002, 20201005, 20201006, 20201007, 20201008});
    table.Set(market_type, 2021,
              {20210101, 20210211, 20210212, 20210215, 20210216, 20210217, 20210405, 20210503, 20210504,
               20210505, 20210614, 20210920, 20210921, 20211001, 20211004, 20211005, 20211006, 20211007});
  }
  return table;
}

}  // namespace vqtest
