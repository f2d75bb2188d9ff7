// HolidayTable: the data server's holiday calendar for tests. It answers
// "quote"/"getHoliDay" requests with the holidays of the requested market
// type and year as yyyymmdd numbers, and counts what it was asked.
//
// Install it on a PacketScript with Serve(); a pair of market type and year
// that the table lacks is answered with an empty list, as a year without
// holidays.
//
// Threads: the answer runs on the server's thread; every member may be
// called from any thread. Copies share one table.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "peers/packet_script.h"

namespace vqtest {

class HolidayTable {
 public:
  HolidayTable();

  void Set(int market_type, int year, std::vector<int> dates);
  // Answers the holiday requests of `script` from this table.
  void Serve(PacketScript& script) const;
  // (market type, year) of every request answered, in arrival order.
  std::vector<std::pair<int, int>> Asked() const;

  // The mainland exchanges' holidays of 2019, 2020 and 2021 (Monday to
  // Friday only) under market_type, or under each of market_types (the
  // stock and futures exchanges close on the same days).
  static HolidayTable Mainland(int market_type);
  static HolidayTable Mainland(const std::vector<int>& market_types);

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vqtest
