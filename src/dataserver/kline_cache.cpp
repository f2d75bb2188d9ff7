#include "dataserver/kline_cache.h"

namespace vqterm {

PProtocol::QueryRsp* QueryCache::Find(const std::string& prefix, int kline_type, long long begin,
                                      long long end) {
  auto range = by_prefix_.equal_range(prefix);
  for (auto it = range.first; it != range.second; ++it) {
    Entry& entry = *it->second;
    if (entry.kline_type == kline_type && entry.begin == begin && entry.end == end) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return &entry.rsp;
    }
  }
  return nullptr;
}

void QueryCache::Remember(const std::string& prefix, int kline_type, long long begin, long long end,
                          PProtocol::QueryRsp&& rsp) {
  const std::size_t weight = 1 + rsp.bars.size() + rsp.minute_packet.size() / 100;
  if (weight > max_weight_) return;
  if (Find(prefix, kline_type, begin, end) != nullptr) Drop(entries_.begin());
  while (weight_ + weight > max_weight_ && !entries_.empty()) Drop(std::prev(entries_.end()));
  entries_.push_front(Entry{prefix, kline_type, begin, end, std::move(rsp), weight});
  by_prefix_.emplace(prefix, entries_.begin());
  weight_ += weight;
}

void QueryCache::Forget(const std::string& prefix) {
  auto range = by_prefix_.equal_range(prefix);
  for (auto it = range.first; it != range.second;) {
    weight_ -= it->second->weight;
    entries_.erase(it->second);
    it = by_prefix_.erase(it);
  }
}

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
