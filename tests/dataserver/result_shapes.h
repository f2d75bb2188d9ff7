// Backtest results of the shapes a real run writes, of fixed sizes, for the
// tests that store them in the data server and read them back (through its
// pipe, and through the SDK's client of it), and a comparison by their
// encoded bytes.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "term_test_client.h"

namespace vqtest {

// Whether two values encode to the same bytes.
template <class T>
bool EncodedEqual(const T& a, const T& b) {
  Orvex::protocol::BaseOutputStream x, y;
  x.write(0, a);
  y.write(0, b);
  return x.getLength() == y.getLength() && std::memcmp(x.getBuffer(), y.getBuffer(), x.getLength()) == 0;
}

// A result of `lines` log lines, each made by `line(i)`.
inline PProtocol::BackResult ResultOfLines(std::size_t lines, PProtocol::LogInfo (*line)(std::size_t)) {
  PProtocol::BackResult result = MakeResult(42, "crafted");
  result.logs.clear();
  for (std::size_t i = 0; i < lines; ++i) result.logs.push_back(line(i));
  return result;
}
// A backtest's log line with an empty text: only its strategy id set.
inline PProtocol::LogInfo EmptyLineOfAStrategy(std::size_t) {
  PProtocol::LogInfo log;
  log.strategy_id = "strat-01";
  return log;
}
// 10 characters, 8-character ids, a level and a time.
inline PProtocol::LogInfo ShortLine(std::size_t i) {
  PProtocol::LogInfo log;
  log.level = 600;
  log.message = "line " + std::to_string(10000 + i % 90000);
  log.time = 1577923200000LL + static_cast<long long>(i) * 1000;
  log.strategy_id = "strat-01";
  log.user_token = "token-01";
  return log;
}
inline PProtocol::LogInfo LongLine(std::size_t i) {
  PProtocol::LogInfo log = ShortLine(i);
  log.message = std::string(4096, static_cast<char>('a' + i % 26));
  return log;
}
inline PProtocol::LogInfo LeftEmpty(std::size_t) { return PProtocol::LogInfo(); }

// A year of a run over 100 symbols: every day holds all of them, seven
// orders a day (some 1,750 in all) and a log line for each order.
inline PProtocol::BackResult YearOfHundredSymbols() {
  PProtocol::BackResult result = MakeResult(42, "crafted");
  result.days.clear();
  result.logs.clear();
  for (int d = 0; d < 250; ++d) {
    PProtocol::OnedayInfo day;
    day.trade_date = "2020-" + std::to_string(1 + d / 21) + "-" + std::to_string(1 + d % 21);
    for (int s = 0; s < 100; ++s) {
      PProtocol::Position position;
      position.account_id = "a3f09c1e-7d42-4b8e-9c55-0e6f2d1b7a90";
      position.symbol = "SHSE.60" + std::to_string(1000 + s);
      position.volume = 100 * (s + 1);
      position.vwap = 10.25 + s;
      position.price = 10.5 + s * 0.01 * d;
      position.available = position.volume;
      position.updated_at = 1577923200000LL + d * 86400000LL;
      day.positions.push_back(position);
    }
    for (int o = 0; o < 7; ++o) {
      PProtocol::Order order;
      order.strategy_id = "crafted";
      order.account_id = "a3f09c1e-7d42-4b8e-9c55-0e6f2d1b7a90";
      order.cl_ord_id = std::to_string(d * 10 + o);
      order.symbol = "SHSE.60" + std::to_string(1000 + (d + o) % 100);
      order.side = 1 + o % 2;
      order.status = 3;
      order.price = 10.5 + o;
      order.volume = order.filled_volume = 100;
      order.created_at = order.updated_at = 1577923200000LL + d * 86400000LL;
      day.orders.push_back(order);
      PProtocol::LogInfo log = ShortLine(static_cast<std::size_t>(d * 7 + o));
      log.message = day.trade_date + " order " + order.cl_ord_id + " " + order.symbol + " filled";
      result.logs.push_back(log);
    }
    day.cash.nav = 1000000 + d;
    result.days.push_back(std::move(day));
  }
  return result;
}

}  // namespace vqtest
