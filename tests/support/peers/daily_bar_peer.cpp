/*
 * Answers a relay's upstream requests from bars the test sets per code. Answer logs each K-line
 * request, takes the code's current bars under the lock and passes them to Encoded, which filters
 * them by date and keeps the encoded reply for repeats. m_mtx guards the bars and the encodings,
 * but filtering and encoding run outside it. SetBars may come at any time: it swaps in a new list
 * and drops the encodings.
 */
#include "peers/daily_bar_peer.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace vqtest {

DailyBarPeer::DailyBarPeer(const std::string& url) : m_relay(url) {
  m_relay.SetUpstream([this](const envelope::Packet& request) { return Answer(request); });
}

void DailyBarPeer::SetBars(const std::string& standard_code, std::vector<BEC::KLineDesc> bars) {
  std::lock_guard<std::mutex> lock(m_mtx);
  // A new immutable list, not an edit of the old one: a request under way goes on reading the list
  // it took.
  m_bars[standard_code] = std::make_shared<const std::vector<BEC::KLineDesc>>(std::move(bars));
  m_encoded.clear();
}

RelayAnswer DailyBarPeer::Answer(const envelope::Packet& request) {
  RelayAnswer answer;
  envelope::Packet packet(request);
  if (packet.getFuncName() == S_QUOTE_F_GETHOLIDAY) {
    const QUOTE::HoliDayReq req = packet.get<QUOTE::HoliDayReq>("req");
    // Only the market is filled in, so the reply carries no holidays.
    answer.rsp = [req](envelope::Packet& reply) {
      QUOTE::HoliDayRsp rsp;
      rsp.market = req.market;
      reply.put("rsp", rsp);
    };
    return answer;
  }
  if (packet.getFuncName() != S_KLINE_F_GETKLINEBYDATE) {
    answer.code = 1;
    answer.message = "not served";
    return answer;
  }
  const BEC::KLineDateReq req = packet.get<BEC::KLineDateReq>("req");
  // Logged before the lookup, so requests for codes without bars are recorded too.
  m_asked.Add(req.code + " " + req.beginDate + " " + req.endDate);
  std::shared_ptr<const std::vector<BEC::KLineDesc>> bars;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    const auto found = m_bars.find(req.code);
    if (found != m_bars.end()) bars = found->second;
  }
  const long long begin = std::atoll(req.beginDate.c_str());
  const long long end = std::atoll(req.endDate.c_str());
  const std::shared_ptr<const Orvex::protocol::Bytes> encoded = Encoded(bars, req, begin, end);
  // Shares ownership of the bytes, so they survive a SetBars that clears the encodings before the
  // reply is built.
  answer.rsp = [encoded](envelope::Packet& reply) { reply.attributes["rsp"] = *encoded; };
  return answer;
}

std::shared_ptr<const Orvex::protocol::Bytes> DailyBarPeer::Encoded(
    const std::shared_ptr<const std::vector<BEC::KLineDesc>>& bars, const BEC::KLineDateReq& req,
    long long begin, long long end) {
  // Holds everything the reply depends on besides the bars; the frequency is in it because the
  // reply repeats it.
  const auto key = std::make_tuple(req.code, begin, end, static_cast<int>(req.frequency));
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    const auto found = m_encoded.find(key);
    if (found != m_encoded.end()) return found->second;
  }
  BEC::KLineDateRsp rsp;
  rsp.frequency = req.frequency;
  // A code without bars gets a successful reply with an empty list, not an error.
  if (bars) {
    const auto in_range = [begin, end](const BEC::KLineDesc& bar) {
      // Both ends count: of bars 2, 3 and 4, the range 3 to 4 keeps two.
      return bar.date >= begin && bar.date <= end;
    };
    rsp.bars.reserve(static_cast<std::size_t>(std::count_if(bars->begin(), bars->end(), in_range)));
    std::copy_if(bars->begin(), bars->end(), std::back_inserter(rsp.bars), in_range);
  }
  // Serves just as the encoder: put writes the "rsp" attribute, whose bytes are then moved out.
  envelope::Packet holder;
  holder.put("rsp", rsp);
  auto encoded = std::make_shared<const Orvex::protocol::Bytes>(std::move(holder.attributes["rsp"]));
  std::lock_guard<std::mutex> lock(m_mtx);
  // Bars set meanwhile dropped the encodings; this one may be of the old
  // bars, so it is handed out but not kept.
  if (m_bars.count(req.code) != 0 && m_bars.at(req.code) == bars) m_encoded.emplace(key, encoded);
  // Two threads may encode the same key at once; the map keeps the first, and each returns its own
  // equal copy.
  return encoded;
}

// A flat bar, its four prices and the previous close all equal. A close of 10.5 gives an amount of
// 10500.
BEC::KLineDesc DailyBar(int day, float close) {
  BEC::KLineDesc desc;
  desc.date = day;
  desc.time = day;
  desc.barDate = day;
  desc.open = desc.high = desc.low = desc.close = close;
  desc.preClose = close;
  desc.volume = 1000;
  desc.amount = static_cast<long long>(close * 1000);
  return desc;
}

}  // namespace vqtest
