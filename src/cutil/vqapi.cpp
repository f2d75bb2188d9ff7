// Security-code conversion over the common constant tables.
#include "cutil/vqapi.h"

#include <algorithm>
#include <cstdio>

#include "cutil/log_sink.h"

namespace {

// A standard code holds at most 15 characters: 4 of market and type, 11 of
// code.
constexpr std::size_t kMaxCodePart = 11;

// A null text becomes an empty view here, because building a string_view from a null pointer is
// undefined. The view only points at the caller's characters, so it must not outlive them.
std::string_view View(const char* text) { return text ? std::string_view(text) : std::string_view(); }

bool BeginsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The first parts of a customer code: the maximal runs of characters other
// than ".", CR and LF, left to right. Parts past the third are not needed by
// any form and are not looked for.
struct CustomerCodeParts {
  // Views into the caller's text, not copies. Entries from count on stay empty, so callers test
  // count before they trust a part.
  std::string_view part[3];
  int count = 0;
};

bool IsPartSeparator(char c) { return c == '.' || c == '\r' || c == '\n'; }

// Skips a run of separators, then takes the run of other characters behind it, until three parts
// are found or the text ends. "SHSE..600000." gives "SHSE" and "600000" with count 2.
CustomerCodeParts SplitCustomerCode(const char* customer_code) {
  CustomerCodeParts parts;
  const std::string_view text = View(customer_code);
  std::size_t pos = 0;
  while (parts.count < 3) {
    while (pos < text.size() && IsPartSeparator(text[pos])) ++pos;
    // Trailing separators end here. Without this test they would add an empty part and raise
    // count.
    if (pos == text.size()) break;
    const std::size_t begin = pos;
    while (pos < text.size() && !IsPartSeparator(text[pos])) ++pos;
    parts.part[parts.count++] = text.substr(begin, pos - begin);
  }
  return parts;
}

// Looks `key` up in a table keyed by text; null when absent.
const std::string* Find(const std::map<std::string, std::string>& table, std::string_view key) {
  const auto it = table.find(std::string(key));
  // The pointer leads into the table itself, so a caller can read the value without copying it.
  return it == table.end() ? nullptr : &it->second;
}

// Market and type codes followed by the code right-aligned in 6 characters.
std::string Assemble(std::string_view market, std::string_view type, std::string_view code) {
  std::string result;
  result.reserve(market.size() + type.size() + std::max<std::size_t>(code.size(), 6));
  result.append(market);
  result.append(type);
  // The size test also guards the subtraction, which is unsigned and would wrap for a code longer
  // than 6. "700" gets three blanks in front.
  if (code.size() < 6) result.append(6 - code.size(), ' ');
  result.append(code);
  return result;
}

// Assemble does not check lengths, so the conversions that take a customer code apply this to the
// code part first.
bool CodeFits(std::string_view code) { return !code.empty() && code.size() <= kMaxCodePart; }

// The security type of a code on a stock market, from its prefix.
const char* DeriveSecType(std::string_view market, std::string_view code) {
  // The market must be tested before the prefix, since the same digits differ by market: "000001"
  // is a stock "01" on market "00" but an index "05" on market "01".
  if (market == "00") {
    for (const char* prefix : {"39", "2A", "2B", "23"}) {
      if (BeginsWith(code, prefix)) return "05";
    }
  } else if (market == "01") {
    for (const char* prefix : {"000", "1A", "1B"}) {
      if (BeginsWith(code, prefix)) return "05";
    }
    if (BeginsWith(code, "688")) return "07";
  }
  // Markets other than "00" and "01" also end here, whatever their code looks like.
  return "01";
}

// The value of two decimal digits at `pos`, or -1 when they are not digits.
int TwoDigits(const std::string& text, std::size_t pos) {
  // Reads two characters without a length check; GetMarketType and GetSecType first make sure the
  // code has more than 4.
  const char hi = text[pos];
  const char lo = text[pos + 1];
  // Valid results run from 0 to 99, so -1 cannot be mistaken for one.
  if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
  return (hi - '0') * 10 + (lo - '0');
}

bool IsAsciiListSeparator(unsigned char c) {
  return c == ',' || c == ';' || c == '\r' || c == '\n' || c == ' ';
}

}  // namespace

std::string MSTypeToStr(int value) {
  // Both limits take 7 characters, the minus sign included, so the text below always fits the
  // buffer and n lies between 2 and 7.
  if (value < -999999 || value > 9999999) return std::string();
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof(buffer), "%02d", value);
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string ConvertToStandardCode(const char* customer_code) {
  const CustomerCodeParts parts = SplitCustomerCode(customer_code);
  // With only two parts the second would be a code rather than a type text, so nothing can be
  // looked up.
  if (parts.count < 3) return std::string();
  const std::string* market = Find(market_str_to_type, parts.part[0]);
  if (!market) return std::string();
  const std::string* type = Find(sec_type_to_type, parts.part[1]);
  if (!type || !CodeFits(parts.part[2])) return std::string();
  return Assemble(*market, *type, parts.part[2]);
}

std::string CustomerCodeToStandardCodeBySecurity(const char* customer_code) {
  const CustomerCodeParts parts = SplitCustomerCode(customer_code);
  // The second part is taken as the code, so the form with a type text in the middle belongs to
  // ConvertToStandardCode.
  if (parts.count < 2 || !CodeFits(parts.part[1])) return std::string();
  const std::string* market = Find(market_str_to_type, parts.part[0]);
  if (!market) return std::string();
  return MarketSecurityToSecType(*market, std::string(parts.part[1]));
}

std::string CustomerCodeConvertToStandardCode2(const char* customer_code, E_SEC_TYPE type) {
  const std::string type_code = MSTypeToStr(type);
  // The type is checked before the customer code is split, so an unsupported type is logged even
  // when the customer code is bad too.
  if (qz_sec_type_to_str.count(type_code) == 0) {
    BaseUtilT::FoundationLog(300, "not supported type");
    return std::string();
  }
  const CustomerCodeParts parts = SplitCustomerCode(customer_code);
  if (parts.count < 2 || !CodeFits(parts.part[1])) return std::string();
  const std::string* market = Find(market_str_to_type, parts.part[0]);
  if (!market) return std::string();
  return Assemble(*market, type_code, parts.part[1]);
}

std::string StockConvertToStandardCode2(const char* customer_code) {
  const CustomerCodeParts parts = SplitCustomerCode(customer_code);
  if (parts.count < 2 || !CodeFits(parts.part[1])) return std::string();
  const std::string* market = Find(market_str_to_type, parts.part[0]);
  // Both tables are keyed by the market text: the first gives the market code, the second the
  // security type.
  const std::string* type = Find(stock_market_to_sec_type, parts.part[0]);
  if (!market || !type) return std::string();
  return Assemble(*market, *type, parts.part[1]);
}

std::string MarketSecurityToSecType(const std::string& market, const std::string& code) {
  // Neither argument is checked here. CustomerCodeToStandardCodeBySecurity looks up the market and
  // tests the code's length before it calls.
  return Assemble(market, DeriveSecType(market, code), code);
}

bool IsCustomerCodeLegal(const char* customer_code) {
  const CustomerCodeParts parts = SplitCustomerCode(customer_code);
  if (parts.count < 2 || !CodeFits(parts.part[1])) return false;
  const std::string* market = Find(market_str_to_type, parts.part[0]);
  if (!market || (*market != "00" && *market != "01")) return false;
  // The string_view makes == compare characters instead of pointers. "SHSE.688001" derives "07"
  // and "SHSE.000001" derives "05", so both give false.
  return std::string_view(DeriveSecType(*market, parts.part[1])) == "01";
}

std::string CustomerCodeGetMarket(const char* customer_code) {
  const std::string_view text = View(customer_code);
  // Searches the raw text instead of splitting it into parts, so a leading dot gives an empty
  // market here.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::string();
  return std::string(text.substr(0, std::min<std::size_t>(dot, 15)));
}

std::vector<std::string> StockListToVec(const char* list) {
  return vqapi_detail::SplitSymbolList(View(list), vqapi_detail::kStoredEncoding);
}

std::vector<std::string> ConvertToCodePool(const char* list) {
  std::vector<std::string> codes = StockListToVec(list);
  // Each item is replaced in place, so the result keeps the list's order and an item that fails
  // still holds its position.
  for (std::string& code : codes) code = ConvertToStandardCode(code.c_str());
  return codes;
}

std::vector<std::string> StockConvertToCodePool2(const char* list) {
  std::vector<std::string> codes = StockListToVec(list);
  for (std::string& code : codes) code = CustomerCodeToStandardCodeBySecurity(code.c_str());
  return codes;
}

std::string StandardCodeToCustomerType2(const std::string& standard_code) {
  // A full standard code has at least 10 characters: 2 of market, 2 of type and 6 of padded code.
  if (standard_code.size() <= 9) return std::string();
  const std::string* market = Find(qz_market_type_to_str, std::string_view(standard_code).substr(0, 2));
  if (!market) return std::string();
  std::string result = *market;
  result += '.';
  result.append(standard_code, 4, std::string::npos);
  return result;
}

std::string StandardCodeToCustomerType(const std::string& standard_code) {
  if (standard_code.size() <= 9) return std::string();
  const std::string_view view(standard_code);
  const std::string* market = Find(qz_market_type_to_str, view.substr(0, 2));
  const std::string* type = Find(qz_sec_type_to_str, view.substr(2, 2));
  if (!market || !type) return std::string();
  std::string result = *market;
  result += '.';
  result += *type;
  result += '.';
  result.append(standard_code, 4, std::string::npos);
  return result;
}

int GetMarketType(const std::string& standard_code) {
  if (standard_code.size() <= 4) return 99;
  const int value = TwoDigits(standard_code, 0);
  return value < 0 ? 99 : value;
}

int GetSecType(const std::string& standard_code) {
  if (standard_code.size() <= 4) return 0;
  const int value = TwoDigits(standard_code, 2);
  return value < 0 ? 0 : value;
}

std::string GetStockCode(const std::string& standard_code) {
  // Below 4 characters substr would throw out_of_range; at exactly 4 it returns an empty text.
  if (standard_code.size() < 4) return std::string();
  return standard_code.substr(4);
}

std::string GetMarketName(const std::string& standard_code) {
  using namespace vqapi_detail;
  const std::string code = GetStockCode(standard_code);
  // A malformed code yields 99, which matches no case and ends at the final return. So does a
  // known market with another prefix, such as "0005399001".
  switch (GetMarketType(standard_code)) {
    case 0:
      if (BeginsWith(code, "00") || BeginsWith(code, "30")) return Stored(kShenA);
      if (BeginsWith(code, "20")) return Stored(kShenB);
      break;
    case 1:
      if (BeginsWith(code, "60")) return Stored(kHuA);
      if (BeginsWith(code, "90")) return Stored(kHuB);
      break;
    case 2:
    case 16:
      return "HK";
    case 13:
    case 14:
    case 15:
    case 17:
      return "US";
    case 47:
      return Stored(kSanBan);
    default:
      break;
  }
  return Stored(kOther);
}

std::string GetSecurityName(const std::string& standard_code) {
  using namespace vqapi_detail;
  switch (GetSecType(standard_code)) {
    case E_ST_FUND:
      return Stored(kFund);
    case E_ST_INDEX:
      return Stored(kIndex);
    case E_ST_FUTURES:
      return Stored(kFutures);
    case E_ST_PLATE:
      return Stored(kPlate);
    case E_ST_KC:
      // The type alone is not enough: a code without this prefix is reported as unknown.
      if (BeginsWith(GetStockCode(standard_code), "68")) return Stored(kKeChuang);
      break;
    default:
      break;
  }
  return Stored(kUnknown);
}

std::string BSOC2Str(int side, int position_effect) {
  using namespace vqapi_detail;
  // Every side other than 0 and 1 reads as sell, negative values included.
  std::string text = Stored(side == 0 ? kUnknown : side == 1 ? kBuy : kSell);
  switch (position_effect) {
    case 1:
      text += Stored(kOpen);
      break;
    case 2:
      text += Stored(kClose);
      break;
    case 3:
      text += Stored(kCloseToday);
      break;
    case 4:
      text += Stored(kCloseYesterday);
      break;
    default:
      break;
  }
  return text;
}

bool StartsWith(const char* text, const char* prefix) { return BeginsWith(View(text), View(prefix)); }

bool EndsWith(const char* text, const char* suffix) {
  const std::string_view t = View(text);
  const std::string_view s = View(suffix);
  // The size test must come first, because the unsigned difference would wrap for a longer suffix
  // and compare would throw.
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

namespace vqapi_detail {

std::vector<std::string> SplitSymbolList(std::string_view list, TextEncoding encoding) {
  const std::string_view comma = encoding == TextEncoding::kGbk ? kFullWidthComma.gbk : kFullWidthComma.utf8;
  std::vector<std::string> items;
  std::size_t begin = 0;  // start of the current item
  std::size_t pos = 0;
  // Captures begin by reference, so it sees each new start. In "A,,B" the second comma finds begin
  // equal to end and adds nothing.
  auto close_item = [&](std::size_t end) {
    if (end > begin) items.emplace_back(list.substr(begin, end - begin));
  };
  while (pos < list.size()) {
    // The unsigned value is needed for the lead-byte test below, since a plain char may be
    // negative for bytes above 0x7F.
    const auto c = static_cast<unsigned char>(list[pos]);
    std::size_t width = 1;  // bytes of the character at pos
    bool separator = IsAsciiListSeparator(c);
    if (!separator) {
      // The full-width comma is tested before the double-byte case, because in GBK it is itself a
      // double-byte character and would otherwise be skipped as text. A comma cut off at the end
      // of the list does not match.
      if (list.compare(pos, comma.size(), comma) == 0) {
        separator = true;
        width = comma.size();
      } else if (encoding == TextEncoding::kGbk && c >= 0x81 && c <= 0xFE && pos + 1 < list.size()) {
        // Stepping by one byte could pair a second byte with the next character's first byte and
        // see a false comma. UTF-8 needs no such step, as its lead and continuation bytes cannot
        // be confused.
        width = 2;  // a double-byte character: its second byte is never a separator
      }
    }
    if (separator) {
      close_item(pos);
      begin = pos + width;
    }
    pos += width;
  }
  // The last item has no separator behind it. After a trailing separator begin equals the list's
  // size, so nothing is added.
  close_item(list.size());
  return items;
}

}  // namespace vqapi_detail
