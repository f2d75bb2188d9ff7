// The record-to-message conversions of the backtest result, checked on the
// encoded bytes: every field of a record carries a value no other field
// has, and each must come out under its own tag, with its own wire type.

#include "biz/RecordConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// "默认" in GBK and in UTF-8.
const char kDefaultGbk[] = "\xC4\xAC\xC8\xCF";
// Six bytes against the four of the GBK form, so a text that was left unconverted, or converted
// twice, cannot compare equal by chance.
const char kDefaultUtf8[] = "\xE9\xBB\x98\xE8\xAE\xA4";

// ---- A reader of flat encoded bodies, written apart from the codec --------

enum Kind { kInt = 3, kFloat = 4, kDouble = 5, kText = 6 };

// The tag is absolute, already added up from the steps in the headers. Walk fills just the value
// member that belongs to the type and leaves the others at zero or empty, so the type has to be
// checked before a value is read.
struct WireField {
  int tag;
  int type;
  std::int64_t integer;  // zigzag decoded
  double real;           // float or double
  std::string text;
};

// Reads seven bits a byte, lowest group first, until a byte with its top bit clear, and leaves
// `at` just past it. The bytes AC 02 give 0x2C + (2 << 7) = 44 + 256 = 300.
std::uint64_t Varint(const std::string& bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) throw std::runtime_error("varint runs past the end");
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    // Widened before the shift: the masked byte is an int, and shifting that by 35 or more would
    // be undefined.
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
  // Reached when ten bytes (shifts 0 to 63) all had their top bit set, which is more than a 64-bit
  // value needs.
  throw std::runtime_error("varint too long");
}

// Reads `width` bytes, most significant first, and moves `at` past them; 01 2C with width 2 gives
// 300. The width may be at most 8, or the first bytes are shifted out of the result.
std::uint64_t BigEndian(const std::string& bytes, std::size_t& at, int width) {
  if (at + width > bytes.size()) throw std::runtime_error("number runs past the end");
  std::uint64_t value = 0;
  // The cast to unsigned char matters where char is signed: a byte of FF would otherwise widen to
  // all ones and overwrite the bytes already gathered.
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at++]);
  return value;
}

// Decodes a body field by field until the bytes run out. A header byte holds the type in its low
// four bits and the step from the previous tag in its high four: after tag 1, a header of 15 (hex)
// means tag 2, type 5. Truncated or unknown input throws, which ends the running test as a failure
// instead of returning half a list.
std::vector<WireField> Walk(const std::string& bytes) {
  std::vector<WireField> fields;
  std::size_t at = 0;
  int last = 0;
  while (at < bytes.size()) {
    const auto head = static_cast<unsigned char>(bytes[at++]);
    WireField f{0, head & 0x0F, 0, 0, {}};
    // A high half of 15 is no step but a mark that the tag itself follows in two bytes. A jump of
    // up to 14 fits in the header alone; the 32 consecutive tags of an order never need the long
    // form.
    if ((head >> 4) == 15) {
      f.tag = static_cast<int>(BigEndian(bytes, at, 2));
    } else {
      f.tag = last + (head >> 4);
    }
    // Needed after both forms of header, since the next step counts from this tag however it was
    // written.
    last = f.tag;
    switch (f.type) {
      // A type 0 field has no body, so nothing is read and its values stay zero. No Kind has the
      // value 0, so ExpectFields rejects such a field wherever it turns up; the tests therefore
      // give their expected numbers values other than zero.
      case 0:
        break;
      case kInt: {
        const std::uint64_t z = Varint(bytes, at);
        // Undoes zigzag: the low bit is the sign, the rest the size. z = 2 gives 1 ^ 0 = 1, z = 1
        // gives 0 ^ -1 = -1, and z = 3 gives 1 ^ -1 = -2.
        f.integer = static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1);
        break;
      }
      case kFloat: {
        // The four bytes are a float's bit pattern, so they are copied into one with memcpy;
        // assigning the integer would convert its number instead. Widening to double afterwards is
        // exact.
        const auto bits = static_cast<std::uint32_t>(BigEndian(bytes, at, 4));
        float value;
        std::memcpy(&value, &bits, 4);
        f.real = value;
        break;
      }
      case kDouble: {
        const std::uint64_t bits = BigEndian(bytes, at, 8);
        std::memcpy(&f.real, &bits, 8);
        break;
      }
      case kText: {
        const std::uint64_t n = Varint(bytes, at);
        // Compared with what is left, not as at + n, which could wrap round for a huge n. Varint
        // never leaves `at` beyond the end, so the subtraction cannot wrap. Without the check
        // substr would quietly return a shorter text.
        if (n > bytes.size() - at) throw std::runtime_error("text runs past the end");
        f.text = bytes.substr(at, n);
        at += n;
        break;
      }
      default:
        // The length of an unknown body is not known either, so there is no way to find the next
        // header and go on.
        throw std::runtime_error("unexpected wire type " + std::to_string(f.type));
    }
    fields.push_back(f);
  }
  return fields;
}

// Runs the message's own write and reads the result back with Walk. The bytes are copied with
// their length, because an encoded body may contain zero bytes that would end a C string early.
template <class M>
std::vector<WireField> Encoded(const M& message) {
  Orvex::protocol::BaseOutputStream os;
  message.write(os);
  return Walk(std::string(os.getBuffer(), os.getLength()));
}

// One expected field: its tag, wire type and value.
struct Expect {
  int tag;
  Kind kind;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};
Expect I(int tag, std::int64_t v) { return {tag, kInt, v, 0, {}}; }
// Differs from D in the kind alone: a float field sent as a double, or the reverse, fails on its
// type even when the number is the same.
Expect F(int tag, double v) { return {tag, kFloat, 0, v, {}}; }
Expect D(int tag, double v) { return {tag, kDouble, 0, v, {}}; }
Expect T(int tag, std::string v) { return {tag, kText, 0, 0, std::move(v)}; }

// The encoding holds exactly the expected fields, tags 0, 1, 2, ... in order.
void ExpectFields(const std::vector<WireField>& fields, const std::vector<Expect>& expected) {
  // An ASSERT, because the loop indexes both lists by the same i. It returns from this function
  // only; the calling test carries on.
  ASSERT_EQ(fields.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const WireField& got = fields[i];
    const Expect& want = expected[i];
    SCOPED_TRACE("tag " + std::to_string(want.tag));
    EXPECT_EQ(got.tag, want.tag);
    // Checks the expected list itself: entry i must be tag i, so a row left out or swapped in a
    // test's table is reported too.
    EXPECT_EQ(static_cast<int>(i), want.tag);
    // Stops here on a mismatch, as the switch below would otherwise compare a member Walk never
    // filled.
    ASSERT_EQ(got.type, want.kind);
    switch (want.kind) {
      case kInt:
        EXPECT_EQ(got.integer, want.integer);
        break;
      case kFloat:
      case kDouble:
        // Exact comparison is meant: the values used are sums of binary fractions, which encoding
        // and widening leave unchanged.
        EXPECT_EQ(got.real, want.real);
        break;
      case kText:
        EXPECT_EQ(got.text, want.text);
        break;
    }
  }
}

// Distinct values: a field at tag t gets a number no other tag gets.
std::int64_t Wide(int t) { return (std::int64_t{1} << 40) + 1000 * t + 7; }
// 0.375 is 3/8, held exactly in binary, so no rounding blurs the comparison. The fraction also
// shows up a field that passed through an integer on its way.
double Real(int t) { return t + 0.375; }

TEST(RecordConvert, BarGoesOutUnderTagsZeroToEleven) {
  Bar bar;
  std::memset(&bar, 0, sizeof bar);
  VQApi::CopyText(bar.symbol, "SH.600000");
  bar.bob = Real(1);
  bar.eob = Real(2);
  // The float fields get values a float holds exactly. A price such as 10.37 would be rounded on
  // assignment and then differ from the double it is compared with.
  bar.open = 3.5f;
  bar.close = 4.25f;
  bar.high = 5.125f;
  bar.low = 6.0625f;
  bar.volume = Real(7);
  bar.amount = Real(8);
  bar.pre_close = 9.5f;
  // Wide values lie above 2^40, so a conversion that narrowed them to 32 bits would lose the upper
  // part and fail.
  bar.position = Wide(10);
  VQApi::CopyText(bar.frequency, "1d");
  ExpectFields(Encoded(VQApi::BarToPProcotolBar(bar)),
               {T(0, "SH.600000"), D(1, Real(1)), D(2, Real(2)), F(3, 3.5), F(4, 4.25), F(5, 5.125),
                F(6, 6.0625), D(7, Real(7)), D(8, Real(8)), F(9, 9.5), I(10, Wide(10)), T(11, "1d")});
}

TEST(RecordConvert, RunParametersInFieldOrder) {
  // The arguments are given in tag order: two texts, four doubles, two integers. Each Real carries
  // the number of the tag it must reach.
  VQApi::StrategyPara para("2020-01-02", "2020-12-31 15:00:00", Real(2), Real(3), Real(4), Real(5), 66, 2);
  ExpectFields(Encoded(VQApi::RunParaToPProtocolRunPara(para)),
               {T(0, "2020-01-02"), T(1, "2020-12-31 15:00:00"), D(2, Real(2)), D(3, Real(3)), D(4, Real(4)),
                D(5, Real(5)), I(6, 66), I(7, 2)});
}

TEST(RecordConvert, PositionIdentifiersBecomeUtf8OtherTextsStay) {
  Position p;
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  VQApi::CopyText(p.account_id, "acc-\xD5\xCB");  // "acc-账" in GBK
  VQApi::CopyText(p.account_name, kDefaultGbk);
  VQApi::CopyText(p.symbol, "SZ.000001");
  p.side = 2;
  p.volume = Wide(4);
  p.volume_today = Wide(5);
  p.vwap = Real(6);
  p.amount = Real(7);
  p.price = Real(8);
  p.fpnl = Real(9);
  p.cost = Real(10);
  p.order_frozen = Wide(11);
  p.order_frozen_today = Wide(12);
  p.available = Wide(13);
  p.available_today = Wide(14);
  p.last_price = Real(15);
  p.last_volume = Wide(16);
  // Negative, so that the sign is carried through the zigzag form as well as the size.
  p.last_inout = -Wide(17);
  p.change_reason = 18;
  // Starts with the same GBK character as the one in account_id, which shows the two rules side by
  // side: tag 0 turns it into three UTF-8 bytes, tag 19 keeps its two.
  VQApi::CopyText(p.change_event_id, "\xD5\xCB-event");  // stays GBK
  p.has_dividend = 20;
  p.created_at = Wide(21);
  p.updated_at = Wide(22);
  ExpectFields(Encoded(VQApi::PosToPProtocolPos(p)), {T(0, "acc-\xE8\xB4\xA6"),
                                                      T(1, kDefaultUtf8),
                                                      T(2, "SZ.000001"),
                                                      I(3, 2),
                                                      I(4, Wide(4)),
                                                      I(5, Wide(5)),
                                                      D(6, Real(6)),
                                                      D(7, Real(7)),
                                                      D(8, Real(8)),
                                                      D(9, Real(9)),
                                                      D(10, Real(10)),
                                                      I(11, Wide(11)),
                                                      I(12, Wide(12)),
                                                      I(13, Wide(13)),
                                                      I(14, Wide(14)),
                                                      D(15, Real(15)),
                                                      I(16, Wide(16)),
                                                      I(17, -Wide(17)),
                                                      I(18, 18),
                                                      T(19, "\xD5\xCB-event"),
                                                      I(20, 20),
                                                      I(21, Wide(21)),
                                                      I(22, Wide(22))});
}

// Rows of many accounts, one after the other: each identifier comes out as
// its own text's form, however often the same texts recur.
TEST(RecordConvert, RecurringIdentifiersEachKeepTheirOwnForm) {
  struct Row {
    const char* gbk;
    const char* utf8;
  };
  // The texts come back both directly (rows three and four) and after another text, and the two
  // loops pair each row with each, 36 conversions in all. A form remembered from an earlier call
  // and given for the wrong text, or for the other field, would show.
  const Row rows[] = {{kDefaultGbk, kDefaultUtf8}, {"\xD5\xCB", "\xE8\xB4\xA6"},
                      {kDefaultGbk, kDefaultUtf8}, {kDefaultGbk, kDefaultUtf8},
                      {"ascii", "ascii"},          {"\xD5\xCB", "\xE8\xB4\xA6"}};
  Position p;
  std::memset(static_cast<void*>(&p), 0, sizeof p);
  for (const Row& id : rows) {
    for (const Row& name : rows) {
      // The record is reused, so a short text lands on a longer one: two bytes over "ascii" must
      // not leave "cii" behind.
      VQApi::CopyText(p.account_id, id.gbk);
      VQApi::CopyText(p.account_name, name.gbk);
      const PProtocol::Position out = VQApi::PosToPProtocolPos(p);
      EXPECT_EQ(out.account_id, id.utf8);
      EXPECT_EQ(out.account_name, name.utf8);
    }
  }
}

TEST(RecordConvert, OrderIdentifiersBecomeUtf8RejectionTextStaysGbk) {
  Order o;
  std::memset(&o, 0, sizeof o);
  VQApi::CopyText(o.strategy_id, "strategy-0");
  VQApi::CopyText(o.account_id, "account-1");
  VQApi::CopyText(o.account_name, kDefaultGbk);
  VQApi::CopyText(o.cl_ord_id, "cl-3");
  VQApi::CopyText(o.order_id, "4");
  VQApi::CopyText(o.ex_ord_id, "ex-5");
  VQApi::CopyText(o.symbol, "SH.600006");
  o.side = 7;
  o.position_effect = 8;
  o.position_side = 9;
  o.order_type = 10;
  o.order_duration = 11;
  o.order_qualifier = 12;
  o.order_src = 13;
  o.status = 14;
  o.ord_rej_reason = 15;
  // The same bytes as account_name: they must leave as UTF-8 under tag 2 and untouched under tag
  // 16.
  VQApi::CopyText(o.ord_rej_reason_detail, kDefaultGbk);
  o.price = Real(17);
  o.stop_price = Real(18);
  o.order_style = 19;
  o.volume = Wide(20);
  o.value = Real(21);
  o.percent = Real(22);
  o.target_volume = Wide(23);
  o.target_value = Real(24);
  o.target_percent = Real(25);
  o.filled_volume = Wide(26);
  o.filled_vwap = Real(27);
  o.filled_amount = Real(28);
  o.filled_commission = Real(29);
  o.created_at = Wide(30);
  o.updated_at = Wide(31);
  ExpectFields(Encoded(VQApi::OrderToPProtocolOrder(o)), {T(0, "strategy-0"),
                                                          T(1, "account-1"),
                                                          T(2, kDefaultUtf8),
                                                          T(3, "cl-3"),
                                                          T(4, "4"),
                                                          T(5, "ex-5"),
                                                          T(6, "SH.600006"),
                                                          I(7, 7),
                                                          I(8, 8),
                                                          I(9, 9),
                                                          I(10, 10),
                                                          I(11, 11),
                                                          I(12, 12),
                                                          I(13, 13),
                                                          I(14, 14),
                                                          I(15, 15),
                                                          T(16, kDefaultGbk),
                                                          D(17, Real(17)),
                                                          D(18, Real(18)),
                                                          I(19, 19),
                                                          I(20, Wide(20)),
                                                          D(21, Real(21)),
                                                          D(22, Real(22)),
                                                          I(23, Wide(23)),
                                                          D(24, Real(24)),
                                                          D(25, Real(25)),
                                                          I(26, Wide(26)),
                                                          D(27, Real(27)),
                                                          D(28, Real(28)),
                                                          D(29, Real(29)),
                                                          I(30, Wide(30)),
                                                          I(31, Wide(31))});
}

TEST(RecordConvert, CashInFieldOrder) {
  Cash c;
  std::memset(&c, 0, sizeof c);
  VQApi::CopyText(c.account_id, "DEFAULT");
  VQApi::CopyText(c.account_name, kDefaultGbk);
  c.currency = 2;
  // Listed in tag order, nav at 3 to last_inout at 17. The loop below takes both the value and the
  // expected tag from the position here, so the order of this array is itself part of what is
  // tested.
  double* reals[] = {&c.nav,
                     &c.pnl,
                     &c.fpnl,
                     &c.frozen,
                     &c.order_frozen,
                     &c.available,
                     &c.balance,
                     &c.cum_inout,
                     &c.cum_trade,
                     &c.cum_pnl,
                     &c.cum_commission,
                     &c.last_trade,
                     &c.last_pnl,
                     &c.last_commission,
                     &c.last_inout};
  std::vector<Expect> expected{T(0, "DEFAULT"), T(1, kDefaultUtf8), I(2, 2)};
  // The bound is the length of the array above: i = 0 fills tag 3 and i = 14 fills tag 17, next to
  // change_reason at 18.
  for (int i = 0; i < 15; ++i) {
    *reals[i] = Real(3 + i);
    expected.push_back(D(3 + i, Real(3 + i)));
  }
  c.change_reason = 18;
  VQApi::CopyText(c.change_event_id, "CashPositionChangeReason_Trade");
  c.created_at = Wide(20);
  c.updated_at = Wide(21);
  expected.insert(expected.end(),
                  {I(18, 18), T(19, "CashPositionChangeReason_Trade"), I(20, Wide(20)), I(21, Wide(21))});
  ExpectFields(Encoded(VQApi::CashToPProtocolCash(c)), expected);
}

TEST(RecordConvert, IndicatorTimesMoveBeforeAlpha) {
  Indicator ind;
  std::memset(&ind, 0, sizeof ind);
  VQApi::CopyText(ind.account_id, kDefaultGbk);
  // Each number names the tag its field must come out under, not its place in the record;
  // created_at and updated_at get 11 and 12, and alpha follows at 13.
  ind.pnl_ratio = Real(1);
  ind.pnl_ratio_annual = Real(2);
  ind.sharp_ratio = Real(3);
  ind.max_drawdown = Real(4);
  ind.risk_ratio = Real(5);
  ind.open_count = 6;
  ind.close_count = 7;
  ind.win_count = 8;
  ind.lose_count = 9;
  ind.win_ratio = Real(10);
  ind.created_at = Wide(11);
  ind.updated_at = Wide(12);
  ind.alpha = Real(13);
  ind.beta = Real(14);
  ind.sortino_rate = Real(15);
  ind.information_ratio = Real(16);
  ind.bench_ratio = Real(17);
  ind.bench_annul_ratio = Real(18);
  ind.win_amount = Real(19);
  ind.loss_amount = Real(20);
  ind.win_loss_ratio = Real(21);
  std::vector<Expect> expected{T(0, kDefaultUtf8)};
  for (int t = 1; t <= 5; ++t) expected.push_back(D(t, Real(t)));
  // The four counts hold their own tag number as value, so one integer t serves as both.
  for (int t = 6; t <= 9; ++t) expected.push_back(I(t, t));
  expected.push_back(D(10, Real(10)));
  expected.push_back(I(11, Wide(11)));
  expected.push_back(I(12, Wide(12)));
  for (int t = 13; t <= 21; ++t) expected.push_back(D(t, Real(t)));
  ExpectFields(Encoded(VQApi::IndicatorToPProtocolInd(ind)), expected);

  // The small case: created_at 1 and alpha 2.0 land at tags 11 and 13.
  std::memset(&ind, 0, sizeof ind);
  ind.created_at = 1;
  ind.alpha = 2.0;
  const PProtocol::Indicator message = VQApi::IndicatorToPProtocolInd(ind);
  EXPECT_EQ(message.created_at, 1);
  EXPECT_EQ(message.alpha, 2.0);
  // Still zero from the memset, so alpha's value did not land in its neighbour as well.
  EXPECT_EQ(message.beta, 0.0);
}

// A text put into a record longer than its field is cut with a terminator,
// and a field filled to its last byte without one is read no further than
// the field: the message text is at most the field's width.
TEST(RecordConvert, TextsNeverRunPastTheirFields) {
  Order o;
  std::memset(&o, 0, sizeof o);
  const std::string long_text(300, 'x');
  VQApi::CopyText(o.ord_rej_reason_detail, long_text);
  VQApi::CopyText(o.symbol, long_text);
  std::memset(o.order_id, 'z', sizeof o.order_id);  // no terminator at all
  const PProtocol::Order message = VQApi::OrderToPProtocolOrder(o);
  // CopyText gives up the last byte for the terminator: 300 characters become 127 here and 31 in
  // the symbol. The order_id, filled without one, yields all 64 of its bytes.
  EXPECT_EQ(message.ord_rej_reason_detail, std::string(127, 'x'));
  EXPECT_EQ(message.symbol, std::string(31, 'x'));
  EXPECT_EQ(message.order_id, std::string(64, 'z'));

  // The way back, from a message whose texts have no limit into fixed fields. Building a
  // std::string from the field reads up to a terminator, so these checks also need the conversion
  // to have written one.
  PProtocol::Bar bar;
  bar.symbol = long_text;
  bar.frequency = long_text;
  const Bar back = VQApi::PProcotolBarToBar(bar);
  EXPECT_EQ(std::string(back.symbol), std::string(31, 'x'));
  EXPECT_EQ(std::string(back.frequency), std::string(7, 'x'));
}

// The source record is only read.
TEST(RecordConvert, SourceIsLeftUnchanged) {
  Cash c;
  // A fill that is not zero makes every byte count, padding included. It also leaves account_id
  // without a terminator, so the conversion has to stop at the field's width.
  std::memset(&c, 0x5A, sizeof c);
  VQApi::CopyText(c.account_name, kDefaultGbk);
  Cash before;
  // Copied as bytes because an assignment need not carry padding over, and the memcmp below
  // compares padding too.
  std::memcpy(&before, &c, sizeof c);
  (void)VQApi::CashToPProtocolCash(c);
  EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
}

}  // namespace
