// DailyBarPeer: the data server of a backtest on a request/reply pipe. It
// answers as the quote relay does (heartbeats and subscriptions with status
// 0, see RelayPeer), the holiday calendar with an empty list (every weekday
// trades), and K-lines by date with the daily bars set for the requested
// standard code that fall between the request's begin and end dates; a code
// without bars gets an empty list.
//
// Threads: the peer's own thread answers; SetBars may be called from any
// thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "peers/relay_peer.h"
#include "wire/BaseStreamO.h"

namespace vqtest {

class DailyBarPeer {
 public:
  explicit DailyBarPeer(const std::string& url);

  // 0 when listening, else nng's error code.
  int error() const { return m_relay.error(); }
  // The daily bars (date, time and barDate as yyyymmdd) of a standard code.
  void SetBars(const std::string& standard_code, std::vector<BEC::KLineDesc> bars);
  // The K-line requests answered, as "<code> <begin> <end>".
  const Collector& asked() const { return m_asked; }
  const Collector& requests() const { return m_relay.requests(); }

 private:
  RelayAnswer Answer(const envelope::Packet& request);
  // The encoded "rsp" of a by-date reply of `bars` (none: an empty list),
  // made once per code, range and frequency: the peer stands in for a
  // remote server, and the benchmarks that load from it should time the
  // kit, not the building of replies. The bytes are those put() writes.
  std::shared_ptr<const Orvex::protocol::Bytes> Encoded(
      const std::shared_ptr<const std::vector<BEC::KLineDesc>>& bars, const BEC::KLineDateReq& req,
      long long begin, long long end);

  std::mutex m_mtx;  // guards m_bars and m_encoded
  std::map<std::string, std::shared_ptr<const std::vector<BEC::KLineDesc>>> m_bars;
  // By code, begin, end and frequency; emptied whenever bars are set.
  std::map<std::tuple<std::string, long long, long long, int>, std::shared_ptr<const Orvex::protocol::Bytes>>
      m_encoded;
  Collector m_asked;
  RelayPeer m_relay;  // last: its thread stops before the rest goes
};

// A daily bar of a yyyymmdd day with all four prices at close.
BEC::KLineDesc DailyBar(int day, float close);

}  // namespace vqtest
