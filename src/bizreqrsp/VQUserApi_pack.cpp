// The packers of the request client: each builds one request envelope
// (version 3, the request id, servant and function, the request structure
// under "req" and the routing details under "ipc") and encodes it as a frame.
#include <cstdio>
#include <ctime>
#include <utility>

#include "bizreqrsp/VQUserApi.h"
#include "cutil/per_thread.h"
#include "cutil/util_time.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// Routing types and kinds of the routing details.
constexpr int kQuery = 1;
constexpr int kHeartbeat = 2;
constexpr int kSubscription = 3;

// Note carried in the routing details of every financial-factor request, in
// GBK: "没有TLV新增的时候非getdate都是转发的话，没影响".
constexpr char kFinaRemark[] =
    "\xC3\xBB\xD3\xD0"
    "TLV"
    "\xD0\xC2\xD4\xF6\xB5\xC4\xCA\xB1\xBA\xF2\xB7\xC7"
    "getdate"
    "\xB6\xBC\xCA\xC7\xD7\xAA\xB7\xA2\xB5\xC4\xBB\xB0\xA3\xAC\xC3\xBB\xD3\xB0\xCF\xEC";

// Routing details of a request of this client.
BEC::RequestDetail Detail(int type, int sub_type, const std::string& pipe_id) {
  BEC::RequestDetail detail;
  detail.type = type;
  detail.subType = sub_type;
  detail.clientId = pipe_id;
  detail.pipeId = pipe_id;
  return detail;
}

// The envelope the packers of this thread fill, one request after another:
// its header texts, scratch streams and attribute values keep their storage,
// so that building a request allocates only its frame, encoded once at its
// exact size. Each packer sets every header field and attribute it sends and
// drops the attributes it does not.
envelope::Packet& ThreadPacket(int id, const char* servant, const char* func) {
  envelope::Packet& packet = BaseUtilT::PerThread<envelope::Packet>();
  packet.setVersion(3);
  packet.setRequestId(id);
  packet.setServantName(servant);
  packet.setFuncName(func);
  return packet;
}

std::unique_ptr<Frame> Encode(envelope::Packet& packet) {
  std::unique_ptr<Frame> frame(new Frame);
  packet.encode(*frame);
  return frame;
}

// The envelope of every packer but the pipe request.
template <class Req>
std::unique_ptr<Frame> PackRequest(int id, const char* servant, const char* func, const Req& req,
                                   const BEC::RequestDetail& detail) {
  envelope::Packet& packet = ThreadPacket(id, servant, func);
  packet.put("req", req);
  packet.put("ipc", detail);
  return Encode(packet);
}

// The date of a date text as "%Y%m%d", or "19900101" when it does not parse.
std::string PackedDate(const std::string& text) {
  struct tm parsed = {};
  long long ms = 0;
  if (BaseUtilT::StrToDatetime(text.c_str(), &parsed, ms) <= 2) return "19900101";
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%04d%02d%02d", parsed.tm_year + 1900, parsed.tm_mon + 1,
                parsed.tm_mday);
  return buffer;
}

// The index and plate list requests share their fields.
template <class Req>
Req ListRequest(const std::string& code, int sec_type) {
  Req req;
  req.code = CustomerCodeConvertToStandardCode2(code.c_str(), static_cast<E_SEC_TYPE>(sec_type));
  req.enum1 = 39;
  req.enum2 = 1;
  req.int3 = 0;
  req.int4 = 0;
  return req;
}

}  // namespace

std::unique_ptr<Frame> VQUserApi::PackSubscribe(int id, int unsubscribe,
                                                const std::vector<std::string>& codes) {
  QUOTE::SubInfoReq req;
  req.codes = codes;
  req.action = static_cast<QUOTE::E_SUB_ACTION>(unsubscribe);
  req.biz = S_QUOTE_F_BIZ_REALTIME;
  return PackRequest(id, S_SUBSCRIBE, S_SUBSCRIBE_F_DOSUBSCRIBLE, req,
                     Detail(kSubscription, 6, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetQuote(const std::vector<std::string>& codes, int id) {
  BEC::QuoteReq req;
  req.codes = codes;
  return PackRequest(id, S_QUOTE, S_QUOTE_F_GETQUOTE, req, Detail(kQuery, 11, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetFinaData(int id, const std::vector<std::string>& codes,
                                                  const std::string& first, const std::string& second,
                                                  long number, long long begin_date, long long end_date,
                                                  const std::string& last) {
  VJQUOTE::FinaFactorDataReq req;
  req.string0 = last;
  req.string1 = first;
  req.string2 = second;
  req.codes = codes;
  req.beginDate = begin_date;
  req.endDate = end_date;
  req.long6 = number;
  BEC::RequestDetail detail = Detail(kQuery, 11, get_pipe_id());
  detail.remark = kFinaRemark;
  return PackRequest(id, S_FINA_FACTOR, S_FINA_FACTOR_F_GET_FINA_FACTOR, req, detail);
}

std::unique_ptr<Frame> VQUserApi::PackGetSingleKLineN(int id, const std::string& code, int frequency,
                                                      int count, int offset, int adjustment) {
  BEC::KLineReq req;
  req.code = CustomerCodeToStandardCodeBySecurity(code.c_str());
  req.frequency = static_cast<BEC::E_K_LINE_TYPE>(frequency);
  req.int2 = 0;
  req.offset = offset;
  req.count = count;
  switch (adjustment) {
    case 0:
      req.bool5 = false;
      req.bool200 = false;
      break;
    case 1:
      req.bool5 = true;
      req.bool200 = false;
      break;
    case 2:
      req.bool5 = false;
      req.bool200 = true;
      break;
    default:
      break;
  }
  AccessLog(kLogInfo, "PackGetSingleKLineN : current pack symbol :" + req.code);
  return PackRequest(id, S_QUOTE, S_QUOTE_F_GETKLINE, req, Detail(kQuery, 10, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetKLineByDate(int id, const std::string& code,
                                                     const std::string& begin, const std::string& end,
                                                     int frequency, int adjustment) {
  BEC::KLineDateReq req;
  req.code = CustomerCodeToStandardCodeBySecurity(code.c_str());
  req.frequency = static_cast<BEC::E_K_LINE_TYPE>(frequency);
  req.int2 = 0;
  req.beginDate = PackedDate(begin);
  req.endDate = PackedDate(end);
  req.bool5 = adjustment != 0 && adjustment != 2;
  return PackRequest(id, S_KLINE, S_KLINE_F_GETKLINEBYDATE, req, Detail(kQuery, 1, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetQuoteSet(int id, int plate_type) {
  QUOTE::VJQuoteSortReq req;
  req.plateType = plate_type;
  req.enum1 = 39;
  req.enum2 = 1;
  req.int3 = 0;
  req.int4 = 0;
  req.list5 = {0, 2};
  return PackRequest(id, S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTESORT, req,
                     Detail(kQuery, 2, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetIndexConstituents(int id, const std::string& code, int sec_type) {
  return PackRequest(id, S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT,
                     ListRequest<QUOTE::VJQuoteIndexStockListReq>(code, sec_type),
                     Detail(kQuery, 3, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetPlateStockList(int id, const std::string& code, int sec_type) {
  return PackRequest(id, S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT,
                     ListRequest<QUOTE::VJQuotePlateStockListReq>(code, sec_type),
                     Detail(kQuery, 4, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackGetConstituents(int id, const std::string& code, int sec_type) {
  return PackGetIndexConstituents(id, code, sec_type);
}

std::unique_ptr<Frame> VQUserApi::PackGetHoliday(int id, const std::string& market, int year) {
  QUOTE::HoliDayReq req;
  // A market text outside the market table, or one whose enumeration name
  // does not exist, is sent as market 0.
  BEC::E_MARKET_TYPE type = static_cast<BEC::E_MARKET_TYPE>(0);
  if (market_str_to_type.count(market) != 0 && BEC::stoe("E_MT_" + market, type) != 0) {
    type = static_cast<BEC::E_MARKET_TYPE>(0);
  }
  req.market = type;
  req.year = year;
  return PackRequest(id, S_QUOTE, S_QUOTE_F_GETHOLIDAY, req, Detail(kQuery, 5, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackQryHeartBeat() {
  return PackRequest(NextReqId(), S_QUOTE, S_SUBSCRIBE_F_HEARTBEAT, QUOTE::Heartbeat(),
                     Detail(kHeartbeat, 8, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackSubHeartBeat() {
  return PackRequest(NextReqId(), S_SUBSCRIBE, S_SUBSCRIBE_F_HEARTBEAT, QUOTE::Heartbeat(),
                     Detail(kHeartbeat, 9, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackLogin(int id) {
  return PackRequest(id, S_ACCOUNT, S_ACCOUNT_F_DOLOGIN, get_login_req(), Detail(kQuery, 0, get_pipe_id()));
}

std::unique_ptr<Frame> VQUserApi::PackReqPipe(int id, const std::string& text) {
  envelope::Packet& packet = ThreadPacket(id, S_PIPE_LOCAL, S_PIPE_LOCAL_F_GETPIPE);
  packet.attributes.erase("req");
  BEC::RequestDetail detail;
  detail.type = kSubscription;
  detail.subType = 6;
  detail.clientId = text;
  packet.put("ipc", detail);
  return Encode(packet);
}

}  // namespace VQApi
