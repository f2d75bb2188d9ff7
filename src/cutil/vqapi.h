// Security-code conversion.
//
// Users name a security by a customer code: a market text and the exchange's
// code joined by a dot ("SHSE.600000"), or with a security-type text between
// them ("SHSE.STOCK.600000"). The servers name it by a standard code: two
// digits of market, two of security type and the exchange's code
// right-aligned in six characters, padded on the left with blanks
// ("0101600000"; Hong Kong 00700 gives "0201 00700"). A code part longer than
// six characters stays whole; one longer than 11 does not fit a standard code
// and is refused.
//
// A customer code's parts are the maximal runs of characters other than ".",
// CR and LF, so leading, doubled and trailing dots are ignored; parts beyond
// the last one used are ignored too. A code needs its market and its
// exchange's code: a market alone ("SHSE") is not a security.
//
// All operations are pure functions over the constant tables of
// cutil/vqapi_tables.h: any thread may call them at any time. None throws for
// bad input (a null text counts as empty); a conversion that fails returns the
// empty text. Only CustomerCodeConvertToStandardCode2 logs. Chinese display texts are returned as this build
// stores them (UTF-8 on Linux, GBK on Windows).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cutil/vqapi_tables.h"

// `value` in decimal with at least two digits (5 gives "05", -1 gives "-1").
// A value needing more than 7 characters does not fit a code: empty.
std::string MSTypeToStr(int value);

// MARKET.SECTYPE.CODE to a standard code; empty when the market or the type
// text is unknown or fewer than three parts are present.
std::string ConvertToStandardCode(const char* customer_code);

// MARKET.CODE to a standard code whose security type is derived from the
// code's prefix (see MarketSecurityToSecType); empty for an unknown market or
// a missing code.
std::string CustomerCodeToStandardCodeBySecurity(const char* customer_code);

// MARKET.CODE to a standard code with the given type; empty for a type
// without a type code (logged at priority 300 as "not supported type"), an
// unknown market or a missing code.
std::string CustomerCodeConvertToStandardCode2(const char* customer_code, E_SEC_TYPE type);

// MARKET.CODE of a stock market ("SZ", "SH", "SZSE", "SHSE", "XSHG", "XSHE")
// to a standard code of type "01"; empty for any other market or a missing
// code.
std::string StockConvertToStandardCode2(const char* customer_code);

// Market code and exchange's code to a standard code. The type is derived
// from the code's prefix: on market "00" codes beginning with "39", "2A",
// "2B" or "23" are indices ("05"); on market "01" codes beginning with "000",
// "1A" or "1B" are indices and "688" the science-and-technology board ("07");
// everything else is a stock ("01").
std::string MarketSecurityToSecType(const std::string& market, const std::string& code);

// True for an ordinary Shanghai or Shenzhen stock: a known market whose code
// is "00" or "01", a code, and the derived type "01".
bool IsCustomerCodeLegal(const char* customer_code);

// The text before the first "." (at most 15 characters); empty without a dot.
std::string CustomerCodeGetMarket(const char* customer_code);

// The items of a symbol list, in order. Items are separated by ",", ";",
// CR, LF, blank and the full-width comma U+FF0C (a whole character in this
// build's encoding); empty items are dropped. A tab is not a separator.
std::vector<std::string> StockListToVec(const char* list);

// ConvertToStandardCode of each item of a symbol list, an empty text for an
// item that does not convert.
std::vector<std::string> ConvertToCodePool(const char* list);

// CustomerCodeToStandardCodeBySecurity of each item of a symbol list, an
// empty text for an item that does not convert.
std::vector<std::string> StockConvertToCodePool2(const char* list);

// Standard code to MARKET.CODE with the short market text ("0101600000"
// gives "SH.600000"; padding blanks stay). Empty for a code of 9 characters
// or fewer or an unknown market code.
std::string StandardCodeToCustomerType2(const std::string& standard_code);

// Standard code to MARKET.TYPE.CODE ("0101600000" gives "SH.STOCK.600000");
// empty as StandardCodeToCustomerType2, and for an unknown type code.
std::string StandardCodeToCustomerType(const std::string& standard_code);

// The market of a standard code as a number; 99 when the code has 4
// characters or fewer or its first two are not digits.
int GetMarketType(const std::string& standard_code);

// The security type of a standard code as a number; 0 when the code has 4
// characters or fewer or characters 3-4 are not digits.
int GetSecType(const std::string& standard_code);

// Characters 5 to the end of a standard code; empty for a shorter text.
std::string GetStockCode(const std::string& standard_code);

// The board a standard code belongs to: Shenzhen A or B, Shanghai A or B,
// "HK", "US", the third board, or "other".
std::string GetMarketName(const std::string& standard_code);

// The kind of security of a standard code: fund, index, futures, plate or
// science-and-technology board, "unknown" for any other.
std::string GetSecurityName(const std::string& standard_code);

// Order side text (unknown, buy, sell) followed by position-effect text
// (open, close, close today's, close yesterday's; nothing for others).
std::string BSOC2Str(int side, int position_effect);

// True when `text` begins with `prefix`; an empty prefix always matches.
bool StartsWith(const char* text, const char* prefix);

// True when `text` is at least as long as `suffix` and ends with it.
bool EndsWith(const char* text, const char* suffix);

namespace vqapi_detail {

enum class TextEncoding { kUtf8, kGbk };

// The encoding of this build's stored texts.
constexpr TextEncoding kStoredEncoding =
#ifdef _WIN32
    TextEncoding::kGbk;
#else
    TextEncoding::kUtf8;
#endif

// Splits a symbol list as StockListToVec does, for lists in `encoding`.
// In GBK a character's second byte can look like any byte, so the list is
// walked character by character.
std::vector<std::string> SplitSymbolList(std::string_view list, TextEncoding encoding);

}  // namespace vqapi_detail
