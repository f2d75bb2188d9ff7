// Builders of the common constant tables from their rows.
#include "cutil/vqapi_tables.h"

namespace vqapi_detail {

std::map<std::string, std::string> BuildMarketStrToType() {
  std::map<std::string, std::string> table;
  for (const auto& row : kExchangeMarkets) table.emplace(row.key, row.value);
  for (const auto& row : kMarketCodes) table.emplace(row.value, row.key);
  return table;
}

std::map<std::string, std::string> BuildMarketTypeToStr() {
  std::map<std::string, std::string> table;
  for (const auto& row : kMarketCodes) table.emplace(row.key, row.value);
  return table;
}

std::map<std::string, std::string> BuildSecTypeToStr() {
  std::map<std::string, std::string> table;
  for (const auto& row : kSecTypes) table.emplace(row.key, row.value);
  return table;
}

std::map<std::string, std::string> BuildSecStrToType() {
  std::map<std::string, std::string> table;
  for (const auto& row : kSecTypes) table.emplace(row.value, row.key);
  return table;
}

std::map<std::string, std::string> BuildFutureMarkets() {
  std::map<std::string, std::string> table;
  for (const char* exchange : kFutureExchanges) table.emplace(exchange, "99");
  return table;
}

std::map<std::string, std::string> BuildStockMarkets() {
  std::map<std::string, std::string> table;
  for (const char* market : kStockMarkets) table.emplace(market, "01");
  return table;
}

std::map<std::string, int> BuildFrameEvents() {
  std::map<std::string, int> table;
  for (const char* topic : kFrameEvents) table.emplace(topic, 0);
  return table;
}

std::map<int, std::string> BuildErrMap() {
  std::map<int, std::string> table;
  for (const auto& row : kErrorTexts) table.emplace(row.code, Stored(row.text));
  return table;
}

}  // namespace vqapi_detail
