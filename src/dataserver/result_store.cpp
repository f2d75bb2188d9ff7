#include "dataserver/result_store.h"

#include <malloc.h>

#include <mutex>

#include "dataserver/term_envelope.h"
#include "loghelper/LogHelp.h"

namespace vqterm {

namespace {

const char* const kResultServant = "pp";
const char* const kResultFunc = "insert";

// A result whose record is at least this large gives the memory it took
// decoded back to the system before the store copies its record: the
// allocator would otherwise keep the freed blocks of its many small parts,
// and the store's two copies of the record (its write batch and its table
// in memory) would come on top of them.
constexpr std::size_t kTrimAfterBytes = std::size_t(1) << 20;

// Counts and numbers stay below 10^18, so they never overflow.
constexpr std::size_t kMaxDigits = 18;
constexpr long long kMaxNumber = 999999999999999999LL;

std::string CountKey(const std::string& prefix) { return prefix + "_index"; }
std::string ResultKey(const std::string& prefix, long long n) { return prefix + std::to_string(n); }

// A plain decimal number of at most kMaxDigits digits.
bool ParseNumber(std::string_view text, long long* out) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// The highest number under which a result is stored; 0 when none is.
long long HighestStoredNumber(const Store& store, const std::string& prefix) {
  long long highest = 0;
  const Store::Status status = store.ForEachKey(prefix, [&](std::string_view key) {
    const std::string_view suffix = key.substr(prefix.size());
    long long n = 0;
    // Keys are written without leading zeros; others belong to other prefixes.
    if (suffix[0] != '0' && ParseNumber(suffix, &n) && n > highest) highest = n;
    return true;
  });
  if (!status.ok())
    log_printf("walking the results of %s failed: %s\n", prefix.c_str(), status.message.c_str());
  return highest;
}

// The number of results ever inserted under the prefix. `present` tells
// whether a count record exists; a damaged one is recovered from the keys.
long long ReadCount(const Store& store, const std::string& prefix, bool* present) {
  std::string text;
  const Store::Status status = store.Get(CountKey(prefix), &text);
  *present = status.code != Store::Code::kNotFound;
  if (!*present) return 0;
  long long count = 0;
  if (status.ok() && ParseNumber(text, &count)) return count;
  count = HighestStoredNumber(store, prefix);
  log_printf("count of %s unreadable (%s); recovered as %lld from the stored results\n", prefix.c_str(),
             status.ok() ? ("\"" + text + "\"").c_str() : status.message.c_str(), count);
  return count;
}

PProtocol::QueryRspBackResult StartReply(const PProtocol::QueryReqBackResult& req) {
  PProtocol::QueryRspBackResult rsp;
  rsp.seq = req.seq;
  rsp.owner = req.owner;
  rsp.strategy_id = req.strategy_id;
  rsp.code = 0;
  return rsp;
}

// Calls visit(n, result) for each stored result in number order until it
// returns false. Results that do not decode are logged and skipped.
template <class Visit>
void ForEachResult(const Store& store, const std::string& prefix, Visit&& visit) {
  bool present = false;
  const long long count = ReadCount(store, prefix, &present);
  std::string frame;
  std::string error;
  for (long long n = 1; n <= count; ++n) {
    if (!store.Get(ResultKey(prefix, n), &frame).ok()) continue;
    PProtocol::BackResult result;
    if (!UnpackRecord(frame, &result, &error)) {
      log_printf("stored result %s does not decode: %s; skipped\n", ResultKey(prefix, n).c_str(),
                 error.c_str());
      continue;
    }
    if (!visit(n, result)) return;
  }
}

}  // namespace

std::string ResultPrefix(const PProtocol::QueryReqBackResult& req) {
  return req.owner + "_" + req.strategy_id + "_";
}

void insert_hisback(Store& store, PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                    ReplyBuffer& reply) {
  log_printf("insert_hisback\n");
  PProtocol::QueryRspBackResult rsp = StartReply(req);
  {
    std::lock_guard<std::mutex> lock(store.mutex());
    const std::string prefix = ResultPrefix(req);
    bool present = false;
    long long n = ReadCount(store, prefix, &present);
    std::string probe;
    if (store.Get(ResultKey(prefix, n + 1), &probe).code != Store::Code::kNotFound) {
      const long long highest = HighestStoredNumber(store, prefix);
      log_printf("count %lld of %s lags behind its results; continuing after %lld\n", n, prefix.c_str(),
                 highest);
      if (highest > n) n = highest;
    }
    Store::Status status;
    if (kMaxNumber - n < static_cast<long long>(req.results.size())) {
      status = {Store::Code::kError, "result numbers exhausted"};
    }
    for (std::size_t i = 0; status.ok() && i < req.results.size(); ++i) {
      // Each result goes once its frame is made: the store's copies of the
      // frame then take its place.
      const auto frame = PackLargeRecord(kResultServant, kResultFunc, req.results[i]);
      req.results[i] = PProtocol::BackResult();
#ifdef __GLIBC__
      if (frame->length() >= kTrimAfterBytes) malloc_trim(0);
#endif
      status = store.Put(ResultKey(prefix, n + 1), std::string_view(frame->data(), frame->length()), true);
      if (status.ok()) ++n;
    }
    // The count follows every result that went in, also after a failure.
    const Store::Status counted = store.Put(CountKey(prefix), std::to_string(n), true);
    if (status.ok()) status = counted;
    if (!status.ok()) {
      rsp.code = 1;
      log_printf("insert of results under %s failed: %s\n", prefix.c_str(), status.message.c_str());
    }
  }
  AppendReply(request, rsp, reply);
}

void qry_hisback(Store& store, const PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                 ReplyBuffer& reply) {
  PProtocol::QueryRspBackResult rsp = StartReply(req);
  {
    std::lock_guard<std::mutex> lock(store.mutex());
    ForEachResult(store, ResultPrefix(req), [&](long long, PProtocol::BackResult& result) {
      if (req.finish_time == 0) {
        rsp.results.push_back(std::move(result));
        return true;
      }
      if (result.finish_time != req.finish_time) return true;
      rsp.results.push_back(std::move(result));
      return false;
    });
  }
  AppendReply(request, rsp, reply);
}

void del_hisback(Store& store, const PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                 ReplyBuffer& reply) {
  PProtocol::QueryRspBackResult rsp = StartReply(req);
  {
    std::lock_guard<std::mutex> lock(store.mutex());
    const std::string prefix = ResultPrefix(req);
    ForEachResult(store, prefix, [&](long long n, const PProtocol::BackResult& result) {
      if (result.finish_time != req.finish_time) return true;
      const Store::Status status = store.Delete(ResultKey(prefix, n), false);
      if (!status.ok()) {
        rsp.code = 1;
        log_printf("delete of %s failed: %s\n", ResultKey(prefix, n).c_str(), status.message.c_str());
      }
      return false;
    });
  }
  AppendReply(request, rsp, reply);
  log_printf("pack qry his response over\n");
}

}  // namespace vqterm
