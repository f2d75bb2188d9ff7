// QuoteCache: the relay's store of date-range K-line frames. Each code and
// K-line type has an index record ("code_type") naming the ranges stored for
// it ("code_type_start_end", joined by '|'), and each range record holds one
// whole reply frame with the bars of that range. A query is classified
// against the stored ranges; only what is missing is fetched (through the
// fetch hook), merged with every stored range that shares a day with the
// merged span (merge hook) and answered by slicing (slice hook); the merged
// range replaces all of them, so no day stays listed in two ranges. Every
// change writes its range records and the index in one atomic leveldb batch,
// so the index never names a range that is not stored; the forget hook hears
// of each record the batch replaces or deletes before it is written, so that
// what a hook learnt about a record's bytes goes with them. A range ending
// today or later is served but never stored, and a reply that is an error or
// does not decode is never stored. A record that cannot be read (an I/O error
// or corruption, not mere absence) refuses every write of the query: the
// fetched range is served unstored, so a stored range is never dropped from
// an index that could not be read.
//
// Threads: query() may be called from several threads at once; queries of
// one index key are serialised by a lock of that key, held across the fetch,
// so two identical queries cause one upstream fetch. Hooks are bound before
// the first query. Errors: query() returns false for malformed keys, unbound
// hooks and a database that could not be opened; everything else leaves the
// output frame empty (reported to the client as a time-out).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace leveldb {
class DB;
class Env;
}  // namespace leveldb

namespace vqrelay {

// Classification of a requested range against the stored ranges.
enum RangeClass {
  kRangeEmpty = -1,
  kRangeHit = 1,
  kRangeNoIndex = 2,
  kRangeSeparate = 3,
  kRangeMalformed = 4,
  kRangeOverlap = 5,
};

// The integer value of a date text, read as the worker count is
// (relay_options.h): leading blanks, an optional sign, the digits up to the
// first other character; 0 without digits, clamped to the 32-bit range.
int DateValue(const std::string& text);

// Splits "code_type_start_end" at its first three '_' (end is the rest).
bool splitRangeKey(const std::string& key, std::string& code, std::string& type, std::string& start,
                   std::string& end);
// The range keys of an index value; false for an empty value.
bool parseRangeIndex(const std::string& value, std::set<std::string>& keys);
// code_type_smallest_largest over lower, upper and every merge-set key's
// start and end (byte order).
bool mergedRangeKey(const std::set<std::string>& mergeSet, const std::string& lower, const std::string& upper,
                    std::string& key);

// What classification found.
struct RangePlan {
  int result = kRangeEmpty;
  std::string hitKey;              // kRangeHit: the stored range that holds the request
  std::string lower, upper;        // kRangeOverlap: the span to fetch
  std::set<std::string> mergeSet;  // kRangeOverlap: the stored ranges the merged range replaces
};

// Classifies `requestKey` against an index value (nullptr: no index record).
RangePlan ClassifyRange(const std::string& requestKey, const std::string* indexValue);

class QuoteCache {
 public:
  // fetch(client id, code, type, start, end, out frame)
  using FetchHook = std::function<bool(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, std::string&)>;
  // merge(fetched frame, stored frames, out frame)
  using MergeHook = std::function<bool(const std::string&, const std::vector<std::string>&, std::string&)>;
  // slice(record key, frame, start, end, out frame): the record key names
  // the stored record the frame was read from, empty for a frame that is
  // not one (a merged range being answered).
  using SliceHook = std::function<bool(const std::string&, const std::string&, const std::string&,
                                       const std::string&, std::string&)>;
  // forget(record key): a write is about to replace or delete the record.
  using ForgetHook = std::function<void(const std::string&)>;
  // Whether a fetched frame may be stored (decodes, no error result).
  using StorableHook = std::function<bool(const std::string&)>;

  // `today` gives the local date as yyyymmdd; ranges ending on or after it
  // are not stored. `env`, when given, is the leveldb Env the store reaches
  // its files through (tests fail reads and writes with it); it must outlive
  // the cache.
  QuoteCache(std::string folder, std::function<int()> today, leveldb::Env* env = nullptr);
  ~QuoteCache();
  QuoteCache(const QuoteCache&) = delete;
  QuoteCache& operator=(const QuoteCache&) = delete;

  // Opens (creating) the database; false (logged) when it cannot.
  bool open();
  // After a failed open: whether the store is held open by another relay
  // (or another cache of this process).
  bool inUse() const { return m_inUse; }
  void setFetchHook(FetchHook hook) { m_fetch = std::move(hook); }
  void setMergeHook(MergeHook hook) { m_merge = std::move(hook); }
  void setSliceHook(SliceHook hook) { m_slice = std::move(hook); }
  void setStorableHook(StorableHook hook) { m_storable = std::move(hook); }
  void setForgetHook(ForgetHook hook) { m_forget = std::move(hook); }

  // Answers the request range key into `out` (empty when a step failed).
  // `sliced`, when given, tells whether out is the slice hook's frame (of a
  // stored or merged range) rather than a fetched frame as the data server
  // sent it.
  bool query(const std::string& clientId, const std::string& key, std::string& out, bool* sliced = nullptr);

  // Reads one record; false when absent, empty or unreadable.
  bool readRange(const std::string& key, std::string& out);

 private:
  enum class Lookup { kFound, kAbsent, kFailed };
  // Reads one record; kFailed (logged) for anything but success or absence.
  Lookup lookup(const std::string& key, std::string& out);
  // One query's request: the range key, its parts and its index key.
  struct Request {
    std::string clientId, key, code, type, start, end, indexKey;
  };
  // Fetches the request's own range into out and stores nothing.
  bool serveUnstored(const Request& request, std::string& out);
  // Fetches the span of an overlap, merges it with the stored ranges it
  // touches, stores the merged range in their place and answers the slice.
  bool answerOverlap(const Request& request, const RangePlan& plan, const std::set<std::string>& listed,
                     const std::vector<std::string>& storedFrames, std::string& out, bool& sliced);
  // Fetches the request's own range, stores it (the index forgets the
  // `missing` ranges) and answers it whole.
  bool answerFetched(const Request& request, const std::set<std::string>& listed,
                     const std::set<std::string>& missing, std::string& out);
  std::shared_ptr<std::mutex> lockFor(const std::string& indexKey);
  // Writes the range records and the index in one batch: `drop` leaves the
  // index and its records, `added` joins with its frame.
  bool commit(const std::string& indexKey, const std::set<std::string>& listed,
              const std::set<std::string>& drop, const std::string& added, const std::string& frame);
  bool storable(const std::string& end, const std::string& frame) const;

  std::string m_folder;
  std::function<int()> m_today;
  leveldb::Env* m_env;
  std::unique_ptr<leveldb::DB> m_db;
  bool m_inUse = false;
  FetchHook m_fetch;
  MergeHook m_merge;
  SliceHook m_slice;
  StorableHook m_storable;
  ForgetHook m_forget;
  // m_locksMutex guards m_locks (index key to its query lock).
  std::mutex m_locksMutex;
  std::map<std::string, std::shared_ptr<std::mutex> > m_locks;
};

}  // namespace vqrelay
