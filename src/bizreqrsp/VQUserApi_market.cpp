// Market-data requests of the request client: subscriptions, the last N bars
// of a symbol (one request, or pages of 1000) and financial-factor data.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bizreqrsp/DataSet.h"
#include "bizreqrsp/KLineBar.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/encoder.h"
#include "cutil/log_sink.h"
#include "cutil/result_codes.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// Bars asked for by one page of ReqQuoteGetKlineN.
constexpr int kKLinePage = 1000;

// Seconds the requests wait for their reply.
constexpr int kSubscribeWait = 5;
constexpr int kUnSubscribeWait = 2;
constexpr int kFinaDataWait = 10;

// Standard output messages of ReqFinaData, in GBK: "开始时间格式不正确\n",
// "结束时间格式不正确\n", "开始时间范围正确，确保在1990后\n" and "时间范围不合法\n".
constexpr char kBadStart[] = "\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4\xB8\xF1\xCA\xBD\xB2\xBB\xD5\xFD\xC8\xB7\n";
constexpr char kBadEnd[] = "\xBD\xE1\xCA\xF8\xCA\xB1\xBC\xE4\xB8\xF1\xCA\xBD\xB2\xBB\xD5\xFD\xC8\xB7\n";
constexpr char kBefore1990[] =
    "\xBF\xAA\xCA\xBC\xCA\xB1\xBC\xE4\xB7\xB6\xCE\xA7\xD5\xFD\xC8\xB7\xA3\xAC\xC8\xB7\xB1\xA3\xD4\xDA"
    "1990"
    "\xBA\xF3\n";
constexpr char kBadRange[] = "\xCA\xB1\xBC\xE4\xB7\xB6\xCE\xA7\xB2\xBB\xBA\xCF\xB7\xA8\n";

// The first year the financial-factor data covers.
constexpr int kFirstFinaYear = 1990;

using BarPage = std::unique_ptr<MyDataArray<Bar>, ReleaseResult>;

// A date of a financial-factor request: yyyymmdd and the parsed local time.
struct FinaDate {
  long yyyymmdd = 0;
  std::time_t time = 0;
};

// Parses one date of ReqFinaData; prints the GBK message and gives false
// when the text is no date or lies before 1990.
bool ParseFinaDate(const std::string& text, const char* bad_format, FinaDate& out) {
  struct tm parsed = {};
  out.yyyymmdd = BaseUtilT::DatetimeToIntDate(text.c_str(), &parsed, 0);
  if (out.yyyymmdd == 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "%s", bad_format);
    return false;
  }
  if (parsed.tm_year + 1900 < kFirstFinaYear) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "%s", kBefore1990);
    return false;
  }
  out.time = std::mktime(&parsed);
  return true;
}

// The factor's name in GBK; a name that is not valid UTF-8 (or has no GBK
// form) gives the empty text, so its rows are kept.
std::string FinaName(const std::string& utf8_name) {
  try {
    return vqbase::Encoder::utf82gbk(utf8_name);
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string("ReqFinaData: factor name does not convert to GBK: ") + e.what());
    return std::string();
  }
}

void PutFinaRow(MyDataSet& set, const std::string& symbol, const std::string& name, long long date,
                const VJQUOTE::FinaValueInfo& info) {
  set.NextPutRow();
  set.put("symbol", symbol.c_str());
  set.put("name", name.c_str());
  set.put("date", date);
  switch (info.valueType) {
    case VJQUOTE::E_VT_DOUBLE:
      set.put("value", std::to_string(info.doubleValue).c_str());
      break;
    case VJQUOTE::E_VT_INT:
      set.put("value", std::to_string(info.intValue).c_str());
      break;
    case VJQUOTE::E_VT_TEXT:
      set.put("value", info.textValue.c_str());
      break;
    default:
      break;  // a kind without a value column
  }
}

}  // namespace

std::vector<std::string> VQUserApi::ToStandardCodes(const std::vector<std::string>& customer_codes) {
  // Room for a typical list up front, so the conversion does not regrow.
  constexpr std::size_t kCodeReserve = 512;
  std::vector<std::string> codes;
  codes.reserve(std::max(kCodeReserve, customer_codes.size()));
  for (const std::string& code : customer_codes)
    codes.push_back(CustomerCodeToStandardCodeBySecurity(code.c_str()));
  return codes;
}

// ---- subscriptions ----

int VQUserApi::ReqSubscribe(Strategy* strategy, const std::vector<std::string>& customer_codes) {
  return SubscriptionRequest("ReqSubscribe", 0, kSubscribeWait, customer_codes);
}

int VQUserApi::ReqUnSubscribe(Strategy* strategy, const std::vector<std::string>& customer_codes) {
  return SubscriptionRequest("ReqUnSubscribe", 1, kUnSubscribeWait, customer_codes);
}

int VQUserApi::SubscriptionRequest(const char* name, int unsubscribe, int wait_seconds,
                                   const std::vector<std::string>& customer_codes) {
  const std::vector<std::string> codes = ToStandardCodes(customer_codes);
  // A subscription needs the market link; an unsubscription the basic one.
  if (HandleOf(unsubscribe == 0 ? Link::kMarket : Link::kBasic) == 0) return kErrNoTerminalService;

  // On a pull market link the quotes are pushed by the peer of the basic
  // link, which takes the subscription; otherwise the market link's server
  // does.
  const Link link = get_con_mode(HandleOf(Link::kMarket)) == kConnPullPipe ? Link::kBasic : Link::kMarket;
  RequestPlan plan;
  plan.name = name;
  plan.send_link = link;
  plan.check_link = link;
  plan.wait_seconds = wait_seconds;
  plan.timeout_status = kErrNoTerminalService;
  plan.result_code_required = false;
  return RunRequest(plan, [&](int id) { return PackSubscribe(id, unsubscribe, codes); }, {});
}

// ---- last N bars ----

MyDataArray<Bar>* VQUserApi::ReqQuoteGetKlineNRaw(Strategy* strategy, const std::string& symbol,
                                                  const std::string& frequency, int count, int offset,
                                                  int adjustment) {
  MyDataArray<Bar>* bars = NewResult<MyDataArray<Bar> >("ReqQuoteGetKlineNRaw");
  if (bars == nullptr) return nullptr;
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  bars->set_status(RefuseKLineRequest(frequency, type));
  if (bars->status() != 0) return bars;

  RequestPlan plan;
  plan.name = "ReqQuoteGetKlineNRaw";
  const int status = RunRequest(
      plan, [&](int id) { return PackGetSingleKLineN(id, symbol, type, count, offset, adjustment); },
      [&](envelope::Packet& reply) {
        // Decoded whole before the first bar is pushed, so a reply that
        // fails to decode leaves the array empty.
        BEC::KLineRsp rsp;
        reply.get("rsp", rsp);
        bars->reserve(rsp.bars.size());
        BaseUtilT::BarTimeBatch times;
        Bar bar;
        for (const BEC::KLineDesc& desc : rsp.bars) {
          KLineDescToBar(desc, symbol, rsp.frequency, times, bar);
          bars->push(bar);
        }
      });
  bars->set_status(status);
  return bars;
}

MyDataArray<Bar>* VQUserApi::ReqQuoteGetKlineN(Strategy* strategy, const std::string& symbol,
                                               const std::string& frequency, int count, int offset,
                                               int adjustment) {
  MyDataArray<Bar>* result = NewResult<MyDataArray<Bar> >("ReqQuoteGetKlineN");
  if (result == nullptr) return nullptr;
  BEC::E_K_LINE_TYPE type = BEC::E_KLT_DAY;
  result->set_status(RefuseKLineRequest(frequency, type));
  if (result->status() != 0) return result;

  // Each page lies further back than the one before; the pages are kept as
  // received and their bars handed out oldest page first.
  std::vector<BarPage> pages;
  int remaining = count;
  int running_offset = offset;
  bool repeat_left = true;
  int status = 0;
  // The offset of the next page must stay an int.
  while (remaining > kKLinePage && running_offset <= std::numeric_limits<int>::max() - kKLinePage) {
    BarPage page(ReqQuoteGetKlineNRaw(strategy, symbol, frequency, kKLinePage, running_offset, adjustment));
    if (!page) break;
    if (page->status() == kErrTimeout && repeat_left) {
      repeat_left = false;
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "[%s] get time out retrying \n",
                              symbol.c_str());
      continue;
    }
    if (page->status() != 0) {
      status = page->status();
      break;
    }
    if (page->count() == 0) break;
    pages.push_back(std::move(page));
    running_offset += kKLinePage;
    remaining -= kKLinePage;
  }
  if (status == 0) {
    BarPage rest(ReqQuoteGetKlineNRaw(strategy, symbol, frequency, remaining, running_offset, adjustment));
    if (rest) {
      status = rest->status();
      if (status == 0 && rest->count() > 0) pages.push_back(std::move(rest));
    }
  }

  for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
    const Bar* bars = (*page)->data();
    const int page_count = (*page)->count();
    for (int i = 0; i < page_count; ++i) result->push(bars[i]);
  }
  result->set_status(status);
  return result;
}

int VQUserApi::RefuseKLineRequest(const std::string& frequency, BEC::E_K_LINE_TYPE& type) {
  if (HandleOf(Link::kBasic) == 0) return kErrNoTerminalService;
  if (util_stoe(frequency, type) != 0) {
    AccessLog(kLogInfo, "not supported frequency\n");
    return kErrUnsupported;
  }
  return 0;
}

// ---- financial factors ----

MyDataSet* VQUserApi::ReqFinaData(Strategy* strategy, const std::vector<std::string>& customer_codes,
                                  const std::string& first, const std::string& second, long number,
                                  const std::string& start, const std::string& end, const std::string& last) {
  MyDataSet* set = NewResult<MyDataSet>("ReqFinaData");
  if (set == nullptr) return nullptr;
  if (HandleOf(Link::kBasic) == 0) {
    set->set_status(kErrNoTerminalService);
    return set;
  }
  const std::vector<std::string> codes = ToStandardCodes(customer_codes);
  FinaDate begin_date;
  FinaDate end_date;
  if (!ParseFinaDate(start, kBadStart, begin_date) || !ParseFinaDate(end, kBadEnd, end_date)) {
    set->set_status(kErrBadDateFormat);
    return set;
  }
  if (begin_date.time > end_date.time) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "%s", kBadRange);
    set->set_status(kErrBadDateFormat);
    return set;
  }

  RequestPlan plan;
  plan.name = "ReqFinaData";
  plan.wait_seconds = kFinaDataWait;
  plan.record_for = strategy;
  const int status = RunRequest(
      plan,
      [&](int id) {
        return PackGetFinaData(id, codes, first, second, number, begin_date.yyyymmdd, end_date.yyyymmdd,
                               last);
      },
      [&](envelope::Packet& reply) {
        VJQUOTE::FinaFactorDataRsp rsp;
        reply.get("rsp", rsp);
        const std::string name = FinaName(rsp.name);
        for (const auto& security : rsp.values) {
          const std::string symbol = StandardCodeToCustomerType2(security.first);
          for (const auto& day : security.second) {
            PutFinaRow(*set, symbol, name, static_cast<long long>(day.first), day.second);
          }
        }
        set->rewind();
      });
  set->set_status(status);
  return set;
}

}  // namespace VQApi
