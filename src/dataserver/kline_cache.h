// The bar store's memory of recent answers: the encoded answer of a query
// (series, K-line code, begin, end), kept until the series takes an insert,
// so a client that asks for the same bars again is answered without walking
// the store or encoding the bars again. The server is the only writer of its
// store (leveldb locks it), and every insert goes through insert_bar, which
// forgets the series, so a remembered answer is always the one the store
// would give.
//
// An answer is read from the store under the store's lock but encoded and
// remembered after the lock is released; an insert may come in between. So
// the reader takes the cache's generation while it holds the store's lock,
// and Remember keeps the answer only when no Forget came after that.
//
// Bounded by the bytes of the answers held; the least recently used go
// first.
//
// Threads: any thread; the cache has its own lock, held only for the lookup
// or the update itself. Lock order: the store's lock before the cache's.
// Answers are shared: one handed out by Find stays valid while it is held,
// also after the cache drops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "dataserver/query_reply.h"

namespace vqterm {

class QueryCache {
 public:
  // 64 MiB of encoded answers: a few hundred series of ten years of days.
  static constexpr std::size_t kDefaultBytes = std::size_t(64) << 20;

  explicit QueryCache(std::size_t max_bytes = kDefaultBytes) : max_weight_(max_bytes) {}
  QueryCache(const QueryCache&) = delete;
  QueryCache& operator=(const QueryCache&) = delete;

  // The remembered answer, or null.
  std::shared_ptr<const EncodedAnswer> Find(const std::string& prefix, int kline_type, long long begin,
                                            long long end);
  // The generation to pass to Remember, taken before the answer is read.
  std::uint64_t Generation() const;
  // Remembers an answer read from the store at `generation`. Not kept when
  // a series was forgotten since, nor when it alone is over the bound.
  void Remember(const std::string& prefix, int kline_type, long long begin, long long end,
                std::shared_ptr<const EncodedAnswer> answer, std::uint64_t generation);
  // Forgets every answer of a series.
  void Forget(const std::string& prefix);

  std::size_t size() const;

 private:
  struct Entry {
    std::string prefix;
    int kline_type;
    long long begin;
    long long end;
    std::shared_ptr<const EncodedAnswer> answer;
    std::size_t weight;
  };
  using Entries = std::list<Entry>;

  Entries::iterator Lookup(const std::string& prefix, int kline_type, long long begin, long long end);
  void Drop(Entries::iterator it);

  const std::size_t max_weight_;

  mutable std::mutex mutex_;
  // Guarded by mutex_:
  std::uint64_t generation_ = 0;
  std::size_t weight_ = 0;
  Entries entries_;  // most recently used first
  std::unordered_multimap<std::string, Entries::iterator> by_prefix_;
};

}  // namespace vqterm
