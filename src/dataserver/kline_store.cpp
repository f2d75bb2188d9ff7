#include "dataserver/kline_store.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "dataserver/kline_range.h"
#include "dataserver/query_reply.h"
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

// The stored bar records a walk found, copied out of the store while it is
// locked and decoded after the lock is released.
class FoundBars {
 public:
  // Looks `key` up; true, and the record kept, when it exists.
  bool Probe(const Store& store, const std::string& key) {
    if (!store.Get(key, &scratch_).ok()) return false;
    keys_ += key;
    key_ends_.push_back(keys_.size());
    values_ += scratch_;
    value_ends_.push_back(values_.size());
    return true;
  }
  std::size_t size() const { return value_ends_.size(); }

  // Appends the bar of every record found, in the order found. A record
  // that does not decode ends the request.
  void DecodeInto(std::vector<PProtocol::Bar>* bars) const {
    bars->reserve(bars->size() + std::max(size(), kReservedBars));
    std::string value;
    std::string error;
    for (std::size_t i = 0; i < size(); ++i) {
      const std::size_t from = i == 0 ? 0 : value_ends_[i - 1];
      value.assign(values_, from, value_ends_[i] - from);
      PProtocol::Bar bar;
      if (!UnpackRecord(value, &bar, &error)) {
        const std::size_t key_from = i == 0 ? 0 : key_ends_[i - 1];
        throw std::runtime_error("stored bar " + keys_.substr(key_from, key_ends_[i] - key_from) +
                                 " does not decode: " + error);
      }
      bars->push_back(std::move(bar));
    }
  }

 private:
  std::string scratch_;
  std::string keys_;
  std::vector<std::size_t> key_ends_;
  std::string values_;
  std::vector<std::size_t> value_ends_;
};

void ProbeDayBars(const Store& store, const std::string& prefix, TimeSpan span, FoundBars* found) {
  std::string key = prefix + "_";
  const std::size_t base = key.size();
  WalkWeekdays(span, [&](const LocalDay& day) {
    key.resize(base);
    key += MidnightText(day);
    if (found->Probe(store, key)) return;
    // Only a day whose midnight is skipped has another first instant; a
    // record under the midnight text proves there is none, so the slower
    // question is asked only when that record is missing.
    const std::string start = DayStartText(day);
    if (key.compare(base, std::string::npos, start) == 0) return;
    key.resize(base);
    key += start;
    found->Probe(store, key);
  });
}

void ProbeMinuteBars(const Store& store, const std::string& prefix, TimeSpan span, FoundBars* found) {
  std::string key = prefix + "_";
  const std::size_t base = key.size();
  WalkTradingMinutes(span, [&](const std::string& text) {
    key.resize(base);
    key += text;
    found->Probe(store, key);
  });
}

// Whether a walk of the read interval stays within its bound; logs a
// refusal.
bool WalkAllowed(const std::string& prefix, int kline_type, TimeSpan span) {
  const long long limit = kline_type == kMinuteBars ? kMaxMinuteWalkDays : kMaxDayWalkDays;
  const long long days = CalendarDays(span);
  if (days <= limit) return true;
  log_printf("query of %s refused: reading %s to %s walks %lld days, more than the %lld a query may walk\n",
             prefix.c_str(), InstantText(span.begin).c_str(), InstantText(span.end).c_str(), days, limit);
  return false;
}

// The answer to a query that is not remembered: read from the store under
// its lock, encoded after, and remembered unless refused.
std::shared_ptr<const EncodedAnswer> ReadAnswer(Store& store, QueryCache& cache, const std::string& prefix,
                                                const PProtocol::QueryReq& req) {
  PProtocol::QueryRsp rsp = StartReply(req);
  rsp.need_fetch = false;
  FoundBars found;
  bool refused = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(store.mutex());
    generation = cache.Generation();
    RecordedRange range;
    const bool recorded = ReadRange(store, prefix, &range);
    const QueryPlan plan = PlanQuery(req.begin_time, req.end_time, recorded ? &range : nullptr);
    const bool walks = plan.read && (req.kline_type == kDayBars || req.kline_type == kMinuteBars);
    if (walks && !WalkAllowed(prefix, req.kline_type, plan.read_span)) {
      refused = true;
      rsp.error = 1;
    } else {
      rsp.error = plan.error;
      rsp.need_fetch = plan.need_fetch;
      rsp.missing_begin = plan.missing.begin;
      rsp.missing_end = plan.missing.end;
      rsp.missing2_begin = plan.missing2.begin;
      rsp.missing2_end = plan.missing2.end;
      if (walks && req.kline_type == kDayBars) ProbeDayBars(store, prefix, plan.read_span, &found);
      if (walks && req.kline_type == kMinuteBars) ProbeMinuteBars(store, prefix, plan.read_span, &found);
    }
  }
  if (req.kline_type == kDayBars) found.DecodeInto(&rsp.bars);
  if (req.kline_type == kMinuteBars && !refused) {
    PProtocol::BarVec minute;
    found.DecodeInto(&minute.bars);
    RecordPacker packer(kBarServant, kBarFunc);
    const std::string& frame = packer.Pack(minute);
    rsp.minute_packet.assign(frame.begin(), frame.end());
  }
  std::shared_ptr<const EncodedAnswer> answer = EncodeAnswer(rsp);
  if (!refused) cache.Remember(prefix, req.kline_type, req.begin_time, req.end_time, answer, generation);
  return answer;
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
             ReplyBuffer& reply) {
  const std::string prefix = SeriesPrefix(req);
  std::shared_ptr<const EncodedAnswer> answer =
      cache.Find(prefix, req.kline_type, req.begin_time, req.end_time);
  if (answer == nullptr) answer = ReadAnswer(store, cache, prefix, req);
  WriteAnswerReply(request, req.seq, req.user_token, *answer, reply);
  log_printf("pack qry response over\n");
}

void insert_bar(Store& store, QueryCache& cache, const PProtocol::QueryReq& req,
                const envelope::Packet& request, ReplyBuffer& reply) {
  PProtocol::QueryRsp rsp = StartReply(req);
  const std::string prefix = SeriesPrefix(req);
  const long long a = req.begin_time;
  const long long b = req.end_time;
  // Every bar's key is checked before anything is stored, and made again
  // while storing, so an insert holds no list of keys beside its bars.
  std::string text;
  bool usable = a <= b && RecordableInstant(a) && RecordableInstant(b);
  for (std::size_t i = 0; usable && i < req.bars.size(); ++i) usable = BarKeyText(req.bars[i].bob, &text);
  if (!usable) {
    rsp.error = 1;
    log_printf("insert into %s refused: range %lld to %lld or a bar time unusable; nothing stored\n",
               prefix.c_str(), a, b);
  } else {
    std::string key = prefix + "_";
    const std::size_t base = key.size();
    RecordPacker packer(kBarServant, kBarFunc);
    std::lock_guard<std::mutex> lock(store.mutex());
    cache.Forget(prefix);
    RecordedRange range;
    const bool recorded = ReadRange(store, prefix, &range);
    const std::string record = WidenedRangeRecord(a, b, recorded ? &range : nullptr);
    Store::Status status;
    for (std::size_t i = 0; i < req.bars.size() && status.ok(); ++i) {
      BarKeyText(req.bars[i].bob, &text);
      key.resize(base);
      key += text;
      status = store.Put(key, packer.Pack(req.bars[i]), false);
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
