// The bar store's memory of recent answers: the reply structure of a query
// (series, K-line code, begin, end), kept until the series takes an insert,
// so a client that asks for the same bars again is answered without walking
// the store. The server is the only writer of its store (leveldb locks it),
// and every insert goes through insert_bar, which forgets the series, so a
// remembered answer is always the one the store would give.
//
// Bounded by the number of bars held (the answers' bars, and one per 100
// bytes of minute packet); the least recently used answers go first.
//
// Threads: not synchronised; used only under the store's mutex. Find hands
// out a pointer valid until the next call on the cache.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace vqterm {

class QueryCache {
 public:
  // About 256k bars: a few hundred series of ten years of days.
  static constexpr std::size_t kDefaultBars = 1 << 18;

  explicit QueryCache(std::size_t max_bars = kDefaultBars) : max_weight_(max_bars) {}
  QueryCache(const QueryCache&) = delete;
  QueryCache& operator=(const QueryCache&) = delete;

  // The remembered answer, or null.
  PProtocol::QueryRsp* Find(const std::string& prefix, int kline_type, long long begin, long long end);
  // Remembers an answer (dropped when it alone is over the bound).
  void Remember(const std::string& prefix, int kline_type, long long begin, long long end,
                PProtocol::QueryRsp&& rsp);
  // Forgets every answer of a series.
  void Forget(const std::string& prefix);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string prefix;
    int kline_type;
    long long begin;
    long long end;
    PProtocol::QueryRsp rsp;
    std::size_t weight;
  };
  using Entries = std::list<Entry>;

  void Drop(Entries::iterator it);

  const std::size_t max_weight_;
  std::size_t weight_ = 0;
  Entries entries_;  // most recently used first
  std::unordered_multimap<std::string, Entries::iterator> by_prefix_;
};

}  // namespace vqterm
