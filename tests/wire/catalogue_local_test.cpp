// The structures of the local data server and of backtest results against
// encodings built apart from them (catalogue_ref/*.py), and the reading
// rules their optional and required fields give.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue_fill.h"
#include "expected_backresult.inc"
#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

namespace {

using namespace wiretest;

// Each line of the included list expands to one CheckCatalogueCase call, with the structure given
// once as the template argument and once as text for the trace. The checks sit in one test but use
// EXPECT, so a structure that differs does not hide those after it. The macro must be defined
// before the include and is undefined again right after.
TEST(CatalogueBytes, LocalStructuresMatchReference) {
#define VQ_CATALOGUE_CASE(T, ...) CheckCatalogueCase<T>(#T, __VA_ARGS__);
#include "expected_local.inc"
#undef VQ_CATALOGUE_CASE
}

// Each included line names a structure, one tag and an error text. The body is fully set apart
// from that tag, so a failure can be put down to the one absent field. An empty error text means
// the read has to succeed, which is how optional fields are covered.
TEST(CatalogueBytes, LocalStructuresFailOnlyWithoutRequiredFields) {
#define VQ_ABSENT_CASE(T, ...) CheckAbsentCase<T>(#T, __VA_ARGS__);
#include "expected_absent_local.inc"
#undef VQ_ABSENT_CASE
}

// ---- One complete backtest result ------------------------------------------
// The same values as catalogue_ref/gen_extra.py, written out again here.

constexpr std::int64_t kDayMs = 86400000;
// The sample times are milliseconds counted from this local midnight: adding 34200000 gives 09:30,
// 34260000 gives 09:31 and 54000000 gives 15:00 of the same day.
constexpr std::int64_t kBaseMs = 1577894400000;  // 2020-01-02 00:00:00 +08:00
// "\u6a21\u62df\u8d26\u6237" in UTF-8.
const char kAccountName[] = "\xE6\xA8\xA1\xE6\x8B\x9F\xE8\xB4\xA6\xE6\x88\xB7";
// Indexed by k without a bounds check, so k may be 0 or 1. SampleDay keeps to that with counts of
// at most 2.
const char* const kSymbols[] = {"SHSE.600000", "SZSE.000001"};
// The dates are literals and are not worked out from the time stamps. Those move on by one
// calendar day per index, while the third date here is 6 January, so a change to one does not
// carry over to the other.
const char* const kTradeDates[] = {"2020-01-02", "2020-01-03", "2020-01-06"};

PProtocol::Position SamplePosition(int day, int k) {
  PProtocol::Position p;
  // Grows with both indices: day 1 and k 1 give 100 * 2 * 2 = 400, from which amount becomes 11.5
  // * 400 = 4600 and available 300. Day 0 with k 0 gives 100, which leaves available at 0.
  const std::int64_t volume = 100 * (k + 1) * (day + 1);
  p.account_id = "acc-01";
  p.account_name = kAccountName;
  p.symbol = kSymbols[k];
  p.side = 1;
  p.volume = volume;
  p.volume_today = day == 0 ? volume : 0;
  p.vwap = 10.5 + k;
  p.amount = (10.5 + k) * volume;
  p.price = 10.75 + day;
  p.fpnl = -12.5 * (k + 1);
  p.cost = (10.5 + k) * volume;
  p.order_frozen = 0;
  p.order_frozen_today = 0;
  p.available = volume - 100;
  p.available_today = 0;
  p.last_price = 10.75 + day;
  p.last_volume = 100;
  p.last_inout = -100 * k;
  p.change_reason = 2;
  p.change_event_id = "ev-" + std::to_string(day) + "-" + std::to_string(k);
  p.has_dividend = 0;
  p.created_at = kBaseMs + day * kDayMs;
  p.updated_at = kBaseMs + day * kDayMs + 54000000;
  return p;
}

PProtocol::Order SampleOrder(int day, int k) {
  PProtocol::Order o;
  // The second symbol's order is the rejected one. It has no exchange number, a reason text and
  // zero fills, while the order with k 0 is filled in full. Both kinds are needed, because the
  // read-back test looks for the reason text at index 1 of day 1.
  const bool rejected = k == 1;
  // Unlike the volume in SamplePosition this does not depend on k: on day 1 both orders have 200,
  // while the position with k 1 has 400.
  const std::int64_t volume = 100 * (day + 1);
  const std::string id = std::to_string(day) + "-" + std::to_string(k);
  o.strategy_id = "strat-7";
  o.account_id = "acc-01";
  o.account_name = kAccountName;
  o.cl_ord_id = "cl-" + id;
  o.order_id = "o-" + id;
  // Only an order with k 0 gets here with a number, so the texts are "ex-0" on day 0 and "ex-10"
  // on day 1.
  o.ex_ord_id = rejected ? "" : "ex-" + std::to_string(day * 10 + k);
  o.symbol = kSymbols[k];
  o.side = 1 + k;
  o.position_effect = 1 + k;
  o.position_side = 1;
  o.order_type = 1;
  o.order_duration = 0;
  o.order_qualifier = 0;
  o.order_src = 1;
  o.status = rejected ? 8 : 3;
  o.ord_rej_reason = rejected ? 99 : 0;
  o.ord_rej_reason_detail = rejected ? "no money" : "";
  o.price = 10.5 + k;
  o.stop_price = 0.0;
  o.order_style = 1;
  o.volume = volume;
  o.value = (10.5 + k) * volume;
  o.percent = 0.0;
  o.target_volume = 0;
  o.target_value = 0.0;
  o.target_percent = 0.0;
  o.filled_volume = rejected ? 0 : volume;
  o.filled_vwap = rejected ? 0.0 : 10.5 + k;
  o.filled_amount = rejected ? 0.0 : (10.5 + k) * volume;
  o.filled_commission = rejected ? 0.0 : 0.3125;
  o.created_at = kBaseMs + day * kDayMs + 34200000 + k;
  o.updated_at = kBaseMs + day * kDayMs + 34260000 + k;
  return o;
}

PProtocol::Cash SampleCash(int day) {
  PProtocol::Cash c;
  c.account_id = "acc-01";
  c.account_name = kAccountName;
  c.currency = 1;
  c.nav = 1000000.0 + 250.5 * day;
  c.pnl = 250.5 * day;
  // On day 0 this product is negative zero. It compares equal to 0.0 but has the sign bit set, so
  // a plain 0.0 in its place is a different bit pattern for a comparison of encoded bytes. The
  // negative factors in SampleDay behave the same way.
  c.fpnl = -37.5 * day;
  c.frozen = 0.0;
  c.order_frozen = 0.0;
  // Day 2 gives 998950 - 2048 = 996902. The figures here are multiples of small binary fractions,
  // so the products are exact and do not depend on rounding.
  c.available = 998950.0 - 1024.0 * day;
  c.balance = 1000000.0 + 250.5 * day;
  c.cum_inout = 0.0;
  c.cum_trade = 1050.0 * (day + 1);
  c.cum_pnl = 250.5 * day;
  c.cum_commission = 0.3125 * (day + 1);
  c.last_trade = 1050.0;
  c.last_pnl = 250.5;
  c.last_commission = 0.3125;
  c.last_inout = 0.0;
  c.change_reason = 1;
  c.change_event_id = "cash-" + std::to_string(day);
  c.created_at = kBaseMs;
  c.updated_at = kBaseMs + day * kDayMs + 54000000;
  return c;
}

// Valid for day 0 to 2, since both counts and kTradeDates are indexed by it unchecked. The counts
// give one day with a filled order, one with a filled and a rejected order, and one whose two
// lists are empty, so the sample also covers the encoding of an empty list inside a structure.
PProtocol::OnedayInfo SampleDay(int day) {
  const int counts[] = {1, 2, 0};
  PProtocol::OnedayInfo d;
  for (int k = 0; k < counts[day]; ++k) {
    d.positions.push_back(SamplePosition(day, k));
    d.orders.push_back(SampleOrder(day, k));
  }
  d.cash = SampleCash(day);
  d.trade_date = kTradeDates[day];
  // A decimal such as 0.000250 has no exact binary form, but the factors 0, 1 and 2 add no
  // rounding of their own. With a factor of 3 the result could depend on how the product is
  // written.
  d.pnl_ratio = 0.000250 * day;
  d.pnl_ratio_annual = 0.0625 * day;
  d.bench_pnl_ratio = -0.125 * day;
  d.bench_pnl_ratio_annual = -0.5 * day;
  d.day_return = 0.0001220703125 * day;
  d.bench_day_return = -0.0009765625 * day;
  return d;
}

PProtocol::LogInfo SampleLog(int level, const std::string& message, std::int64_t time) {
  PProtocol::LogInfo line;
  line.level = level;
  line.message = message;
  line.time = time;
  line.category = "";
  line.strategy_id = "strat-7";
  line.user_token = "tok-A";
  return line;
}

// The order of the days and log lines is part of the expected bytes, and the tests below also
// address them by index. The member texts is not set and stays an empty list. A changed value here
// has to be matched in the expected hex strings.
PProtocol::BackResult SampleResult() {
  PProtocol::BackResult r;
  r.kind = 0;
  r.run_para.start = "2020-01-02";
  r.run_para.end = "2020-01-06";
  r.run_para.initial_cash = 1000000.0;
  r.run_para.base_ratio = 1.0;
  r.run_para.commission_ratio = 0.0003;
  r.run_para.extra_ratio = 0.0001;
  r.run_para.extra_int = 1;
  r.run_para.cache_mode = 1;
  for (int day = 0; day < 3; ++day) r.days.push_back(SampleDay(day));
  r.strategy_id = "strat-7";
  PProtocol::Indicator& ind = r.indicator;
  ind.account_id = "acc-01";
  ind.pnl_ratio = 0.0005;
  ind.pnl_ratio_annual = 0.125;
  ind.sharp_ratio = 1.75;
  ind.max_drawdown = -0.03125;
  ind.risk_ratio = 0.5;
  ind.open_count = 3;
  ind.close_count = 1;
  ind.win_count = 1;
  ind.lose_count = 0;
  ind.win_ratio = 1.0;
  ind.created_at = kBaseMs;
  ind.updated_at = kBaseMs + 4 * kDayMs;
  ind.alpha = 0.015625;
  ind.beta = 0.875;
  ind.sortino_rate = 2.5;
  ind.information_ratio = -0.25;
  ind.bench_ratio = -0.25;
  ind.bench_annul_ratio = -1.0;
  ind.win_amount = 501.0;
  ind.loss_amount = 0.0;
  ind.win_loss_ratio = 0.0;
  r.status = 0;
  r.finish_time = kBaseMs + 5 * kDayMs + 123;
  r.user_token = "tok-A";
  r.elapsed = 98765;
  // The four lines differ on purpose in what they exercise: plain text, UTF-8 text, an empty text
  // with time 0, and a later time. The second one is compared again after decoding, so it has to
  // stay at index 1.
  r.logs.push_back(SampleLog(600, "backtest started", kBaseMs + 1));
  // "\u4e0b\u5355\u5931\u8d25" ("order failed") in UTF-8.
  r.logs.push_back(SampleLog(300, "\xE4\xB8\x8B\xE5\x8D\x95\xE5\xA4\xB1\xE8\xB4\xA5: no money", kBaseMs + 2));
  r.logs.push_back(SampleLog(700, "", 0));
  r.logs.push_back(SampleLog(400, "day 2020-01-06 has no orders", kBaseMs + 4 * kDayMs));
  return r;
}

// The strategy and finish time are copied from the result, so the request and the result inside it
// agree. The flags are set explicitly because flag2 starts out true, as the test of absent fields
// shows; without the assignment the request would carry true.
PProtocol::QueryReqBackResult SampleInsert(const PProtocol::BackResult& result) {
  PProtocol::QueryReqBackResult req;
  req.seq = 3;
  req.req_type = 7;
  req.owner = "local";
  req.strategy_id = result.strategy_id;
  req.results.push_back(result);
  req.flag = false;
  req.flag2 = false;
  req.finish_time = result.finish_time;
  return req;
}

TEST(BackResultSample, EncodesAsTheReferenceAndReadsBack) {
  const PProtocol::BackResult result = SampleResult();
  ASSERT_EQ(Spaced(VQ_BACKRESULT_SAMPLE_HEX), BodyHex(result));

  // Decodes the expected constant instead of the bytes just produced, so reading is checked apart
  // from writing.
  const PProtocol::BackResult back = ReadBody<PProtocol::BackResult>(Hex(VQ_BACKRESULT_SAMPLE_HEX));
  EXPECT_EQ(Spaced(VQ_BACKRESULT_SAMPLE_HEX), BodyHex(back));
  // ASSERT and not EXPECT, because the next lines index into days and would run past the end of a
  // shorter list. The size check on logs serves the same purpose.
  ASSERT_EQ(3u, back.days.size());
  EXPECT_EQ(2u, back.days[1].positions.size());
  EXPECT_EQ("no money", back.days[1].orders[1].ord_rej_reason_detail);
  EXPECT_TRUE(back.days[2].orders.empty());
  EXPECT_EQ(kAccountName, back.days[2].cash.account_name);
  EXPECT_EQ(0.875, back.indicator.beta);
  ASSERT_EQ(4u, back.logs.size());
  EXPECT_EQ(result.logs[1].message, back.logs[1].message);
  EXPECT_EQ(kBaseMs + 5 * kDayMs + 123, back.finish_time);
}

TEST(BackResultSample, InsertRequestCarriesTheResultWithFlagsFalse) {
  const PProtocol::QueryReqBackResult req = SampleInsert(SampleResult());
  ASSERT_EQ(Spaced(VQ_BACKRESULT_INSERT_HEX), BodyHex(req));

  const auto back = ReadBody<PProtocol::QueryReqBackResult>(Hex(VQ_BACKRESULT_INSERT_HEX));
  EXPECT_EQ(Spaced(VQ_BACKRESULT_INSERT_HEX), BodyHex(back));
  EXPECT_FALSE(back.flag);
  EXPECT_FALSE(back.flag2);
  ASSERT_EQ(1u, back.results.size());
  // Comparing the encodings covers the whole nested result in one step, including its lists.
  EXPECT_EQ(BodyHex(req.results[0]), BodyHex(back.results[0]));
}

// Every cut of the sample but one fails with a decoding error: only the cut
// right in front of the optional log list (the last field) still reads. No
// cut and no corrupted byte makes the reader touch bytes outside the view
// (the sanitizer builds watch that).
TEST(BackResultSample, TruncatedOrCorruptedBytesFailCleanly) {
  const std::vector<char> bytes = Hex(VQ_BACKRESULT_SAMPLE_HEX);
  PProtocol::BackResult withoutLogs = SampleResult();
  withoutLogs.logs.clear();
  // Without log lines the body ends in two bytes, a one-byte header (tag 10 follows tag 9, so the
  // step fits) and the count 0. Taking them off leaves the length of what precedes the log list,
  // and the full sample starts with those same bytes.
  const std::size_t logsAt = Hex(BodyHex(withoutLogs)).size() - 2;  // before the header and count 0
  std::vector<std::size_t> readable;
  // Starts at the empty body and stops one byte short of the full length, so the complete sample
  // is not among the cuts.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A separate vector of exactly n bytes, so that a read past the cut leaves the allocation and
    // a sanitizer can notice it. A shorter view of the full sample would hide that.
    const std::vector<char> cut(bytes.begin(), bytes.begin() + n);
    try {
      ReadBody<PProtocol::BackResult>(cut);
      readable.push_back(n);
    } catch (const std::runtime_error&) {
    }
  }
  // The braces make a list with the single element logsAt; parentheses would make logsAt zeros.
  EXPECT_EQ(std::vector<std::size_t>{logsAt}, readable);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first mask toggles the top bit, which in a varint says whether more bytes follow: a
    // length of 01 becomes 81 and swallows the next byte. The second inverts the whole byte, so
    // the header 18 becomes E7. Some changed bodies still decode, so success is accepted as well.
    // An exception of a type other than std::runtime_error is not caught and fails the test.
    for (char flip : {'\x80', '\xFF'}) {
      std::vector<char> bad = bytes;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      try {
        ReadBody<PProtocol::BackResult>(bad);
      } catch (const std::runtime_error&) {
      }
    }
  }
}

// ---- Optional and required fields ------------------------------------------

std::vector<char> Concat(std::initializer_list<std::vector<char>> parts) {
  // The parts are joined with nothing added between them, so list prefixes and end bytes have to
  // be passed as parts of their own.
  std::vector<char> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Each block starts from a fully set message, leaves optional tags out and reads the rest into a
// new object. It also checks a field that was sent, most often the one next to a gap, to show that
// reading went on correctly past the missing ones.
TEST(LocalStoreFields, AbsentOptionalFieldsKeepTheirDefaults) {
  const auto rsp = ReadBody<PProtocol::QueryRsp>(BodyExcept(Filled<PProtocol::QueryRsp>(), {6, 9, 12}));
  EXPECT_TRUE(rsp.flag);
  EXPECT_TRUE(rsp.minute_packet.empty());
  EXPECT_TRUE(rsp.bars.empty());
  // Tag 11 was sent, so the fill rule gives (11 + 1) * 10000000007.
  EXPECT_EQ(12 * INT64_C(10000000007), rsp.missing2_end);

  const auto req = ReadBody<PProtocol::QueryReq>(BodyExcept(Filled<PProtocol::QueryReq>(), {6, 9}));
  EXPECT_TRUE(req.flag);
  EXPECT_TRUE(req.bars.empty());
  // Tag 10 comes right after the missing tag 9 and holds -(10 * 100 + 7).
  EXPECT_EQ(-1007, req.cache_group);

  const auto ind = ReadBody<PProtocol::Indicator>(
      BodyExcept(Filled<PProtocol::Indicator>(), {13, 14, 15, 16, 17, 18, 19, 20, 21}));
  for (double figure : {ind.alpha, ind.beta, ind.sortino_rate, ind.information_ratio, ind.bench_ratio,
                        ind.bench_annul_ratio, ind.win_amount, ind.loss_amount, ind.win_loss_ratio})
    EXPECT_EQ(0.0, figure);
  EXPECT_EQ(13 * INT64_C(10000000007), ind.updated_at);

  const auto day = ReadBody<PProtocol::OnedayInfo>(BodyExcept(Filled<PProtocol::OnedayInfo>(), {8, 9}));
  EXPECT_EQ(0.0, day.day_return);
  EXPECT_EQ(0.0, day.bench_day_return);
  EXPECT_EQ(7.25, day.bench_pnl_ratio_annual);

  const auto result =
      ReadBody<PProtocol::BackResult>(BodyExcept(Filled<PProtocol::BackResult>(), {1, 2, 3, 10}));
  // A nested structure that is absent stays default-constructed, which is checked by comparing its
  // encoding with that of a fresh one.
  EXPECT_EQ(BodyHex(PProtocol::RunningPara()), BodyHex(result.run_para));
  EXPECT_TRUE(result.days.empty());
  EXPECT_TRUE(result.texts.empty());
  EXPECT_TRUE(result.logs.empty());
  EXPECT_EQ(10 * INT64_C(10000000007), result.elapsed);

  const auto store =
      ReadBody<PProtocol::QueryReqBackResult>(BodyExcept(Filled<PProtocol::QueryReqBackResult>(), {4, 6}));
  EXPECT_TRUE(store.results.empty());
  EXPECT_TRUE(store.flag2);

  const auto handover =
      ReadBody<PProtocol::BackResultRsp>(BodyExcept(Filled<PProtocol::BackResultRsp>(), {2}));
  EXPECT_EQ("", handover.desc);
  EXPECT_EQ(-107, handover.code);

  const auto bars = ReadBody<PProtocol::BarVec>({});
  EXPECT_TRUE(bars.bars.empty());
}

// Gives the text of the decoding error, or "no error" when the body reads, so that the table below
// can hold plain strings.
template <class T>
std::string ReadError(const std::vector<char>& body) {
  return ErrorOf([&] { ReadBody<T>(body); });
}

// A required field that is absent inside a nested structure or a list
// element fails the whole read.
TEST(LocalStoreFields, AbsentRequiredFieldsOfNestedStructuresFailTheRead) {
  using namespace PProtocol;
  // BodyExcept returns the fields alone. A nested structure needs this closing byte, type 12 with
  // a tag step of 0, or the reader would take the outer fields that follow for its own.
  const std::vector<char> end{'\x0C'};
  // The start of a list payload: the count 1, then the element type 11 for structures.
  const std::vector<char> oneStructure{'\x01', '\x0B'};
  const auto indicatorWithout12 = BodyExcept(Filled<Indicator>(), {12});
  const auto cashWithout3 = BodyExcept(Filled<Cash>(), {3});
  const auto logWithout0 = BodyExcept(Filled<LogInfo>(), {0});
  const auto barWithout11 = BodyExcept(Filled<Bar>(), {11});
  // Two levels deep: the cash without tag 3 is closed by its own end byte and put in place of tag
  // 2 of the day. The day in turn goes into the list of a BackResult below and gets a second end
  // byte there.
  const auto dayWithoutCashNav = BodyExcept(Filled<OnedayInfo>(), {}, 2, 11, Concat({cashWithout3, end}));
  const struct {
    const char* what;
    std::string error;
    const char* want;
  } cases[] = {
      {"indicator of a BackResult",
       ReadError<BackResult>(BodyExcept(Filled<BackResult>(), {}, 5, 11, Concat({indicatorWithout12, end}))),
       "BaseInputStream field not found:12 0 3"},
      {"cash of a day in a BackResult",
       ReadError<BackResult>(
           BodyExcept(Filled<BackResult>(), {}, 2, 8, Concat({oneStructure, dayWithoutCashNav, end}))),
       "BaseInputStream field not found:3 5 255"},
      {"log line of a BackResult",
       ReadError<BackResult>(
           BodyExcept(Filled<BackResult>(), {}, 10, 8, Concat({oneStructure, logWithout0, end}))),
       "BaseInputStream field not found:0 0 3"},
      {"bar of a QueryRsp",
       ReadError<QueryRsp>(
           BodyExcept(Filled<QueryRsp>(), {}, 12, 8, Concat({oneStructure, barWithout11, end}))),
       "BaseInputStream field not found:11 0 6"},
  };
  // The number after the colon in each wanted text is the tag missing from the inner structure,
  // not that of the outer field, so the description is what tells the cases apart.
  for (const auto& c : cases) EXPECT_EQ(c.want, c.error) << c.what;
}

// Lists of structures carry element type 11; a list of bars that says
// otherwise is refused.
TEST(LocalStoreFields, BarListWithAnotherElementTypeIsRefused) {
  // One element of type 3 with the value 1, written in zigzag form as 2. The field header still
  // says list, so the refusal comes from the element type. The second check changes the header
  // itself to type 6 with an empty text as payload.
  const std::vector<char> intList{'\x01', '\x03', '\x02'};
  EXPECT_EQ("type mismatch11111",
            ReadError<PProtocol::BarVec>(BodyExcept(Filled<PProtocol::BarVec>(), {}, 0, 8, intList)));
  EXPECT_EQ("BaseInputStream field type mismatch:0 8 255 6",
            ReadError<PProtocol::BarVec>(BodyExcept(Filled<PProtocol::BarVec>(), {}, 0, 6, {'\x00'})));
}

// Reading appends to lists: a reply read into an object that already holds
// bars ends with the old bars followed by the new ones.
TEST(LocalStoreFields, ReadingIntoAFilledReplyAppendsTheBars) {
  PProtocol::QueryRsp rsp;
  rsp.bars.resize(1);
  rsp.bars[0].symbol = "old";
  PProtocol::QueryRsp sent;
  sent.bars.resize(2);
  sent.bars[0].symbol = "new0";
  sent.bars[1].symbol = "new1";
  const std::vector<char> bytes = Hex(BodyHex(sent));
  Orvex::protocol::BaseInputStream is;
  is.assign(bytes);
  // Calls read on the object at hand, as ReadBody would start from a new one and could not show
  // the appending. Code that reuses a reply has to clear its lists first if it wants the new bars
  // alone.
  rsp.read(is);
  ASSERT_EQ(3u, rsp.bars.size());
  EXPECT_EQ("old", rsp.bars[0].symbol);
  EXPECT_EQ("new1", rsp.bars[2].symbol);
}

}  // namespace
