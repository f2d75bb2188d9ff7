// Security-code conversion: customer codes to standard codes and back,
// symbol lists, display texts.
#include "cutil/vqapi.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "loghelper/LogHelp.h"

namespace {

using Items = std::vector<std::string>;

// An empty expected text stands for a refusal: the converters return an empty string for input
// they do not accept. The expected text itself must not be null, since it is compared with a
// string.
struct Case {
  const char* input;
  const char* expected;
};

// Runs `convert` over a table of cases; a null input stands for a null text.
template <typename Convert>
void ExpectConversions(const char* name, Convert convert, std::initializer_list<Case> cases) {
  // A null input is handed to the converter as it is, and just the failure label swaps in the word
  // null, so that a failing null row can be told from a failing empty one. EXPECT rather than
  // ASSERT lets the remaining rows run after a mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, convert(c.input)) << name << "(" << (c.input ? c.input : "null") << ")";
  }
}

// A standard code is two market digits, two type digits and then the security code, padded on the
// left with spaces to six characters. HK.00700 becomes 02, 01 and " 00700", and NASDAQ.AAPL gets
// two spaces. Six is a minimum and not a cut: the eleven characters in the last row pass through
// whole and give a code of 15.
TEST(CustomerCodeToStandardCodeBySecurity, EveryMarketPrefixAndDerivedType) {
  // With two-part input the type has to come from the market and the first characters of the code
  // together. 399001 is an index (05) under SZSE but type 01 under SH, and 688001 is 07 under SHSE
  // but 01 under SZ. The Shanghai rows 000001 and 001000 show how narrow the index prefix is: the
  // first gives 05, the second 01. Several market names share one number, as SHFE, XDCE, XINE,
  // XZCE, CCFX and IC do with 03.
  ExpectConversions("BySecurity", CustomerCodeToStandardCodeBySecurity,
                    {
                        {"SHSE.600000", "0101600000"}, {"XSHG.600000", "0101600000"},
                        {"SH.600000", "0101600000"},   {"SZSE.000001", "0001000001"},
                        {"XSHE.000001", "0001000001"}, {"SZ.000001", "0001000001"},
                        {"SZSE.300750", "0001300750"}, {"SZSE.399001", "0005399001"},
                        {"SZSE.2A0001", "00052A0001"}, {"SZSE.2B0001", "00052B0001"},
                        {"SZSE.230001", "0005230001"}, {"SZSE.200011", "0001200011"},
                        {"SHSE.000001", "0105000001"}, {"SHSE.1A0001", "01051A0001"},
                        {"SHSE.1B0001", "01051B0001"}, {"SHSE.001000", "0101001000"},
                        {"SHSE.688001", "0107688001"}, {"SHSE.510050", "0101510050"},
                        {"SH.399001", "0101399001"},   {"SZ.688001", "0001688001"},
                        {"HK.00700", "0201 00700"},    {"SHFE.rb2005", "0301rb2005"},
                        {"XDCE.m2005", "0301 m2005"},  {"XINE.sc2006", "0301sc2006"},
                        {"XZCE.SR005", "0301 SR005"},  {"CCFX.IF2006", "0301IF2006"},
                        {"IC.IF2006", "0301IF2006"},   {"NASDAQ.AAPL", "1301  AAPL"},
                        {"VQ.123456", "2001123456"},   {"TWN.2330", "9801  2330"},
                        {"NO.1", "9901     1"},        {"SHSE.12345678901", "010112345678901"},
                    });
}

// Dots and line ends both separate parts, and empty parts are dropped before the first two are
// taken as market and code. That is why a leading dot or a doubled one does no harm, a bare line
// feed can stand in for the dot, and whatever follows the second part is ignored.
TEST(CustomerCodeToStandardCodeBySecurity, DotsAndLineEndsAroundParts) {
  ExpectConversions("BySecurity", CustomerCodeToStandardCodeBySecurity,
                    {
                        {"SHSE..600000.", "0101600000"},
                        {".SHSE.600000", "0101600000"},
                        {"SHSE.600000.extra.parts", "0101600000"},
                        {"\r\nSHSE.600000\r\n", "0101600000"},
                        {"SHSE\n600000", "0101600000"},
                    });
}

// Market names match exactly: lower case is refused, and a leading space counts as part of the
// name, so " SHSE" is unknown. ".600000" fails because dropping the empty part leaves one part
// where two are needed. The length limit for the security code is 11 characters, which makes 15
// with the four digits in front.
TEST(CustomerCodeToStandardCodeBySecurity, RefusesInvalidCodes) {
  ExpectConversions("BySecurity", CustomerCodeToStandardCodeBySecurity,
                    {
                        {"shse.600000", ""},
                        {"ABC.600000", ""},
                        {"", ""},
                        {nullptr, ""},
                        {"SHSE", ""},
                        {"SHSE.", ""},
                        {"SHSE...", ""},
                        {".600000", ""},
                        {"600000", ""},
                        {" SHSE.600000", ""},
                        {"...", ""},
                        {"SHSE.123456789012", ""},  // 12 characters do not fit a standard code
                    });
}

// The middle word picks the type digits: STOCK 01, BOND 02, FUND 03, WARRANT 04, INDEX 05, FUTURES
// 06, KC 07, PLATE 20, CONC 21. Results can therefore differ from the two-part conversion of the
// same security: SHSE with 510050 gives 0103510050 here but 0101510050 there, and rb2005 gets 06
// instead of 01.
TEST(ConvertToStandardCode, ThreePartCodes) {
  ExpectConversions("ConvertToStandardCode", ConvertToStandardCode,
                    {
                        {"SHSE.STOCK.600000", "0101600000"},
                        {"SZSE.INDEX.399001", "0005399001"},
                        {"SHSE.KC.688001", "0107688001"},
                        {"SHFE.FUTURES.rb2005", "0306rb2005"},
                        {"HK.STOCK.00700", "0201 00700"},
                        {"SHSE.FUND.510050", "0103510050"},
                        {"SZSE.BOND.112233", "0002112233"},
                        {"SZSE.WARRANT.031001", "0004031001"},
                        {"SHSE.PLATE.BK0001", "0120BK0001"},
                        {"SHSE.CONC.GN0001", "0121GN0001"},
                        {"SHSE.UNKNOWN.600000", "0100600000"},
                        {"..SHSE..STOCK..600000..x", "0101600000"},
                        // The type is taken as written, not derived from the code.
                        {"SHSE.STOCK.000001", "0101000001"},
                    });
}

// A two-part code is refused instead of falling back to a derived type. UNKNOWN is itself an
// accepted type word and writes 00, whereas a word outside the table, such as lower-case stock,
// refuses the whole code.
TEST(ConvertToStandardCode, RefusesInvalidCodes) {
  ExpectConversions("ConvertToStandardCode", ConvertToStandardCode,
                    {
                        {"SHSE.600000", ""},
                        {"SHSE.STOCK", ""},
                        {"SHSE", ""},
                        {"SHSE.stock.600000", ""},
                        {"ABC.STOCK.600000", ""},
                        {"SHSE.STOCK.123456789012", ""},
                        {"", ""},
                        {nullptr, ""},
                    });
}

// The type comes from the caller and replaces the derived one, so SHSE.000300 can be written as an
// index (05) although its prefix alone would not be enough to show here what it is. The rules for
// market, missing code and length stay those of the two-part conversion.
TEST(CustomerCodeConvertToStandardCode2, GivenTypeIsWritten) {
  // The type is held as a plain int so that rows can carry numbers without a type code: 9 lies
  // between codes in use, and -1, 100 and INT_MIN lie outside them. Such a number has to give an
  // empty result, not a code with odd digits in it.
  struct TypedCase {
    const char* input;
    int type;
    const char* expected;
  };
  const TypedCase cases[] = {
      {"SZSE.399001", 5, "0005399001"},
      {"SHSE.000300", E_ST_INDEX, "0105000300"},
      {"SHSE.BK0001", E_ST_PLATE, "0120BK0001"},
      {"SHSE.GN0001", E_ST_CONC, "0121GN0001"},
      {"SHSE.600000", E_ST_UNKNOWN, "0100600000"},
      {"HK.00700", E_ST_STOCK, "0201 00700"},
      {"SZSE.399001", 9, ""},
      {"SZSE.399001", -1, ""},
      {"SZSE.399001", 100, ""},
      {"SZSE.399001", INT_MIN, ""},
      {"SHSE", E_ST_INDEX, ""},
      {"SHSE.", E_ST_INDEX, ""},
      {"ABC.000300", E_ST_INDEX, ""},
      {"", E_ST_INDEX, ""},
      {nullptr, E_ST_INDEX, ""},
      {"SHSE.123456789012", E_ST_INDEX, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, CustomerCodeConvertToStandardCode2(c.input, static_cast<E_SEC_TYPE>(c.type)))
        << (c.input ? c.input : "null") << " type " << c.type;
  }
}

// A type without a type code is logged as an error; other refusals are not.
TEST(CustomerCodeConvertToStandardCode2, UnsupportedTypeIsLogged) {
  LogHelp::LogFile("FileRooling", "running.log");
  LogHelp::GetInstance()->Start();
  // The four calls mix two unsupported types (9 and -1) with an unknown market and a good
  // conversion, so the log shows which outcomes write a line.
  EXPECT_EQ("", CustomerCodeConvertToStandardCode2("SZSE.399001", static_cast<E_SEC_TYPE>(9)));
  EXPECT_EQ("", CustomerCodeConvertToStandardCode2("ABC.399001", E_ST_INDEX));
  EXPECT_EQ("0005399001", CustomerCodeConvertToStandardCode2("SZSE.399001", E_ST_INDEX));
  EXPECT_EQ("", CustomerCodeConvertToStandardCode2("SZSE.399001", static_cast<E_SEC_TYPE>(-1)));
  // The logger is released before its file is opened, because the read below expects the lines to
  // be in the file by then.
  LogHelp::Release();
  std::ifstream file(get_log_file() + "running.log");
  std::vector<std::string> lines;
  // The text up to and including the first ']' is cut off, so that what the logger puts in front
  // of the level is not compared. In a line without ']' the search gives npos, npos + 1 wraps to
  // 0, and the whole line is kept.
  for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find(']') + 1));
  // The whole list is compared, so an extra line from the unknown market or from the successful
  // conversion would fail the test as surely as a missing one.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[ERROR]  not supported type ", "[ERROR]  not supported type "}));
}

// Type 01 is written whatever the code looks like: 399001 gives 0001399001 here, while the
// deriving conversion gives 0005399001. Markets that the other conversions know, such as HK, SHFE
// and VQ, are refused.
TEST(StockConvertToStandardCode2, OnlyStockMarketsWithTypeStock) {
  ExpectConversions("StockConvertToStandardCode2", StockConvertToStandardCode2,
                    {
                        {"SZ.000001", "0001000001"},
                        {"SH.600000", "0101600000"},
                        {"SZSE.399001", "0001399001"},
                        {"SHSE.510050", "0101510050"},
                        {"XSHG.688001", "0101688001"},
                        {"XSHE.300750", "0001300750"},
                        {"HK.00700", ""},
                        {"SHFE.rb2005", ""},
                        {"VQ.123456", ""},
                        {"SZSE", ""},
                        {"SZSE.", ""},
                        {"sz.000001", ""},
                        {"", ""},
                        {nullptr, ""},
                    });
}

// Here the market arrives as its two digits instead of a name. The prefix rules belong to a
// market: 000001 is an index under 01 (see SHSE.000001 above) but gets type 01 under market 03.
TEST(MarketSecurityToSecType, DerivesTypeFromPrefix) {
  EXPECT_EQ("0005399001", MarketSecurityToSecType("00", "399001"));
  EXPECT_EQ("0107688001", MarketSecurityToSecType("01", "688001"));
  EXPECT_EQ("0201 00700", MarketSecurityToSecType("02", "00700"));
  EXPECT_EQ("0301rb2005", MarketSecurityToSecType("03", "rb2005"));
  EXPECT_EQ("0301000001", MarketSecurityToSecType("03", "000001"));
}

TEST(IsCustomerCodeLegal, OnlyOrdinaryShanghaiAndShenzhenStocks) {
  struct LegalCase {
    const char* input;
    bool legal;
  };
  const LegalCase cases[] = {
      {"SHSE.600000", true},
      {"SZSE.300750", true},
      {"SZ.000001", true},
      {"SH.601398", true},
      {"XSHG.601398", true},
      {"XSHE.002415", true},
      {"SHSE..600000", true},
      {"SHSE.688001", false},
      {"SZSE.399001", false},
      {"SZSE.2A0001", false},
      {"SHSE.000001", false},
      {"SHSE.1B0001", false},
      {"HK.00700", false},
      {"SHFE.rb2005", false},
      {"", false},
      {nullptr, false},
      {"SHSE", false},
      {"SHSE.", false},
      {"shse.600000", false},
      {"SHSE.123456789012", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.legal, IsCustomerCodeLegal(c.input)) << (c.input ? c.input : "null");
  }
}

// This takes the text in front of the first dot and does not check it against the known markets.
// Unlike the conversions it skips no empty part, so ".600000" gives nothing, and it needs no code
// after the dot, so "SHSE." is enough. A long name is cut to 15 characters: of the twenty letters
// A to T, A to O remain.
TEST(CustomerCodeGetMarket, TextBeforeFirstDot) {
  ExpectConversions("CustomerCodeGetMarket", CustomerCodeGetMarket,
                    {
                        {"SHSE.600000", "SHSE"},
                        {"SHSE.STOCK.600000", "SHSE"},
                        {"SHSE.", "SHSE"},
                        {"600000", ""},
                        {".600000", ""},
                        {"", ""},
                        {nullptr, ""},
                        {"ABCDEFGHIJKLMNOPQRST.1", "ABCDEFGHIJKLMNO"},
                    });
}

// Shared by the list tests below; items holds the expected parts in list order.
struct ListCase {
  std::string list;
  Items items;
};

// Comma, semicolon, space, carriage return, line feed and the full-width comma separate items; a
// tab does not. Runs of separators produce no empty items, so a list made of separators alone
// gives an empty vector, as does null.
TEST(StockListToVec, SeparatorsAndEmptyItems) {
  const ListCase cases[] = {
      {"SHSE.600000, SZSE.000001;SHSE.600001\r\n", {"SHSE.600000", "SZSE.000001", "SHSE.600001"}},
      {"SHSE.600000\xEF\xBC\x8CSZSE.000001", {"SHSE.600000", "SZSE.000001"}},
      {"", {}},
      {",; \r\n\xEF\xBC\x8C,,", {}},
      {"A\tB", {"A\tB"}},
      {" ,A,,B; ", {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.items, StockListToVec(c.list.c_str())) << c.list;
  EXPECT_EQ(Items{}, StockListToVec(nullptr));
}

// The separator has to match as three bytes in a row. Treating EF, BC and 8C as a set of single
// separators would cut U+4E0C (E4 B8 8C) at its last byte. The literals are broken before a letter
// such as B because a hex escape swallows all hex digits that follow it: "\x8DB" would be read as
// one escape.
TEST(StockListToVec, FullWidthCommaNeverCutsAnotherCharacter) {
  // U+FF0D and U+FF2C share their first bytes with the full-width comma
  // (EF BC 8C); U+4E0C ends in its last byte.
  const ListCase cases[] = {
      {"A\xEF\xBC\x8D"
       "B",
       {"A\xEF\xBC\x8D"
        "B"}},
      {"\xEF\xBC\xAC", {"\xEF\xBC\xAC"}},
      {"\xE4\xB8\x8C\xEF\xBC\x8C\xE4\xB8\x8C", {"\xE4\xB8\x8C", "\xE4\xB8\x8C"}},
      {"\xE6\xB7\xB1"
       "A\xEF\xBC\x8C\xE6\xB2\xAA"
       "B",
       {"\xE6\xB7\xB1"
        "A",
        "\xE6\xB2\xAA"
        "B"}},
      // A GBK comma is no separator in a UTF-8 list.
      {"A\xA3\xAC"
       "B",
       {"A\xA3\xAC"
        "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.items, StockListToVec(c.list.c_str()));
}

// In GBK a lead byte and the byte after it form one character, so the walk must step over both
// together. B0 A3 AC 40 reads as the characters B0A3 and AC40; a plain byte search would find the
// comma A3 AC at offset 1 and cut both in half. In the next row the same four bytes are followed
// by a real comma, which does split.
TEST(SplitSymbolList, GbkListsAreWalkedByCharacter) {
  using vqapi_detail::TextEncoding;
  const ListCase cases[] = {
      {"A\xA3\xAC"
       "B",
       {"A", "B"}},
      {"\xA3\xAC\xA3\xAC", {}},
      // U+FF0D: the same lead byte as the comma.
      {"A\xA3\xAD"
       "B",
       {"A\xA3\xAD"
        "B"}},
      // Two characters whose bytes read A3 AC across their boundary.
      {"\xB0\xA3\xAC\x40", {"\xB0\xA3\xAC\x40"}},
      {"\xB0\xA3\xAC\x40\xA3\xAC"
       "X",
       {"\xB0\xA3\xAC\x40", "X"}},
      // A lone lead byte at the end stays in its item.
      {"A;\xB0", {"A", "\xB0"}},
      {"SHSE.600000, SZSE.000001;\r\n", {"SHSE.600000", "SZSE.000001"}},
      // The UTF-8 comma is no separator in a GBK list.
      {"A\xEF\xBC\x8C"
       "B",
       {"A\xEF\xBC\x8C"
        "B"}},
  };
  // The inner function is called directly because StockListToVec takes no encoding argument.
  for (const auto& c : cases) EXPECT_EQ(c.items, vqapi_detail::SplitSymbolList(c.list, TextEncoding::kGbk));
}

// Splitting and parsing once went through a regular expression that recursed
// per character and overflowed the stack on long input.
TEST(LongInput, DoesNotOverflowTheStack) {
  // 1 << 20 is 1,048,576 characters without a separator, which must come back as one item.
  const std::string long_item(1 << 20, 'A');
  EXPECT_EQ(Items{long_item}, StockListToVec(long_item.c_str()));

  std::string many;
  // Each round adds 12 bytes, about 1.2 million in total. The list ends in a comma, so a count of
  // exactly 100000 also shows that the trailing separator adds no empty item.
  for (int i = 0; i < 100000; ++i) many += "SHSE.600000,";
  const Items items = StockListToVec(many.c_str());
  // ASSERT stops the test here, since back() on an empty vector is undefined.
  ASSERT_EQ(100000u, items.size());
  EXPECT_EQ("SHSE.600000", items.back());

  // The million dots are all empty parts, so the input still holds just a market and a code and
  // converts normally. The two calls after it fail for different reasons: one has no second part,
  // the other a code far over 11 characters.
  const std::string dotted = "SHSE" + std::string(1 << 20, '.') + "600000";
  EXPECT_EQ("0101600000", CustomerCodeToStandardCodeBySecurity(dotted.c_str()));
  EXPECT_EQ("", CustomerCodeToStandardCodeBySecurity(long_item.c_str()));
  EXPECT_EQ("", CustomerCodeToStandardCodeBySecurity(("SHSE." + long_item).c_str()));
}

// A refused item leaves an empty string in its place, so entry i of the pool belongs to item i of
// the list. Empty items between separators get no entry: "\r\n" adds nothing.
TEST(CodePools, OneEntryPerItem) {
  EXPECT_EQ((Items{"0101600000", "", "0005399001"}),
            ConvertToCodePool("SHSE.STOCK.600000,SHSE.600000;SZSE.INDEX.399001"));
  // This pool derives the type from the code: SZSE.399001 comes out as 0005399001.
  // StockConvertToStandardCode2 would give 0001399001 for the same text, despite the similar name.
  EXPECT_EQ((Items{"0101600000", "", "0005399001", ""}),
            StockConvertToCodePool2("SHSE.600000 ABC.1\r\nSZSE.399001,SHSE"));
  EXPECT_EQ(Items{}, ConvertToCodePool(""));
  EXPECT_EQ(Items{}, StockConvertToCodePool2(nullptr));
}

// The way back is not an exact inverse. The padding space stays, so 0201 00700 gives "HK. 00700",
// and market 03 comes back as IC even for rb2005, which went in under SHFE. Input below ten
// characters (2 + 2 + 6) or with a market that has no text gives an empty result.
TEST(StandardCodeToCustomerType2, BackToShortMarketText) {
  ExpectConversions("StandardCodeToCustomerType2",
                    [](const char* code) { return StandardCodeToCustomerType2(code); },
                    {
                        {"0001000001", "SZ.000001"},
                        {"0101600000", "SH.600000"},
                        {"0201 00700", "HK. 00700"},
                        {"0301rb2005", "IC.rb2005"},
                        {"2001123456", "VQ.123456"},
                        {"010112345678901", "SH.12345678901"},
                        {"010160000", ""},
                        {"5501600000", ""},
                        {"0401600000", ""},
                        {"", ""},
                    });
}

// The type digits must have a word here, so 0109600000 is refused although its market 01 is known.
// The padding space is kept as in the two-part form.
TEST(StandardCodeToCustomerType, BackToThreeParts) {
  ExpectConversions("StandardCodeToCustomerType",
                    [](const char* code) { return StandardCodeToCustomerType(code); },
                    {
                        {"0101600000", "SH.STOCK.600000"},
                        {"0107688001", "SH.KC.688001"},
                        {"0005399001", "SZ.INDEX.399001"},
                        {"0201 00700", "HK.STOCK. 00700"},
                        {"0109600000", ""},
                        {"5501600000", ""},
                        {"010160000", ""},
                    });
}

// The parts sit at fixed places: characters 1-2, 3-4 and the rest. The fallbacks are 99 for the
// market, 0 for the type and an empty code. "0101" gets all three fallbacks because nothing
// follows its digits. In longer codes the parts fail separately: 01y1600000 keeps market 1 and
// loses just its type, and the "-1" in the last row is rejected as digits, not read as a negative
// number.
TEST(StandardCodeParts, MarketTypeAndCode) {
  struct PartsCase {
    const char* code;
    int market;
    int type;
    const char* stock;
  };
  const PartsCase cases[] = {
      {"0107688001", 1, 7, "688001"},
      {"2001123456", 20, 1, "123456"},
      {"0201 00700", 2, 1, " 00700"},
      {"0101", 99, 0, ""},
      {"01", 99, 0, ""},
      {"", 99, 0, ""},
      {"xx01600000", 99, 1, "600000"},
      {"01y1600000", 1, 0, "600000"},
      {"-101600000", 99, 1, "600000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.market, GetMarketType(c.code)) << c.code;
    EXPECT_EQ(c.type, GetSecType(c.code)) << c.code;
    EXPECT_EQ(c.stock, GetStockCode(c.code)) << c.code;
  }
}

// For markets 00 and 01 the board depends on the security code as well: 600000 is 沪A under 01, but
// 其他 under 00. The Hong Kong and US rows follow the market digits, so 1705 gives US although its
// type is 05. Codes that fit no board get 其他, including the empty one.
TEST(GetMarketName, BoardOfEachMarket) {
  ExpectConversions("GetMarketName", [](const char* code) { return GetMarketName(code); },
                    {
                        {"0101600000", "沪A"},
                        {"0101900901", "沪B"},
                        {"0001000001", "深A"},
                        {"0001300750", "深A"},
                        {"0001200011", "深B"},
                        {"0201 00700", "HK"},
                        {"1601000001", "HK"},
                        {"1301  AAPL", "US"},
                        {"1401   IBM", "US"},
                        {"1501   XYZ", "US"},
                        {"1705   DJI", "US"},
                        {"4701430001", "三板"},
                        {"0101000001", "其他"},
                        {"0001600000", "其他"},
                        {"0101", "其他"},
                        {"0301rb2005", "其他"},
                        {"", "其他"},
                    });
}

// Type 07 is checked against the code too: 688001 gives 科创, while 600000 with the same type gives
// 未知. Stocks, bonds, warrants and concepts have no name here and also give 未知.
TEST(GetSecurityName, KindOfEachType) {
  ExpectConversions("GetSecurityName", [](const char* code) { return GetSecurityName(code); },
                    {
                        {"0103510050", "基金"},
                        {"0105000001", "指数"},
                        {"0306rb2005", "期货"},
                        {"0120BK0001", "板块"},
                        {"0107688001", "科创"},
                        {"0107600000", "未知"},
                        {"0101600000", "未知"},
                        {"0102112233", "未知"},
                        {"0104031001", "未知"},
                        {"0121GN0001", "未知"},
                        {"0107", "未知"},
                    });
}

// The text is the side followed by the effect. Side 1 is 买入 and 0 is 未知, while the other values
// tried, 2, -1 and 7, read 卖出. An effect without a text, such as 0 or 5, adds nothing, so -1 with
// 5 is plain 卖出.
TEST(BSOC2Str, SideThenEffect) {
  struct SideCase {
    int side;
    int effect;
    const char* text;
  };
  const SideCase cases[] = {
      {1, 1, "买入开仓"}, {2, 4, "卖出平昨"}, {0, 0, "未知"}, {1, 2, "买入平仓"},
      {2, 3, "卖出平金"}, {-1, 5, "卖出"},    {7, 0, "卖出"}, {0, 1, "未知开仓"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, BSOC2Str(c.side, c.effect)) << c.side << "/" << c.effect;
}

// The result holds at most seven characters, sign included. 9999999 and -999999 both have seven
// and pass; 10000000 and -1000000 have eight and give an empty string instead of a cut number.
TEST(MSTypeToStr, TwoDigitsAtLeast) {
  ExpectConversions("MSTypeToStr", [](const char* value) { return MSTypeToStr(std::stoi(value)); },
                    {
                        {"5", "05"},
                        {"20", "20"},
                        {"0", "00"},
                        {"-1", "-1"},
                        {"100", "100"},
                        {"9999999", "9999999"},
                        {"-999999", "-999999"},
                        {"10000000", ""},
                        {"-1000000", ""},
                        {"-2147483648", ""},
                    });
  // 99 is also the market number that GetMarketType falls back to.
  EXPECT_EQ("99", MSTypeToStr(BEC::E_MT_NO));
  EXPECT_EQ("05", MSTypeToStr(E_ST_INDEX));
  // The table is keyed by these texts, so numbers outside it must turn into texts that are not
  // keys: "-1" and "100". Using count looks them up without adding an entry.
  EXPECT_EQ(0u, qz_sec_type_to_str.count(MSTypeToStr(-1)));
  EXPECT_EQ(0u, qz_sec_type_to_str.count(MSTypeToStr(100)));
}

// An empty prefix or suffix matches a text, and a null text matches neither "a" test. When the
// text is shorter than the suffix, as with "d" and "1d", the answer has to be false before a start
// position is worked out, because 1 - 2 would lie in front of the text.
TEST(StartsAndEndsWith, Prefixes) {
  EXPECT_TRUE(StartsWith("abc", ""));
  EXPECT_TRUE(StartsWith("abc", "ab"));
  EXPECT_TRUE(StartsWith("abc", "abc"));
  EXPECT_FALSE(StartsWith("ab", "abc"));
  EXPECT_FALSE(StartsWith("abc", "b"));
  EXPECT_FALSE(StartsWith(nullptr, "a"));
  EXPECT_TRUE(EndsWith("rule.1d", "1d"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_TRUE(EndsWith("abc", "abc"));
  EXPECT_FALSE(EndsWith("d", "1d"));
  EXPECT_FALSE(EndsWith("abc", "b"));
  EXPECT_FALSE(EndsWith(nullptr, "a"));
}

}  // namespace
