/*
 * Keeps encoded answers in a list ordered by use, with a multimap from series prefix to list
 * iterators as its index. Both change together under mutex_, and weight_ stays the sum of the
 * listed entries' weights. Lookup and Drop take no lock themselves, so their callers must already
 * hold it.
 */
#include "dataserver/kline_cache.h"

namespace vqterm {

namespace {

// An answer's weight: its bytes, and a little for the entry itself.
std::size_t Weight(const EncodedAnswer& answer) { return answer.bytes.size() + 128; }

}  // namespace

QueryCache::Entries::iterator QueryCache::Lookup(const std::string& prefix, int kline_type, long long begin,
                                                 long long end) {
  auto range = by_prefix_.equal_range(prefix);
  for (auto it = range.first; it != range.second; ++it) {
    const Entry& entry = *it->second;
    if (entry.kline_type == kline_type && entry.begin == begin && entry.end == end) return it->second;
  }
  return entries_.end();
}

std::shared_ptr<const EncodedAnswer> QueryCache::Find(const std::string& prefix, int kline_type,
                                                      long long begin, long long end) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = Lookup(prefix, kline_type, begin, end);
  if (it == entries_.end()) return nullptr;
  // Splicing relinks the node without copying it, so the iterator held in by_prefix_ stays valid.
  entries_.splice(entries_.begin(), entries_, it);
  return it->answer;
}

std::uint64_t QueryCache::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void QueryCache::Remember(const std::string& prefix, int kline_type, long long begin, long long end,
                          std::shared_ptr<const EncodedAnswer> answer, std::uint64_t generation) {
  const std::size_t weight = Weight(*answer);
  std::lock_guard<std::mutex> lock(mutex_);
  // An answer over the bound is turned away here; otherwise the eviction loop would empty the
  // whole cache for it.
  if (generation != generation_ || weight > max_weight_) return;
  const auto known = Lookup(prefix, kline_type, begin, end);
  // The old answer to the same query goes first, so its weight is free before others are evicted.
  if (known != entries_.end()) Drop(known);
  while (weight_ + weight > max_weight_ && !entries_.empty()) Drop(std::prev(entries_.end()));
  entries_.push_front(Entry{prefix, kline_type, begin, end, std::move(answer), weight});
  by_prefix_.emplace(prefix, entries_.begin());
  weight_ += weight;
}

void QueryCache::Forget(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts even when the series holds no entry, because a reader may be about to remember one. The
  // counter is shared, so answers in progress for other series are refused too.
  ++generation_;
  auto range = by_prefix_.equal_range(prefix);
  for (auto it = range.first; it != range.second;) {
    weight_ -= it->second->weight;
    entries_.erase(it->second);
    it = by_prefix_.erase(it);
  }
}

std::size_t QueryCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// The index row must go before the list node, whose prefix and iterator are needed to find it
// among the series' other rows.
void QueryCache::Drop(Entries::iterator entry) {
  auto range = by_prefix_.equal_range(entry->prefix);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == entry) {
      by_prefix_.erase(it);
      break;
    }
  }
  weight_ -= entry->weight;
  entries_.erase(entry);
}

}  // namespace vqterm
