// Builders of the common constant tables from their rows.
#include "cutil/vqapi_tables.h"

namespace vqapi_detail {

namespace {

using TextTable = std::map<std::string, std::string>;

// Adds the rows key -> value, or value -> key when `reversed`.
template <std::size_t N>
void AddRows(TextTable& table, const TextPair (&rows)[N], bool reversed) {
  // emplace leaves an existing key alone, so the first row for a key wins, both within one call
  // and over the rows of a later call on the same table.
  for (const auto& row : rows) {
    reversed ? table.emplace(row.value, row.key) : table.emplace(row.key, row.value);
  }
}

template <std::size_t N>
TextTable Rows(const TextPair (&rows)[N], bool reversed) {
  TextTable table;
  AddRows(table, rows, reversed);
  return table;
}

// Every key with the same value.
template <typename Value, std::size_t N>
std::map<std::string, Value> SameValue(const char* const (&keys)[N], const Value& value) {
  std::map<std::string, Value> table;
  for (const char* key : keys) table.emplace(key, value);
  return table;
}

}  // namespace

// Merges two sources: the exchange rows as written, then the market codes turned round so that
// their value becomes the key. The order settles clashes, since a key found in both keeps what
// kExchangeMarkets gave it.
TextTable BuildMarketStrToType() {
  TextTable table = Rows(kExchangeMarkets, false);
  AddRows(table, kMarketCodes, true);
  return table;
}

TextTable BuildMarketTypeToStr() { return Rows(kMarketCodes, false); }

TextTable BuildSecTypeToStr() { return Rows(kSecTypes, false); }

// Inverts the rows that BuildSecTypeToStr reads; where two rows share a value, looking it up gives
// the key of the first.
TextTable BuildSecStrToType() { return Rows(kSecTypes, true); }

TextTable BuildFutureMarkets() { return SameValue(kFutureExchanges, std::string("99")); }

TextTable BuildStockMarkets() { return SameValue(kStockMarkets, std::string("01")); }

std::map<std::string, int> BuildFrameEvents() { return SameValue(kFrameEvents, 0); }

std::map<int, std::string> BuildErrMap() {
  std::map<int, std::string> table;
  for (const auto& row : kErrorTexts) table.emplace(row.code, Stored(row.text));
  return table;
}

}  // namespace vqapi_detail
