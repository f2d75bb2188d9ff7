#include "quant/windows/quotecache.h"

#include <leveldb/db.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quant/windows/relay_log.h"
#include "quant/windows/relay_options.h"

namespace vqrelay {

int DateValue(const std::string& text) { return ParseWorkers(text); }

bool splitRangeKey(const std::string& key, std::string& code, std::string& type, std::string& start,
                   std::string& end) {
  const std::size_t first = key.find('_');
  if (first == std::string::npos || first + 1 == key.size()) {
    return false;
  }
  const std::size_t second = key.find('_', first + 1);
  if (second == std::string::npos || second + 1 == key.size()) {
    return false;
  }
  const std::size_t third = key.find('_', second + 1);
  if (third == std::string::npos) {
    return false;
  }
  code = key.substr(0, first);
  type = key.substr(first + 1, second - first - 1);
  start = key.substr(second + 1, third - second - 1);
  end = key.substr(third + 1);
  return true;
}

bool parseRangeIndex(const std::string& value, std::set<std::string>& keys) {
  keys.clear();
  if (value.empty()) {
    return false;
  }
  std::size_t from = 0;
  while (from <= value.size()) {
    std::size_t bar = value.find('|', from);
    if (bar == std::string::npos) {
      bar = value.size();
    }
    if (bar > from) {
      keys.insert(value.substr(from, bar - from));
    }
    from = bar + 1;
  }
  return true;
}

bool mergedRangeKey(const std::set<std::string>& mergeSet, const std::string& lower, const std::string& upper,
                    std::string& key) {
  std::set<std::string> dates{lower, upper};
  std::string code, type, start, end;
  for (const std::string& range : mergeSet) {
    if (!splitRangeKey(range, code, type, start, end)) {
      return false;
    }
    dates.insert(start);
    dates.insert(end);
  }
  if (code.empty() && type.empty()) {
    return false;
  }
  key = code + "_" + type + "_" + *dates.begin() + "_" + *dates.rbegin();
  return true;
}

namespace {

struct Range {
  std::string key;
  int start = 0;
  int end = 0;
};

// The stored ranges an index value names, in key order; false when the
// value names none or a key that does not split.
bool indexedRanges(const std::string& indexValue, std::vector<Range>& ranges) {
  std::set<std::string> keys;
  if (!parseRangeIndex(indexValue, keys) || keys.empty()) {
    return false;
  }
  for (const std::string& key : keys) {
    std::string code, type, start, end;
    if (!splitRangeKey(key, code, type, start, end)) {
      return false;
    }
    ranges.push_back(Range{key, DateValue(start), DateValue(end)});
  }
  return true;
}

// The stored range that holds the dates s..e whole, or nullptr.
const Range* holdingRange(const std::vector<Range>& ranges, int s, int e) {
  for (const Range& range : ranges) {
    if (range.start <= s && e <= range.end) {
      return &range;
    }
  }
  return nullptr;
}

// The lower end of the span to fetch for s..e: the end of the stored range
// the start falls into (the latest such end when stored ranges overlap), or s.
int mergeLowerEnd(const std::vector<Range>& ranges, int s) {
  int lower = s;
  for (const Range& range : ranges) {
    if (range.start <= s && s <= range.end && range.end > lower) {
      lower = range.end;
    }
  }
  return lower;
}

// The upper end of the span to fetch for s..e, as mergeLowerEnd from the
// other side: the start of the stored range the end falls into, or e.
int mergeUpperEnd(const std::vector<Range>& ranges, int e) {
  int upper = e;
  for (const Range& range : ranges) {
    if (range.start <= e && e <= range.end && range.start < upper) {
      upper = range.start;
    }
  }
  return upper;
}

// Every stored range that shares a day with s..e joins the merge set, and so
// does every range sharing a day with the merged span as it grows: the
// merged range takes the place of all of them, so no day is left listed in
// two ranges. False when the request shares a day with none.
bool collectMergeSet(const std::vector<Range>& ranges, int s, int e, RangePlan& plan) {
  int low = s;
  int high = e;
  bool grown = true;
  while (grown) {
    grown = false;
    for (const Range& range : ranges) {
      if (range.start <= high && low <= range.end && plan.mergeSet.insert(range.key).second) {
        low = std::min(low, range.start);
        high = std::max(high, range.end);
        grown = true;
      }
    }
  }
  return !plan.mergeSet.empty();
}

}  // namespace

RangePlan ClassifyRange(const std::string& requestKey, const std::string* indexValue) {
  RangePlan plan;
  if (requestKey.empty()) {
    plan.result = kRangeEmpty;
    return plan;
  }
  std::string code, type, startText, endText;
  plan.result = kRangeMalformed;
  if (!splitRangeKey(requestKey, code, type, startText, endText)) {
    return plan;
  }
  if (indexValue == nullptr) {
    plan.result = kRangeNoIndex;
    return plan;
  }
  std::vector<Range> ranges;
  if (!indexedRanges(*indexValue, ranges)) {
    return plan;
  }
  const int s = DateValue(startText);
  const int e = DateValue(endText);
  if (const Range* hit = holdingRange(ranges, s, e)) {
    plan.result = kRangeHit;
    plan.hitKey = hit->key;
    return plan;
  }
  plan.result = kRangeSeparate;
  plan.lower = std::to_string(s);
  plan.upper = std::to_string(e);
  if (!collectMergeSet(ranges, s, e, plan)) {
    return plan;
  }
  // Only the days between the stored ranges that hold the two ends are
  // fetched; where those two overlap, the days they share.
  int lower = mergeLowerEnd(ranges, s);
  int upper = mergeUpperEnd(ranges, e);
  if (lower > upper) {
    std::swap(lower, upper);
  }
  plan.lower = std::to_string(lower);
  plan.upper = std::to_string(upper);
  plan.result = kRangeOverlap;
  return plan;
}

// --- the store -------------------------------------------------------------------

QuoteCache::QuoteCache(std::string folder, std::function<int()> today, leveldb::Env* env)
    : m_folder(std::move(folder)), m_today(std::move(today)), m_env(env) {}

QuoteCache::~QuoteCache() = default;

bool QuoteCache::open() {
  leveldb::Options options;
  options.create_if_missing = true;
  if (m_env != nullptr) {
    options.env = m_env;
  }
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, m_folder, &db);
  if (!status.ok()) {
    // leveldb names its lock file when another process (or this one) holds
    // the store open.
    const std::string text = status.ToString();
    m_inUse = status.IsIOError() && text.find("lock ") != std::string::npos &&
              text.find("LOCK") != std::string::npos;
    RelayLog(std::string("open quote cache failed: ") + (status.IsNotFound() ? "1" : "0") + " " + text);
    return false;
  }
  m_db.reset(db);
  return true;
}

bool QuoteCache::readRange(const std::string& key, std::string& out) {
  out.clear();
  if (!m_db) {
    return false;
  }
  return lookup(key, out) == Lookup::kFound && !out.empty();
}

QuoteCache::Lookup QuoteCache::lookup(const std::string& key, std::string& out) {
  out.clear();
  const leveldb::Status status = m_db->Get(leveldb::ReadOptions(), key, &out);
  if (status.ok()) {
    return Lookup::kFound;
  }
  out.clear();
  if (status.IsNotFound()) {
    return Lookup::kAbsent;
  }
  RelayLog("quote cache read of " + key + " failed, nothing is stored: " + status.ToString());
  return Lookup::kFailed;
}

bool QuoteCache::serveUnstored(const Request& request, std::string& out) {
  std::string fetched;
  if (m_fetch(request.clientId, request.code, request.type, request.start, request.end, fetched)) {
    out.swap(fetched);
  }
  return true;
}

std::shared_ptr<std::mutex> QuoteCache::lockFor(const std::string& indexKey) {
  std::lock_guard<std::mutex> lock(m_locksMutex);
  std::shared_ptr<std::mutex>& entry = m_locks[indexKey];
  if (!entry) {
    entry = std::make_shared<std::mutex>();
  }
  return entry;
}

bool QuoteCache::storable(const std::string& end, const std::string& frame) const {
  const int today = m_today ? m_today() : 0;
  if (today > 0 && DateValue(end) >= today) {
    return false;
  }
  return !m_storable || m_storable(frame);
}

bool QuoteCache::commit(const std::string& indexKey, const std::set<std::string>& listed,
                        const std::set<std::string>& drop, const std::string& added,
                        const std::string& frame) {
  leveldb::WriteBatch batch;
  std::string index;
  for (const std::string& key : listed) {
    if (drop.count(key) == 0 && key != added) {
      index += key + "|";
    }
  }
  for (const std::string& key : drop) {
    batch.Delete(key);
  }
  if (m_forget) {
    for (const std::string& key : drop) {
      m_forget(key);
    }
    m_forget(added);
  }
  index += added;
  batch.Put(added, frame);
  batch.Put(indexKey, index);
  const leveldb::Status status = m_db->Write(leveldb::WriteOptions(), &batch);
  if (!status.ok()) {
    RelayLog("quote cache write failed: " + status.ToString());
    return false;
  }
  return true;
}

bool QuoteCache::query(const std::string& clientId, const std::string& key, std::string& out, bool* sliced) {
  out.clear();
  bool slicedHere = false;
  if (sliced == nullptr) {
    sliced = &slicedHere;
  }
  *sliced = false;
  if (!m_fetch || !m_merge || !m_slice || !m_db) {
    return false;
  }
  Request request{clientId, key, "", "", "", "", ""};
  if (key.empty() || !splitRangeKey(key, request.code, request.type, request.start, request.end)) {
    return false;
  }
  request.indexKey = request.code + "_" + request.type;
  const std::shared_ptr<std::mutex> keyLock = lockFor(request.indexKey);
  std::lock_guard<std::mutex> lock(*keyLock);

  // An index that cannot be read is not taken for a missing one: a write
  // would replace it and orphan every range it names.
  std::string indexValue;
  const Lookup index = lookup(request.indexKey, indexValue);
  if (index == Lookup::kFailed) {
    return serveUnstored(request, out);
  }
  const bool haveIndex = index == Lookup::kFound;
  const RangePlan plan = ClassifyRange(key, haveIndex ? &indexValue : nullptr);
  if (plan.result == kRangeMalformed || plan.result == kRangeEmpty) {
    return false;
  }
  std::set<std::string> listed;
  if (haveIndex) {
    parseRangeIndex(indexValue, listed);
  }
  // Stored ranges the index names but whose records are gone: a miss, and
  // the index forgets them with the next write.
  std::set<std::string> missing;

  // A range record that cannot be read is not gone either: it stays listed.
  if (plan.result == kRangeHit) {
    std::string stored;
    const Lookup hit = lookup(plan.hitKey, stored);
    if (hit == Lookup::kFailed) {
      return serveUnstored(request, out);
    }
    if (hit == Lookup::kFound && !stored.empty()) {
      m_slice(plan.hitKey, stored, request.start, request.end, out);
      *sliced = true;
      return true;
    }
    missing.insert(plan.hitKey);
  }
  std::vector<std::string> storedFrames;
  if (plan.result == kRangeOverlap) {
    for (const std::string& range : plan.mergeSet) {
      std::string stored;
      const Lookup found = lookup(range, stored);
      if (found == Lookup::kFailed) {
        return serveUnstored(request, out);
      }
      if (stored.empty()) {
        missing.insert(range);
      }
      storedFrames.push_back(std::move(stored));
    }
  }

  if (plan.result == kRangeOverlap && missing.empty()) {
    return answerOverlap(request, plan, listed, storedFrames, out, *sliced);
  }
  // No index, a separate range, or stored records gone.
  return answerFetched(request, listed, missing, out);
}

bool QuoteCache::answerOverlap(const Request& request, const RangePlan& plan,
                               const std::set<std::string>& listed,
                               const std::vector<std::string>& storedFrames, std::string& out, bool& sliced) {
  std::string fetched;
  if (!m_fetch(request.clientId, request.code, request.type, plan.lower, plan.upper, fetched)) {
    return true;
  }
  if (m_storable && !m_storable(fetched)) {
    out.swap(fetched);  // an error answer is passed on, never merged
    return true;
  }
  std::string merged, mergedKey;
  if (!m_merge(fetched, storedFrames, merged) ||
      !mergedRangeKey(plan.mergeSet, plan.lower, plan.upper, mergedKey)) {
    return true;
  }
  std::string c, t, s, mergedEnd;
  splitRangeKey(mergedKey, c, t, s, mergedEnd);
  if (storable(mergedEnd, merged)) {
    commit(request.indexKey, listed, plan.mergeSet, mergedKey, merged);
  }
  m_slice("", merged, request.start, request.end, out);
  sliced = true;
  return true;
}

bool QuoteCache::answerFetched(const Request& request, const std::set<std::string>& listed,
                               const std::set<std::string>& missing, std::string& out) {
  std::string fetched;
  if (!m_fetch(request.clientId, request.code, request.type, request.start, request.end, fetched)) {
    return true;
  }
  if (storable(request.end, fetched)) {
    commit(request.indexKey, listed, missing, request.key, fetched);
  }
  out.swap(fetched);
  return true;
}

}  // namespace vqrelay
