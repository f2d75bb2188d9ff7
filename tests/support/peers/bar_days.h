// Day numbers of the peers' bar data: dates as yyyymmdd integers, read from
// the texts the kit puts into K-line requests.
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace vqtest {

// yyyymmdd of a text "yyyymmdd" or "yyyy-mm-dd..."; 0 when it is neither.
int DayOf(const std::string& text);

}  // namespace vqtest
