// The relay's cached K-line query (request type 1, subtype 1): a date-range
// request is answered from the K-line cache (quotecache.h), whose fetch,
// merge and slice hooks are bound here. Requests for unadjusted bars go to
// the data server by proxy and are never cached: the cache holds only the
// adjusted bars its own fetches ask for.
#include <algorithm>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "quant/windows/halvorn.h"
#include "quant/windows/quotecache.h"
#include "quant/windows/relay_os.h"

namespace vqrelay {

// "获取缓存失败:" in GBK.
const char* const kCacheFailedText = "\xBB\xF1\xC8\xA1\xBB\xBA\xB4\xE6\xCA\xA7\xB0\xDC:";
// "反序列化数据失败:" in GBK.
const char* const kUnpackFailedText = "\xB7\xB4\xD0\xF2\xC1\xD0\xBB\xAF\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC:";

namespace {

const char* const kKLineServant = "kline";
const char* const kKLineFunc = "getKLineByDate";

// The local date as yyyymmdd.
int LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  LocalTime(now, local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// Drops every bar whose date an earlier bar has; the rest keep their order.
void KeepOneBarPerDate(std::vector<BEC::KLineDesc>& bars) {
  const auto notAfter = [](const BEC::KLineDesc& a, const BEC::KLineDesc& b) { return b.date <= a.date; };
  if (std::adjacent_find(bars.begin(), bars.end(), notAfter) == bars.end()) {
    return;  // dated strictly ascending: no date repeats
  }
  std::unordered_set<std::int64_t> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (seen.insert(bars[i].date).second) {
      bars[kept++] = bars[i];
    }
  }
  bars.resize(kept);
}

// Orders the bars by date and keeps the first of each date.
void SortOneBarPerDate(std::vector<BEC::KLineDesc>& bars) {
  KeepOneBarPerDate(bars);
  std::stable_sort(bars.begin(), bars.end(),
                   [](const BEC::KLineDesc& a, const BEC::KLineDesc& b) { return a.date < b.date; });
}

}  // namespace

bool Halvorn::openCache() {
  const std::string today = m_settings.today;
  m_cache = std::make_unique<QuoteCache>(
      m_dbPath, [today]() { return today.empty() ? LocalToday() : DateValue(today); });
  if (m_dbPath.empty()) {
    return true;  // queries then fail with "获取缓存失败:"
  }
  if (!m_cache->open()) {
    if (m_cache->inUse()) {
      // A second relay on the folder would answer every cached query with
      // a failure: it does not start, as on a request pipe in use.
      RelayLog("[start] cache folder " + m_dbPath + " is in use by another relay");
      return false;
    }
    return true;  // queries then fail with "获取缓存失败:"
  }
  m_cache->setFetchHook([this](const std::string& clientId, const std::string& code, const std::string& type,
                               const std::string& start, const std::string& end, std::string& out) {
    return dealRequestData(clientId, code, type, start, end, out);
  });
  m_cache->setMergeHook([this](const std::string& fetched, const std::vector<std::string>& stored,
                               std::string& out) { return mergeKLineFrames(fetched, stored, out); });
  m_cache->setSliceHook([this](const std::string& recordKey, const std::string& frame,
                               const std::string& start, const std::string& end, std::string& out) {
    return sliceKLineFrame(recordKey, frame, start, end, out);
  });
  m_cache->setForgetHook([this](const std::string& recordKey) { m_storedBars.forget(recordKey); });
  m_cache->setStorableHook([](const std::string& frame) { return storableKLineFrame(frame); });
  return true;
}

bool Halvorn::processCacheQuery(const RelayRequestDetail& detail, envelope::Packet& request,
                                std::string& reply, std::string& message, int& code) {
  BEC::KLineDateReq req;
  try {
    request.get("req", req);
  } catch (const std::exception&) {
    RelayLog("get klinereq obj failed");
    return false;
  }
  if (!req.bool5) {
    return processQueryProxy(detail, detail.clientId, request, reply, code, message);
  }
  const std::string key = req.code + "_" + std::to_string(static_cast<int>(req.frequency)) + "_" +
                          req.beginDate + "_" + req.endDate;
  std::string value;
  bool sliced = false;
  if (!m_cache || !m_cache->query(detail.clientId, key, value, &sliced)) {
    message = kCacheFailedText + key;
    code = kReplyFailed;
    return false;
  }
  if (value.empty()) {
    message = kTimeoutText + key;
    code = kReplyTimedOut;
    return false;
  }
  BEC::ResponseDetail ok;
  ok.type = detail.type;
  ok.subType = detail.subType;
  ok.code = kReplyOk;
  // A sliced frame is the relay's own packing of the bars (packKLineRsp),
  // with no result code: its "rsp" bytes are what packing the decoded bars
  // again would write, so they go into the reply as they are.
  const char* sliceBytes = nullptr;
  std::size_t sliceSize = 0;
  if (sliced && FindFrameAttribute(value, "rsp", sliceBytes, sliceSize)) {
    return packFrame(
        request.getRequestId(), request.getServantName(), request.getFuncName(),
        [&](envelope::Packet& packet) {
          packet.put("", 0);
          packet.put("ipc", ok);
          packet.attributes["rsp"].assign(sliceBytes, sliceBytes + sliceSize);
        },
        reply);
  }
  BEC::KLineDateRsp rsp;
  int result = 0;
  if (!unpackRsp(value, "rsp", rsp, &result)) {
    message = kUnpackFailedText + key;
    code = kReplyUndecodable;
    return false;
  }
  // An error answer of the data server is passed on (never stored): its
  // result code reaches the client as on the proxied road.
  return packReplyWithRsp(ok, rsp, "rsp", request.getRequestId(), request.getServantName(),
                          request.getFuncName(), reply, result);
}

bool Halvorn::dealRequestData(const std::string& clientId, const std::string& code, const std::string& type,
                              const std::string& start, const std::string& end, std::string& out) {
  BEC::KLineDateReq req;
  req.code = code;
  req.frequency = static_cast<BEC::E_K_LINE_TYPE>(DateValue(type));
  req.int2 = 0;
  req.beginDate = start;
  req.endDate = end;
  req.bool5 = true;
  const int id = takeRequestId();
  std::string frame;
  if (!packRequest(req, "req", id, kKLineServant, kKLineFunc, frame)) {
    return false;
  }
  return askReqServer(clientId, id, frame, "dealRequestData", out) == Upstream::kAnswered;
}

bool Halvorn::storableKLineFrame(const std::string& frame) {
  try {
    envelope::Packet packet;
    std::size_t length = frame.size();
    packet.decode(frame.data(), length);
    if (ResultOf(packet) != 0) {
      return false;
    }
    BEC::KLineDateRsp rsp;
    packet.get("rsp", rsp);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool Halvorn::mergeKLineFrames(const std::string& fetched, const std::vector<std::string>& stored,
                               std::string& out) {
  BEC::KLineDateRsp fresh;
  if (!unpackRsp(fetched, "rsp", fresh)) {
    return false;
  }
  std::vector<BEC::KLineDesc> old;
  for (const std::string& frame : stored) {
    BEC::KLineDateRsp rsp;
    if (!unpackRsp(frame, "rsp", rsp)) {
      return false;
    }
    old.insert(old.end(), rsp.bars.begin(), rsp.bars.end());
  }
  // Stored ranges may share days (a store written before merges took every
  // range they covered): each side keeps one bar a date, in date order,
  // and on a date both hold the fetched bar wins.
  SortOneBarPerDate(fresh.bars);
  SortOneBarPerDate(old);
  BEC::KLineDateRsp merged;
  merged.frequency = fresh.frequency;
  merged.bars.reserve(fresh.bars.size() + old.size());
  std::size_t f = 0;
  std::size_t s = 0;
  while (f < fresh.bars.size() && s < old.size()) {
    if (fresh.bars[f].date < old[s].date) {
      merged.bars.push_back(fresh.bars[f++]);
    } else if (old[s].date < fresh.bars[f].date) {
      merged.bars.push_back(old[s++]);
    } else {
      merged.bars.push_back(fresh.bars[f++]);
      ++s;
    }
  }
  merged.bars.insert(merged.bars.end(), fresh.bars.begin() + static_cast<std::ptrdiff_t>(f),
                     fresh.bars.end());
  merged.bars.insert(merged.bars.end(), old.begin() + static_cast<std::ptrdiff_t>(s), old.end());
  return packKLineRsp(merged, "rsp", out);
}

bool Halvorn::sliceKLineFrame(const std::string& recordKey, const std::string& frame,
                              const std::string& start, const std::string& end, std::string& out) {
  const std::int64_t lo = DateValue(start);
  const std::int64_t hi = DateValue(end);
  BEC::KLineDateRsp kept;
  if (recordKey.empty() || !m_storedBars.slice(recordKey, frame, lo, hi, kept)) {
    BEC::KLineDateRsp rsp;
    if (!unpackRsp(frame, "rsp", rsp)) {
      return false;
    }
    if (!recordKey.empty()) {
      m_storedBars.learn(recordKey, frame, rsp);
    }
    kept = BEC::KLineDateRsp();
    kept.frequency = rsp.frequency;
    for (const BEC::KLineDesc& bar : rsp.bars) {
      if (lo <= bar.date && bar.date <= hi) {
        kept.bars.push_back(bar);
      }
    }
  }
  // A range stored before merges kept one bar a date may hold a date twice.
  KeepOneBarPerDate(kept.bars);
  out.clear();
  packKLineRsp(kept, "rsp", out);
  return true;
}

bool Halvorn::packKLineRsp(const BEC::KLineDateRsp& rsp, const std::string& name, std::string& out) {
  return packFrame(
      0, kKLineServant, kKLineFunc, [&](envelope::Packet& packet) { packet.put(name, rsp); }, out);
}

}  // namespace vqrelay
