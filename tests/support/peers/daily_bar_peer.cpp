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
  m_bars[standard_code] = std::make_shared<const std::vector<BEC::KLineDesc>>(std::move(bars));
}

RelayAnswer DailyBarPeer::Answer(const envelope::Packet& request) {
  RelayAnswer answer;
  envelope::Packet packet(request);
  if (packet.getFuncName() == S_QUOTE_F_GETHOLIDAY) {
    const QUOTE::HoliDayReq req = packet.get<QUOTE::HoliDayReq>("req");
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
  m_asked.Add(req.code + " " + req.beginDate + " " + req.endDate);
  std::shared_ptr<const std::vector<BEC::KLineDesc>> bars;
  {
    std::lock_guard<std::mutex> lock(m_mtx);
    const auto found = m_bars.find(req.code);
    if (found != m_bars.end()) bars = found->second;
  }
  const long long begin = std::atoll(req.beginDate.c_str());
  const long long end = std::atoll(req.endDate.c_str());
  answer.rsp = [bars, begin, end, frequency = req.frequency](envelope::Packet& reply) {
    BEC::KLineDateRsp rsp;
    rsp.frequency = frequency;
    if (bars) {
      const auto in_range = [begin, end](const BEC::KLineDesc& bar) {
        return bar.date >= begin && bar.date <= end;
      };
      // Sized once: a reply of a few thousand bars grown by doubling
      // faulted in fresh pages at every step.
      rsp.bars.reserve(static_cast<std::size_t>(std::count_if(bars->begin(), bars->end(), in_range)));
      std::copy_if(bars->begin(), bars->end(), std::back_inserter(rsp.bars), in_range);
    }
    reply.put("rsp", rsp);
  };
  return answer;
}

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
