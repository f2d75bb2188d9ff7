/*
 * Pairs a set, which answers the duplicate test, with a vector, which keeps the order; each change
 * updates both under one lock, so a reader gets a whole list.
 */
#include "biz/SubDetail.h"

#include <algorithm>

namespace VQApi {

bool SubDetail::SubAdd(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!symbol_set.insert(symbol).second) return false;
  symbol_list.push_back(symbol);
  return true;
}

void SubDetail::SubClear() {
  std::lock_guard<std::mutex> lock(mutex);
  symbol_set.clear();
  symbol_list.clear();
}

void SubDetail::SubRemove(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(mutex);
  if (symbol_set.erase(symbol) == 0) return;
  // Reached only when the set held the symbol, so an unknown one costs no scan of the vector.
  symbol_list.erase(std::remove(symbol_list.begin(), symbol_list.end(), symbol), symbol_list.end());
}

std::vector<std::string> SubDetail::Symbols() const {
  std::lock_guard<std::mutex> lock(mutex);
  return symbol_list;
}

}  // namespace VQApi
