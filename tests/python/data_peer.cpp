// The data server of the Python tests: a program that plays the quote relay
// on a request pipe (give it a tcp:// address, so the kit's market pipe also
// goes over local TCP) and answers from fixed data:
// - holidays: the mainland exchanges' of 2019 to 2021;
// - daily bars by date from 2010 on: one bar per weekday of the range, for
//   any code, its close 10 plus a hundredth per weekday since 2020-01-01
//   (repeating every 500 weekdays); by count, the same bars counted back from
//   today;
// - quotes: one snapshot per asked code, price 11.5, five levels;
// - constituents and plates: "SZ.000001 平安银行", "SH.600000 浦发银行";
//   plate members the same two codes;
// - financial data: factor "市盈率", one double 2.5 per code on 2020-01-02;
// - subscriptions: one quote pushed per subscribed code;
// - with a second address: a result collector there, which acknowledges
//   each backtest result with a reply detail of type 5 and code 0.
// A request for the code of "SHSE.999999" (quotes or bars) is answered with result
// code 81092.
//
// It prints "ready" when it listens and runs until its standard input ends,
// then prints one line per request it answered ("servant/function"), and
// "collected N" for the results the collector received, and exits 0; 1 when
// it cannot listen.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "peers/bar_days.h"
#include "peers/holiday_table.h"
#include "peers/packet_script.h"
#include "peers/relay_peer.h"
#include "peers/result_collector.h"
#include "wire/BaseStreamO.h"

namespace {

constexpr char kPingAn[] = "\xE5\xB9\xB3\xE5\xAE\x89\xE9\x93\xB6\xE8\xA1\x8C";  // 平安银行, UTF-8
constexpr char kPuFa[] = "\xE6\xB5\xA6\xE5\x8F\x91\xE9\x93\xB6\xE8\xA1\x8C";    // 浦发银行
constexpr char kPe[] = "\xE5\xB8\x82\xE7\x9B\x88\xE7\x8E\x87";                  // 市盈率
constexpr char kRefusedStandard[] = "0101999999";
constexpr int kRefusal = 81092;
// Bars exist from 2010 on; 2608 weekdays lie between 2010-01-01 and 2020-01-01.
constexpr int kFirstDay = 20100101;
constexpr int kWeekdaysBefore2020 = 2608;

int Today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back: plain
// arithmetic, so a request's calendar costs no time-zone lookups.
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int CivilFromDays(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  const long y = yoe + era * 400 + (m <= 2);
  return static_cast<int>(y * 10000 + m * 100 + d);
}

// Weekdays from `first` to `last`, both yyyymmdd.
std::vector<int> Weekdays(int first, int last) {
  std::vector<int> days;
  if (first == 0 || last == 0) return days;
  const long from = DaysFromCivil(first / 10000, first / 100 % 100, first % 100);
  const long to = DaysFromCivil(last / 10000, last / 100 % 100, last % 100);
  if (to >= from) days.reserve(static_cast<std::size_t>(std::min(to - from + 1, 20000L)));
  for (long z = from; z <= to && z - from < 20000; ++z) {
    const long weekday = ((z % 7) + 11) % 7;  // 1970-01-01 was a Thursday (4); Sunday is 0
    if (weekday != 0 && weekday != 6) days.push_back(CivilFromDays(z));
  }
  return days;
}

// The bar of the index-th weekday from 2020-01-01 (negative before); closes
// climb by a hundredth a day and start over every 500 days.
BEC::KLineDesc Daily(int day, int index) {
  index = (index % 500 + 500) % 500;
  BEC::KLineDesc desc;
  desc.date = day;
  desc.time = day;
  desc.barDate = day;
  desc.close = 10.0f + 0.01f * static_cast<float>(index);
  desc.open = desc.close - 0.05f;
  desc.high = desc.close + 0.1f;
  desc.low = desc.open - 0.1f;
  desc.preClose = desc.close - 0.01f;
  desc.volume = 100000;
  desc.amount = 1000000;
  return desc;
}

BEC::SecQuote QuoteOf(const std::string& code) {
  BEC::SecQuote quote;
  quote.code = code;
  quote.price = 11.5f;
  quote.open = 11.0f;
  quote.high = 12.0f;
  quote.low = 10.5f;
  quote.quoteTime = 93001;
  for (int i = 0; i < 5; ++i) {
    quote.bidPrices.push_back(11.5f - 0.01f * static_cast<float>(i + 1));
    quote.bidVolumes.push_back(100 * (i + 1));
    quote.askPrices.push_back(11.5f + 0.01f * static_cast<float>(i + 1));
    quote.askVolumes.push_back(200 * (i + 1));
  }
  return quote;
}

QUOTE::VJQuoteSortDesc Row(const char* code, const char* name) {
  QUOTE::VJQuoteSortDesc row;
  row.code = code;
  row.name = name;
  return row;
}

template <class Rsp>
vqtest::PacketScript::Answer ListAnswer() {
  return [](envelope::Packet& request) {
    Rsp rsp;
    rsp.rows = {Row("0000000001", kPingAn), Row("0101600000", kPuFa)};
    return vqtest::ReplyWith(request, rsp);
  };
}

// The encoded "rsp" of the date-range K-line replies, one per range and
// frequency (the bars do not depend on the code), each built once: the peer
// stands in for a remote server, and a benchmark should time the kit, not
// the building of bars. The bytes are those ReplyWith would write.
class RangeReplies {
 public:
  Orvex::protocol::Bytes Get(const BEC::KLineDateReq& req) {
    const int first = vqtest::DayOf(req.beginDate);
    const int last = vqtest::DayOf(req.endDate);
    const auto key = std::make_tuple(static_cast<int>(req.frequency), first, last);
    {
      std::lock_guard<std::mutex> lock(m_mtx);
      const auto found = m_replies.find(key);
      if (found != m_replies.end()) return found->second;
    }
    BEC::KLineDateRsp rsp;
    rsp.frequency = req.frequency;
    const std::vector<int> all = Weekdays(kFirstDay, last);
    rsp.bars.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] >= first) rsp.bars.push_back(Daily(all[i], static_cast<int>(i) - kWeekdaysBefore2020));
    }
    envelope::Packet holder;
    holder.put("rsp", rsp);
    Orvex::protocol::Bytes bytes = std::move(holder.attributes["rsp"]);
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_replies.size() >= kMaxRanges) m_replies.clear();
    m_replies.emplace(key, bytes);
    return bytes;
  }

 private:
  static constexpr std::size_t kMaxRanges = 64;
  std::mutex m_mtx;  // guards m_replies
  std::map<std::tuple<int, int, int>, Orvex::protocol::Bytes> m_replies;
};

void Script(vqtest::PacketScript& script) {
  vqtest::HolidayTable::Mainland(0).Serve(script);
  auto ranges = std::make_shared<RangeReplies>();
  script.On(S_KLINE, S_KLINE_F_GETKLINEBYDATE, [ranges](envelope::Packet& request) {
    const auto req = request.get<BEC::KLineDateReq>("req");
    if (req.code.find("999999") != std::string::npos) {
      BEC::KLineDateRsp rsp;
      rsp.frequency = req.frequency;
      return vqtest::ReplyWith(request, rsp, kRefusal);
    }
    envelope::Packet reply = vqtest::ReplyTo(request);
    reply.attributes["rsp"] = ranges->Get(req);
    return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
  });
  // Count requests: the `count` bars before the last `offset` weekdays up to
  // today.
  script.On(S_QUOTE, S_QUOTE_F_GETKLINE, [](envelope::Packet& request) {
    const auto req = request.get<BEC::KLineReq>("req");
    BEC::KLineRsp rsp;
    rsp.frequency = req.frequency;
    if (req.code.find("999999") != std::string::npos) return vqtest::ReplyWith(request, rsp, kRefusal);
    const std::vector<int> all = Weekdays(kFirstDay, Today());
    const long n = static_cast<long>(all.size());
    const long end = std::max(0L, n - std::max(0, req.offset));
    const long begin = std::max(0L, end - std::max(0, req.count));
    for (long i = begin; i < end; ++i)
      rsp.bars.push_back(Daily(all[i], static_cast<int>(i) - kWeekdaysBefore2020));
    return vqtest::ReplyWith(request, rsp);
  });
  script.On(S_QUOTE, S_QUOTE_F_GETQUOTE, [](envelope::Packet& request) {
    const auto req = request.get<BEC::QuoteReq>("req");
    BEC::QuoteRsp rsp;
    for (const std::string& code : req.codes) {
      if (code == kRefusedStandard) return vqtest::ReplyWith(request, rsp, kRefusal);
      rsp.quotes.push_back(QuoteOf(code));
    }
    return vqtest::ReplyWith(request, rsp);
  });
  script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTESORT, ListAnswer<QUOTE::VJQuoteSortRsp>());
  script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT,
            ListAnswer<QUOTE::VJQuoteIndexStockListRsp>());
  script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT,
            ListAnswer<QUOTE::VJQuotePlateStockListRsp>());
  script.On(S_FINA_FACTOR, S_FINA_FACTOR_F_GET_FINA_FACTOR, [](envelope::Packet& request) {
    const auto req = request.get<VJQUOTE::FinaFactorDataReq>("req");
    VJQUOTE::FinaFactorDataRsp rsp;
    rsp.name = kPe;
    for (const std::string& code : req.codes) {
      VJQUOTE::FinaValueInfo value;
      value.valueType = VJQUOTE::E_VT_DOUBLE;
      value.doubleValue = 2.5;
      rsp.values[code][20200102] = value;
    }
    return vqtest::ReplyWith(request, rsp);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <relay address>\n", argv[0]);
    return 2;
  }
  // Requests are answered on several of nng's threads, each allocating
  // and freeing replies of some 200 KB: without fixed thresholds the C
  // library hands such memory back to the system after every reply and
  // faults it in again for the next, which costs more than the answer; and
  // with an arena per thread each of them faults its own in first.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_ARENA_MAX, 1);
  vqtest::PacketScript script;
  Script(script);
  vqtest::RelayPeer relay(argv[1]);
  if (relay.error() != 0) {
    std::fprintf(stderr, "cannot listen at %s: %d\n", argv[1], relay.error());
    return 1;
  }
  std::unique_ptr<vqtest::ResultAcknowledger> collector;
  if (argc > 2) {
    // Every result is acknowledged as the collector does, with a reply
    // detail of type 5 and code 0; nothing of it is kept.
    collector.reset(new vqtest::ResultAcknowledger(argv[2]));
    if (collector->error() != 0) {
      std::fprintf(stderr, "cannot listen at %s: %d\n", argv[2], collector->error());
      return 1;
    }
  }
  relay.ServeScript(script);
  relay.PushQuotesOnSubscribe("", &QuoteOf);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  for (const std::string& call : script.Calls()) std::cout << call << "\n";
  if (collector) std::cout << "collected " << collector->count() << "\n";
  std::cout.flush();
  return 0;
}
