// Behaviour of the vendor's message structures beyond their plain encodings:
// the known byte images, long headers after tag gaps, enumerations that an
// absent field sets back to their default although resetDefault leaves them
// alone, containers and nested structures that survive a read, skipped
// unknown tags, required nested fields and the financial-factor map of maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

namespace {

using wiretest::BodyHex;
using wiretest::ErrorOf;
using wiretest::FieldHex;
using wiretest::Hex;
using wiretest::ReadBody;

// Reads the body hex into message, which keeps what the read leaves alone.
template <class T>
void ReadInto(T& message, const char* hex) {
  const std::vector<char> bytes = Hex(hex);
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  message.read(is);
}

TEST(VendorMessages, KnownByteImages) {
  BEC::KLineReq kline;
  kline.frequency = BEC::E_KLT_DAY;
  kline.count = 1000;
  EXPECT_EQ("06 00 13 08 10 10 13 D0 0F 12 17 00 F1 00 C8", BodyHex(kline));
  EXPECT_EQ("06 00 10 10 16 00 16 00 12", BodyHex(BEC::KLineDateReq{}));

  QUOTE::HoliDayReq holidays;
  EXPECT_EQ("0B 03 C6 01 10 0C", FieldHex(holidays));
  holidays.market = BEC::E_MT_SH;
  holidays.year = 2020;
  EXPECT_EQ("0B 03 02 13 C8 1F 0C", FieldHex(holidays));

  VJQUOTE::FinaValueInfo value;
  value.valueType = VJQUOTE::E_VT_DOUBLE;
  value.doubleValue = 1.5;
  EXPECT_EQ("03 02 10 15 3F F8 00 00 00 00 00 00 16 00", BodyHex(value));
}

TEST(VendorMessages, LongHeadersAfterTagGaps) {
  // otherData (tag 200 after 43) takes the three-byte header, float201 the
  // short one again.
  const std::string quote = BodyHex(BEC::SecQuote{});
  const std::string tail = "14 00 00 00 00 FB 00 C8 " + BodyHex(BEC::OtherData{}) + " 0C 14 00 00 00 00";
  ASSERT_GT(quote.size(), tail.size());
  EXPECT_EQ(tail, quote.substr(quote.size() - tail.size()));

  BEC::KLineDesc bar;
  bar.amount = 1;
  bar.preClose = 2.5f;
  bar.float201 = 0.5f;
  bar.barDate = 20200102;
  const std::string hex = BodyHex(bar);
  EXPECT_NE(std::string::npos, hex.find("13 02 F4 00 C8 40 20 00 00 14 3F 00 00 00 13 CC EA A1 13")) << hex;
  BEC::KLineDesc back = ReadBody<BEC::KLineDesc>(Hex(hex));
  EXPECT_EQ(2.5f, back.preClose);
  EXPECT_EQ(0.5f, back.float201);
  EXPECT_EQ(20200102, back.barDate);
  EXPECT_EQ(1, back.amount);
}

// Sets member of a fresh T to changed, reads the body hex (which lacks the
// member's field) into it and returns what the member then holds.
template <class T, class M>
int ReadAfterChange(M T::*member, M changed, const char* hex) {
  T message;
  message.*member = changed;
  ReadInto(message, hex);
  return static_cast<int>(message.*member);
}

struct AbsentEnumCase {
  const char* name;
  int read;  // the member after reading a body without it
  int expected;
};

// An enumeration that resetDefault leaves alone still ends at its default
// when the input lacks it.
TEST(VendorMessages, AbsentEnumerationReadsAsDefault) {
  const AbsentEnumCase cases[] = {
      {"LoginReq.enum3", ReadAfterChange(&BEC::LoginReq::enum3, 2, ""), 1},
      {"ThirdLoginInfo.enum2", ReadAfterChange(&BEC::ThirdLoginInfo::enum2, 5, "06 01 41"), 1},
      {"KLineReq.frequency", ReadAfterChange(&BEC::KLineReq::frequency, BEC::E_KLT_DAY, "06 00"), 0},
      {"KLineRsp.frequency", ReadAfterChange(&BEC::KLineRsp::frequency, BEC::E_KLT_YEAR, "08 00"), 0},
      {"SubInfoReq.action", ReadAfterChange(&QUOTE::SubInfoReq::action, QUOTE::E_SA_UNSUBSCRIBE, "08 00"), 0},
      {"HoliDayRsp.market", ReadAfterChange(&QUOTE::HoliDayRsp::market, BEC::E_MT_SH, "18 00"), 99},
      {"VJQuoteSortReq.enum1", ReadAfterChange(&QUOTE::VJQuoteSortReq::enum1, 39, "00 20 10 10"), -1},
      {"VJQuotePlateStockListReq.enum2",
       ReadAfterChange(&QUOTE::VJQuotePlateStockListReq::enum2, 1, "06 00 13 4E"), 0},
      {"VJQuoteSortDesc.enum34", ReadAfterChange(&QUOTE::VJQuoteSortDesc::enum34, 3, ""), 0},
      {"FinaValueInfo.valueType",
       ReadAfterChange(&VJQUOTE::FinaValueInfo::valueType, VJQUOTE::E_VT_TEXT, "25 40 04 00 00 00 00 00 00"),
       -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.read) << c.name;
}

TEST(VendorMessages, ReadKeepsContainersAndNestedStructuresTheInputLacks) {
  BEC::SecQuote quote;
  quote.otherData.long7 = 5;
  quote.bidPrices = {1.5f};
  quote.price = 9;
  ReadInto(quote, "06 01 41");
  EXPECT_EQ("A", quote.code);
  EXPECT_EQ(0, quote.price);
  EXPECT_EQ(5, quote.otherData.long7);
  EXPECT_EQ(std::vector<float>({1.5f}), quote.bidPrices);

  // Tag 17 as the first field: long header; its prices follow the old ones.
  ReadInto(quote, "F8 00 11 02 04 40 20 00 00 40 60 00 00");
  EXPECT_EQ(std::vector<float>({1.5f, 2.5f, 3.5f}), quote.bidPrices);
  EXPECT_EQ("", quote.code);

  QUOTE::VJQuoteSortDesc row;
  row.map28 = {{1, "x"}};
  row.plateInfo29.string0 = "p";
  row.leadCode52.float3 = 1;
  row.float2 = 1;
  row.long35 = 9;
  row.string57 = "z";
  ReadInto(row, "06 01 41 16 01 42");
  EXPECT_EQ("A", row.code);
  EXPECT_EQ("B", row.name);
  EXPECT_EQ(0, row.float2);
  EXPECT_EQ(0, row.long35);
  EXPECT_EQ("", row.string57);
  EXPECT_EQ(1u, row.map28.size());
  EXPECT_EQ("p", row.plateInfo29.string0);
  EXPECT_EQ(1, row.leadCode52.float3);
}

TEST(VendorMessages, UnknownTagIsSkipped) {
  // KLineRsp has no tag 1: a peer's varint there is skipped and tag 2 read.
  const BEC::KLineRsp reply = ReadBody<BEC::KLineRsp>(Hex("08 00 13 02 13 08"));
  EXPECT_EQ(BEC::E_KLT_DAY, reply.frequency);
  EXPECT_TRUE(reply.bars.empty());
}

TEST(VendorMessages, RequiredFieldsOfNestedAccountRecords) {
  EXPECT_EQ("BaseInputStream field not found:0 0 3",
            ErrorOf([] { ReadBody<BEC::LoginRsp>(Hex("0B 0C 1B 0C")); }));
  EXPECT_EQ("BaseInputStream field not found:1 0 6", ErrorOf([] { ReadBody<BEC::UserInfo>(Hex("07 00")); }));

  BEC::UserInfo user;
  user.bool9 = false;
  user.uint5 = 7;
  ReadInto(user, "07 00 16 00");
  EXPECT_TRUE(user.bool9);
  EXPECT_EQ(0u, user.uint5);

  const BEC::VerifyCode code = ReadBody<BEC::VerifyCode>(Hex("00 16 00 16 00 16 00"));
  EXPECT_EQ(0, code.short0);
}

TEST(VendorMessages, EmptyRowListRoundTrips) {
  EXPECT_EQ("08 00 10", BodyHex(QUOTE::VJQuoteSortRsp{}));
  EXPECT_TRUE(ReadBody<QUOTE::VJQuoteSortRsp>(Hex("08 00 10")).rows.empty());
}

TEST(VendorMessages, FinancialFactorMapOfMaps) {
  EXPECT_EQ("06 00 1A 00", BodyHex(VJQUOTE::FinaFactorDataRsp{}));

  VJQUOTE::FinaFactorDataRsp reply;
  VJQUOTE::FinaValueInfo& text = reply.values["A"][20200102];
  text.valueType = VJQUOTE::E_VT_TEXT;
  text.textValue = "x";
  reply.values["B"];  // a security without days
  const char* hex =
      "06 00 1A 02 6A 01 41 01 3B CC EA A1 13 03 06 10 15 00 00 00 00 00 00 00 00 16 01 78 0C 01 42 00";
  EXPECT_EQ(hex, BodyHex(reply));

  const VJQUOTE::FinaFactorDataRsp back = ReadBody<VJQUOTE::FinaFactorDataRsp>(Hex(hex));
  ASSERT_EQ(2u, back.values.size());
  ASSERT_EQ(1u, back.values.at("A").size());
  EXPECT_EQ(VJQUOTE::E_VT_TEXT, back.values.at("A").at(20200102).valueType);
  EXPECT_EQ("x", back.values.at("A").at(20200102).textValue);
  EXPECT_TRUE(back.values.at("B").empty());

  // Two entries for one code: the first one's days are kept.
  const VJQUOTE::FinaFactorDataRsp twice = ReadBody<VJQUOTE::FinaFactorDataRsp>(
      Hex("06 00 1A 02 6A 01 41 01 3B CC EA A1 13 03 02 10 15 40 04 00 00 00 00 00 00 16 00 0C"
          " 01 41 01 3B CE EA A1 13 03 04 0C"));
  ASSERT_EQ(1u, twice.values.size());
  const VJQUOTE::FinaDayValues& days = twice.values.at("A");
  ASSERT_EQ(1u, days.size());
  EXPECT_EQ(VJQUOTE::E_VT_DOUBLE, days.at(20200102).valueType);
  EXPECT_EQ(2.5, days.at(20200102).doubleValue);

  // A pair byte with neither nibble right is refused.
  EXPECT_EQ("BaseInputStream::read map:type mismactch",
            ErrorOf([] { ReadBody<VJQUOTE::FinaFactorDataRsp>(Hex("06 00 1A 01 33 01 41 00")); }));
}

}  // namespace
