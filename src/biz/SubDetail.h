// VQApi::SubDetail: the subscribed symbols of one bar frequency of a
// strategy, in the order of their first subscription, without duplicates.
//
// Threads: every change and every read of the symbols takes the detail's
// own mutex, so the strategy's thread may subscribe while another reads.
// The runtime hands details out as shared pointers (ImplementInterface::
// get_sub); an entry once created stays for the life of the runtime.
//
// No failure: a null symbol counts as the empty text.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace VQApi {

class SubDetail {
 public:
  explicit SubDetail(std::string frequency) : name(std::move(frequency)) {}
  SubDetail(const SubDetail&) = delete;
  SubDetail& operator=(const SubDetail&) = delete;

  // Appends the symbol unless it is already subscribed; true when it was
  // not.
  bool SubAdd(const std::string& symbol);
  // Forgets every symbol.
  void SubClear();
  // Forgets one symbol; the others keep their order.
  void SubRemove(const std::string& symbol);
  // The symbols in subscription order, copied under the mutex.
  std::vector<std::string> Symbols() const;

  const std::string name;  // the frequency

 private:
  // Guarded by mutex; both always hold the same symbols.
  mutable std::mutex mutex;
  std::set<std::string> symbol_set;
  std::vector<std::string> symbol_list;
};

}  // namespace VQApi
