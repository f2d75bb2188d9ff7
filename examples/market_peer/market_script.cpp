/*
 * Parses the bar file into a sorted table in memory and answers market requests from it. LoadBars
 * fills the table once; ServeMarket then registers answers that look bars up in it on each request
 * without changing it. VendorServers puts those answers behind its data server and gives the other
 * server a script with no rules added.
 */
#include "market_peer/market_script.h"

#include <cstdio>
#include <fstream>

#include "cutil/result_codes.h"
#include "cutil/vqapi.h"
#include "peers/bar_days.h"
#include "peers/holiday_table.h"

namespace vqexample {

namespace {

// The market types whose holidays are served: what the kit sends for "SZ",
// the futures exchanges and unknown names (0), "SH" (1) and "IC" (3).
const std::vector<int> kMainlandMarketTypes = {BEC::E_MT_SZ, BEC::E_MT_SH, BEC::E_MT_IC};

}  // namespace

// On failure `bars` keeps the lines accepted before the bad one.
bool LoadBars(const std::string& path, Bars& bars, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    char symbol[32] = {};
    long long date = 0, volume = 0, amount = 0;
    float open = 0, high = 0, low = 0, close = 0, pre_close = 0;
    char tail = 0;
    // Exactly nine conversions must succeed: `tail` catches anything after the amount, even a
    // carriage return, and makes the count ten. A symbol of 32 or more characters fails too, since
    // the comma is then not next.
    if (std::sscanf(line.c_str(), "%31[^,],%lld,%f,%f,%f,%f,%f,%lld,%lld%c", symbol, &date, &open, &high,
                    &low, &close, &pre_close, &volume, &amount, &tail) != 9 ||
        vqtest::DayOf(std::to_string(date)) != date) {
      error = path + ":" + std::to_string(number) + ": not a bar line";
      return false;
    }
    std::vector<BEC::KLineDesc>& series = bars[symbol];
    // A repeated date is refused as well: after 20200103, both 20200103 and 20200102 fail. Lines
    // of different symbols may be interleaved.
    if (!series.empty() && series.back().date >= date) {
      error = path + ":" + std::to_string(number) + ": dates of " + symbol + " not ascending";
      return false;
    }
    BEC::KLineDesc bar;
    bar.date = date;
    bar.time = date;
    bar.barDate = date;
    bar.open = open;
    bar.high = high;
    bar.low = low;
    bar.close = close;
    bar.preClose = pre_close;
    bar.volume = volume;
    bar.amount = amount;
    series.push_back(bar);
  }
  return true;
}

void ServeMarket(vqtest::PacketScript& script, const Bars& bars) {
  vqtest::HolidayTable::Mainland(kMainlandMarketTypes).Serve(script);
  script.On(S_KLINE, S_KLINE_F_GETKLINEBYDATE, [&bars](envelope::Packet& request) {
    const auto req = request.get<BEC::KLineDateReq>("req");
    BEC::KLineDateRsp rsp;
    rsp.frequency = req.frequency;
    if (req.frequency != BEC::E_KLT_DAY) return vqtest::ReplyWith(request, rsp, VQApi::kErrUnsupported);
    const int first = vqtest::DayOf(req.beginDate);
    const int last = vqtest::DayOf(req.endDate);
    if (first == 0 || last == 0) return vqtest::ReplyWith(request, rsp, VQApi::kErrBadDateFormat);
    // Keys are the symbols as the bar file spells them, so the requested code is converted to that
    // form first. An unknown symbol gets a successful reply with no bars.
    const auto found = bars.find(StandardCodeToCustomerType2(req.code));
    if (found != bars.end()) {
      for (const BEC::KLineDesc& bar : found->second)
        if (bar.date >= first && bar.date <= last) rsp.bars.push_back(bar);
    }
    return vqtest::ReplyWith(request, rsp);
  });
  // Nothing else is served here: say so at once rather than let the kit wait.
  script.Otherwise([](envelope::Packet& request) {
    envelope::Packet reply = vqtest::ReplyTo(request, VQApi::kErrUnsupported);
    return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
  });
}

// The rules are added before the handler is attached, so the first request already finds them.
VendorServers::VendorServers(const Bars& bars) {
  ServeMarket(m_market, bars);
  m_data.SetHandler(m_market.Handler());
  m_sub.SetHandler(m_quotes.Handler());
}

}  // namespace vqexample
