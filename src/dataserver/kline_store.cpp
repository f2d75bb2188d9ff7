#include "dataserver/kline_store.h"

#include <cmath>
#include <mutex>
#include <stdexcept>

#include "dataserver/kline_range.h"
#include "dataserver/term_envelope.h"
#include "loghelper/LogHelp.h"

namespace vqterm {

namespace {

constexpr int kDayBars = 4;     // BEC::E_KLT_1DAY
constexpr int kMinuteBars = 7;  // BEC::E_KLT_1MIN
constexpr std::size_t kReservedBars = 128;

const char* const kBarServant = "nimeio";
const char* const kBarFunc = "nimei";

std::string RangeKey(const std::string& prefix) { return prefix + "_index"; }

// The series' recorded range; false when there is none or it is unusable
// (logged: the next insert writes a fresh record).
bool ReadRange(const Store& store, const std::string& prefix, RecordedRange* range) {
  std::string text;
  const Store::Status status = store.Get(RangeKey(prefix), &text);
  if (status.code == Store::Code::kError) {
    log_printf("range record of %s unreadable: %s; treated as absent\n", prefix.c_str(),
               status.message.c_str());
  }
  if (!status.ok()) return false;
  if (!ParseRangeRecord(text, range)) {
    log_printf("range record of %s does not parse: \"%s\"; treated as absent\n", prefix.c_str(),
               text.c_str());
    return false;
  }
  return true;
}

// The reply's common start: the request's seq, user token and symbol.
PProtocol::QueryRsp StartReply(const PProtocol::QueryReq& req) {
  PProtocol::QueryRsp rsp;
  rsp.seq = req.seq;
  rsp.user_token = req.user_token;
  rsp.symbol = req.symbol;
  rsp.flag = false;
  return rsp;
}

// Looks up one bar record; true and `bar` filled when it exists. A record
// that does not decode ends the request.
bool ReadBar(const Store& store, const std::string& key, std::string* scratch, PProtocol::Bar* bar) {
  if (!store.Get(key, scratch).ok()) return false;
  std::string error;
  if (!UnpackRecord(*scratch, bar, &error)) {
    throw std::runtime_error("stored bar " + key + " does not decode: " + error);
  }
  return true;
}

void ReadDayBars(const Store& store, const std::string& prefix, TimeSpan span, PProtocol::QueryRsp* rsp) {
  rsp->bars.reserve(kReservedBars);
  std::string key = prefix + "_";
  const std::size_t base = key.size();
  std::string scratch;
  WalkWeekdays(span, [&](const LocalDay& day) {
    key.resize(base);
    key += MidnightText(day);
    PProtocol::Bar bar;
    if (ReadBar(store, key, &scratch, &bar)) {
      rsp->bars.push_back(std::move(bar));
      return;
    }
    // Only a day whose midnight is skipped has another first instant; a
    // record under the midnight text proves there is none, so the slower
    // question is asked only when that record is missing.
    const std::string start = DayStartText(day);
    if (key.compare(base, std::string::npos, start) == 0) return;
    key.resize(base);
    key += start;
    if (ReadBar(store, key, &scratch, &bar)) rsp->bars.push_back(std::move(bar));
  });
}

void ReadMinuteBars(const Store& store, const std::string& prefix, TimeSpan span, PProtocol::QueryRsp* rsp) {
  PProtocol::BarVec found;
  found.bars.reserve(kReservedBars);
  std::string key = prefix + "_";
  const std::size_t base = key.size();
  std::string scratch;
  WalkTradingMinutes(span, [&](const std::string& text) {
    key.resize(base);
    key += text;
    PProtocol::Bar bar;
    if (ReadBar(store, key, &scratch, &bar)) found.bars.push_back(std::move(bar));
  });
  RecordPacker packer(kBarServant, kBarFunc);
  const std::string& frame = packer.Pack(found);
  rsp->minute_packet.assign(frame.begin(), frame.end());
}

}  // namespace

std::string SeriesPrefix(const PProtocol::QueryReq& req) {
  return std::to_string(req.cache_group) + "_" +
         VQApi::util_etos(static_cast<BEC::E_K_LINE_TYPE>(req.kline_type)) + "_" + req.symbol;
}

bool BarKeyText(double bob, std::string* text) {
  // Beyond this many seconds the milliseconds overflow; RecordableInstant
  // then keeps the years the store can walk.
  if (!std::isfinite(bob) || std::fabs(bob) > 9.0e15) return false;
  const long long ms = static_cast<long long>(bob) * 1000;
  if (!RecordableInstant(ms)) return false;
  *text = InstantText(ms);
  return true;
}

void qry_bar(Store& store, QueryCache& cache, const PProtocol::QueryReq& req, const envelope::Packet& request,
             std::string* reply) {
  std::lock_guard<std::mutex> lock(store.mutex());
  const std::string prefix = SeriesPrefix(req);
  if (PProtocol::QueryRsp* known = cache.Find(prefix, req.kline_type, req.begin_time, req.end_time)) {
    known->seq = req.seq;
    known->user_token = req.user_token;
    AppendReply(request, *known, reply);
    log_printf("pack qry response over\n");
    return;
  }
  PProtocol::QueryRsp rsp = StartReply(req);
  rsp.need_fetch = false;
  {
    RecordedRange range;
    const bool recorded = ReadRange(store, prefix, &range);
    const QueryPlan plan = PlanQuery(req.begin_time, req.end_time, recorded ? &range : nullptr);
    rsp.error = plan.error;
    rsp.need_fetch = plan.need_fetch;
    rsp.missing_begin = plan.missing.begin;
    rsp.missing_end = plan.missing.end;
    rsp.missing2_begin = plan.missing2.begin;
    rsp.missing2_end = plan.missing2.end;
    if (plan.read && req.kline_type == kDayBars) ReadDayBars(store, prefix, plan.read_span, &rsp);
    if (plan.read && req.kline_type == kMinuteBars) ReadMinuteBars(store, prefix, plan.read_span, &rsp);
  }
  AppendReply(request, rsp, reply);
  cache.Remember(prefix, req.kline_type, req.begin_time, req.end_time, std::move(rsp));
  log_printf("pack qry response over\n");
}

void insert_bar(Store& store, QueryCache& cache, const PProtocol::QueryReq& req,
                const envelope::Packet& request, std::string* reply) {
  PProtocol::QueryRsp rsp = StartReply(req);
  const std::string prefix = SeriesPrefix(req);
  const long long a = req.begin_time;
  const long long b = req.end_time;
  std::vector<std::string> bar_keys;
  bar_keys.reserve(req.bars.size());
  std::string text;
  for (const PProtocol::Bar& bar : req.bars) {
    if (!BarKeyText(bar.bob, &text)) break;
    bar_keys.push_back(prefix + "_" + text);
  }
  if (a > b || !RecordableInstant(a) || !RecordableInstant(b) || bar_keys.size() != req.bars.size()) {
    rsp.error = 1;
    log_printf("insert into %s refused: range %lld to %lld or a bar time unusable; nothing stored\n",
               prefix.c_str(), a, b);
  } else {
    std::lock_guard<std::mutex> lock(store.mutex());
    cache.Forget(prefix);
    RecordedRange range;
    const bool recorded = ReadRange(store, prefix, &range);
    const std::string record = WidenedRangeRecord(a, b, recorded ? &range : nullptr);
    RecordPacker packer(kBarServant, kBarFunc);
    Store::Status status;
    for (std::size_t i = 0; i < req.bars.size() && status.ok(); ++i) {
      status = store.Put(bar_keys[i], packer.Pack(req.bars[i]), false);
    }
    // The range grows only when every bar is in, so it never covers a bar
    // that failed to be written.
    if (status.ok()) status = store.Put(RangeKey(prefix), record, false);
    if (!status.ok()) {
      rsp.error = 1;
      log_printf("insert into %s failed: %s\n", prefix.c_str(), status.message.c_str());
    }
  }
  AppendReply(request, rsp, reply);
  log_printf("insert_bar pack qry response over\n");
}

}  // namespace vqterm
