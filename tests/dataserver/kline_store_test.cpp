// The bar store through the real pipe: the query case table, inserts and
// their range records, day and minute bars, damaged records, refused inserts
// and failing writes.
#include "dataserver/kline_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cutil/util_time.h"
#include "dataserver/kline_range.h"
#include "dataserver/term_envelope.h"
#include "failing_env.h"
#include "loghelper/LogHelp.h"
#include "scoped_zone.h"
#include "term_harness.h"
#include "term_process.h"

namespace {

using vqtest::KlineReq;
using vqtest::MakeBar;
using vqtest::TermHarness;

// A text the parser scores at 2 or less marks the test as failed, but the helper still returns ms,
// so the lines after it go on with whatever value is there.
long long Ms(const char* text) {
  struct tm parsed;
  long long ms = 0;
  EXPECT_GT(BaseUtilT::StrToDatetime(text, &parsed, ms), 2) << text;
  return ms;
}

std::string Text(long long ms) { return BaseUtilT::ToDateTime(ms); }

// The function name is fixed here, but the request's own type decides what the server does: a
// caller passes 1 as KlineReq's first argument to read and 2 to store.
PProtocol::QueryRsp Query(TermHarness& h, const PProtocol::QueryReq& req) {
  return h.Call<PProtocol::QueryRsp>("qrykline", req);
}
PProtocol::QueryRsp Insert(TermHarness& h, const PProtocol::QueryReq& req) {
  return h.Call<PProtocol::QueryRsp>("insertkline", req);
}

// Reads the server's store directly, beneath the pipe, so a test sees the exact bytes under a key.
// Any status other than ok gives "<absent>", not only a missing key.
std::string Stored(TermHarness& h, const std::string& key) {
  std::string value;
  return h.store().Get(key, &value).ok() ? value : "<absent>";
}

// The begin texts of a list of bars.
std::vector<std::string> Begins(const std::vector<PProtocol::Bar>& bars) {
  std::vector<std::string> out;
  // A bar's bob is in seconds while Text takes milliseconds. The cast comes before the
  // multiplication, so a fraction of a second is dropped and each text ends in .000.
  for (const auto& bar : bars) out.push_back(Text(static_cast<long long>(bar.bob) * 1000));
  return out;
}

// Day bars on each weekday midnight of [first, last] (local dates).
std::vector<PProtocol::Bar> WeekdayBars(const std::string& symbol, const char* first, const char* last) {
  std::vector<PProtocol::Bar> bars;
  // Adding 36 hours to a midnight lands around noon of the next day, and cutting that back gives
  // the next midnight even when a day has 23 or 25 hours. A plain 24 hour step would land at 23:00
  // of the same day after a 25 hour one, and the cut would then return the same midnight for ever.
  for (long long day = Ms(first); day <= Ms(last);
       day = BaseUtilT::DateTimeCutDay(day + 36 * 3600 * 1000LL)) {
    struct tm local;
    const time_t secs = day / 1000;
    localtime_r(&secs, &local);
    // Days 0 and 6 of tm_wday are Sunday and Saturday. The price passed on is 10 plus the day of
    // the month, so a bar can be told by its date: 4 February gets 14.
    if (local.tm_wday != 0 && local.tm_wday != 6) bars.push_back(MakeBar(symbol, day, 10.0f + local.tm_mday));
  }
  return bars;
}

using vqtest::ScopedZone;

// With nothing stored, the gap is the request's own range, reported in milliseconds, and the
// second gap stays 0. The servant name, function name and request id of the envelope must come
// back as sent, and so must seq and user_token in the reply body.
TEST(KlineStore, AFirstQueryReportsTheWholeRangeMissingAndEchoesTheRequest) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(1, "SH.600000", Ms("2020-01-02"), Ms("2020-03-31"));
  req.seq = 99;
  req.user_token = "tok";
  envelope::Packet header;
  PProtocol::QueryRsp rsp;
  const auto reply = h.Send(vqtest::RequestFrame("qrykline", req, 4242, "anything"));
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp, &header));
  // The qualified name picks the version field of the base class, even if the derived packet
  // declares one of the same name.
  EXPECT_EQ(header.vqbase::RequestPacket::version, 3);
  EXPECT_EQ(header.getRequestId(), 4242);
  EXPECT_EQ(header.getServantName(), "anything");
  EXPECT_EQ(header.getFuncName(), "qrykline");
  EXPECT_EQ(header.attributes.size(), 1u);
  EXPECT_EQ(rsp.seq, 99);
  EXPECT_EQ(rsp.user_token, "tok");
  EXPECT_EQ(rsp.symbol, "SH.600000");
  EXPECT_EQ(rsp.kline_type, 0);
  EXPECT_FALSE(rsp.flag);
  EXPECT_TRUE(rsp.need_fetch);
  EXPECT_EQ(rsp.error, 0);
  EXPECT_EQ(rsp.missing_begin, Ms("2020-01-02"));
  EXPECT_EQ(rsp.missing_end, Ms("2020-03-31"));
  EXPECT_EQ(rsp.missing2_begin, 0);
  EXPECT_EQ(rsp.missing2_end, 0);
  EXPECT_TRUE(rsp.bars.empty());
  EXPECT_TRUE(rsp.minute_packet.empty());
}

TEST(KlineStore, ReversedRangeIsAnErrorWithOrWithoutARecord) {
  TermHarness h;
  // The first round runs against an empty store. The insert at its end records 1 to 28 February,
  // so the second round asks the same reversed range, 20 to 10 February, with both ends inside a
  // record. Neither may report a gap, since there is nothing sensible to fetch.
  for (int round = 0; round < 2; ++round) {
    const PProtocol::QueryRsp rsp = Query(h, KlineReq(1, "X", Ms("2020-02-20"), Ms("2020-02-10")));
    EXPECT_EQ(rsp.error, 1);
    EXPECT_FALSE(rsp.need_fetch);
    EXPECT_EQ(rsp.missing_begin, 0);
    EXPECT_EQ(rsp.missing_end, 0);
    EXPECT_TRUE(rsp.bars.empty());
    ASSERT_EQ(Insert(h, KlineReq(2, "X", Ms("2020-02-01"), Ms("2020-02-28"))).error, 0);
  }
}

// One record, 3 to 28 February, is queried from six positions: after it, across its end, inside,
// before it, across its begin, and around it. The table fixes which gaps are reported and which
// bars come back.
TEST(KlineStore, QueryCaseTable) {
  TermHarness h;
  const long long S = Ms("2020-02-03");  // Monday
  const long long E = Ms("2020-02-28");  // Friday
  PProtocol::QueryReq insert = KlineReq(2, "X", S, E);
  insert.bars = WeekdayBars("X", "2020-02-03", "2020-02-28");
  // Four full weeks from Monday the 3rd to Friday the 28th give 4 * 5 = 20 bars.
  ASSERT_EQ(insert.bars.size(), 20u);
  // A Saturday bar is stored but never looked up; a bar outside the
  // recorded range is stored but not inside any walk.
  insert.bars.push_back(MakeBar("X", Ms("2020-02-08"), 99));
  // 2 March is a Monday and the first day asked for by the first case below, which still expects
  // no bars: a query returns bars only from the part of its range that the record covers.
  insert.bars.push_back(MakeBar("X", Ms("2020-03-02"), 98));
  const PProtocol::QueryRsp inserted = Insert(h, insert);
  EXPECT_EQ(inserted.error, 0);
  // An insert's reply carries need_fetch true although it reports no gap, so that flag has a
  // meaning for the caller only in the reply to a query.
  EXPECT_TRUE(inserted.need_fetch);
  EXPECT_FALSE(inserted.flag);
  EXPECT_EQ(inserted.missing_begin, 0);
  // The record is the text "begin;end" under group, frequency and symbol. It spans the request's
  // range and ignores the two extra bars, although the one of 2 March lies beyond its end.
  EXPECT_EQ(Stored(h, "1_1d_X_index"), "2020-02-03 00:00:00.000;2020-02-28 00:00:00.000");
  EXPECT_NE(Stored(h, "1_1d_X_2020-02-08 00:00:00.000"), "<absent>");

  struct Case {
    const char* name;
    const char* a;
    const char* b;
    // m1 and m2 bound the first gap, n1 and n2 the second. A gap reaches up to the record's edge,
    // not just to the request's: asking 6 to 20 January reports 6 January to 3 February. Once that
    // is filled, one begin and one end can still describe all that is held.
    long long m1, m2, n1, n2;
    // Decides whether the gap fields mean anything. In the "inside" case they hold 28 to 20
    // February, a reversed pair, while need_fetch is false.
    bool need_fetch;
    // The first and last day of the bars expected back. The "inside" case starts at 09:30 on the
    // 10th and still expects that day's midnight bar, so the walk begins at the start of the day
    // asked for.
    const char* first_bar;  // nullptr: no bars
    const char* last_bar;
  } cases[] = {
      {"after the range", "2020-03-02", "2020-03-20", E, Ms("2020-03-20"), 0, 0, true, nullptr, nullptr},
      {"starts inside, ends after", "2020-02-12", "2020-03-20", E, Ms("2020-03-20"), E, Ms("2020-03-20"),
       true, "2020-02-12", "2020-02-28"},
      {"inside", "2020-02-10 09:30:00", "2020-02-20", E, Ms("2020-02-20"), 0, 0, false, "2020-02-10",
       "2020-02-20"},
      {"before the range", "2020-01-06", "2020-01-20", Ms("2020-01-06"), S, 0, 0, true, nullptr, nullptr},
      {"starts before, ends inside", "2020-01-20", "2020-02-11", Ms("2020-01-20"), S, 0, 0, true,
       "2020-02-03", "2020-02-11"},
      {"covers the range", "2020-01-20", "2020-03-20", Ms("2020-01-20"), S, E, Ms("2020-03-20"), true,
       "2020-02-03", "2020-02-28"},
  };
  for (const Case& c : cases) {
    const PProtocol::QueryRsp rsp = Query(h, KlineReq(1, "X", Ms(c.a), Ms(c.b)));
    EXPECT_EQ(rsp.error, 0) << c.name;
    EXPECT_EQ(rsp.missing_begin, c.m1) << c.name;
    EXPECT_EQ(rsp.missing_end, c.m2) << c.name;
    EXPECT_EQ(rsp.missing2_begin, c.n1) << c.name;
    EXPECT_EQ(rsp.missing2_end, c.n2) << c.name;
    EXPECT_EQ(rsp.need_fetch, c.need_fetch) << c.name;
    if (c.first_bar == nullptr) {
      EXPECT_TRUE(rsp.bars.empty()) << c.name;
      continue;
    }
    std::vector<std::string> expected;
    // WeekdayBars yields no weekends, so the stored Saturday bar of 8 February would break the
    // equality below if a query ever returned it.
    for (const auto& bar : WeekdayBars("X", c.first_bar, c.last_bar))
      expected.push_back(Text(static_cast<long long>(bar.bob) * 1000));
    EXPECT_EQ(Begins(rsp.bars), expected) << c.name;
  }
  // The bars come back whole.
  const PProtocol::QueryRsp one = Query(h, KlineReq(1, "X", Ms("2020-02-04"), Ms("2020-02-04")));
  ASSERT_EQ(one.bars.size(), 1u);
  // The value 14 is what WeekdayBars gave this day, 10 plus the day of the month.
  const PProtocol::Bar expected = MakeBar("X", Ms("2020-02-04"), 14);
  EXPECT_EQ(one.bars[0].symbol, expected.symbol);
  EXPECT_EQ(one.bars[0].bob, expected.bob);
  EXPECT_EQ(one.bars[0].eob, expected.eob);
  EXPECT_EQ(one.bars[0].close, expected.close);
  EXPECT_EQ(one.bars[0].pre_close, expected.pre_close);
  EXPECT_EQ(one.bars[0].volume, expected.volume);
  EXPECT_EQ(one.bars[0].position, expected.position);
  EXPECT_EQ(one.bars[0].frequency, "1d");
}

// The record grows to the union of itself and each request. A request of 6 January to 12 February
// moves only the begin and leaves the end at 28 February, and the last step moves both ends. A
// time of day in the request is kept, as the 15:00 end shows.
TEST(KlineStore, InsertsWidenTheRecordFromTheRequestNotFromTheBars) {
  TermHarness h;
  struct Step {
    const char* a;
    const char* b;
    int bars;  // bars sent, at a's day
    const char* record;
  } steps[] = {
      {"2020-02-03", "2020-02-28", 1, "2020-02-03 00:00:00.000;2020-02-28 00:00:00.000"},
      // Inside: the text stays, the bar is replaced.
      {"2020-02-10", "2020-02-12", 1, "2020-02-03 00:00:00.000;2020-02-28 00:00:00.000"},
      // An empty bar list still widens.
      {"2020-01-06", "2020-02-12", 0, "2020-01-06 00:00:00.000;2020-02-28 00:00:00.000"},
      {"2020-02-10", "2020-03-31 15:00:00", 0, "2020-01-06 00:00:00.000;2020-03-31 15:00:00.000"},
      {"2019-12-02", "2020-04-30", 0, "2019-12-02 00:00:00.000;2020-04-30 00:00:00.000"},
  };
  // Raised after each stored bar, so the query that follows an insert can tell the new bar from
  // the one it replaced.
  float close = 1;
  for (const Step& s : steps) {
    PProtocol::QueryReq req = KlineReq(2, "X", Ms(s.a), Ms(s.b));
    // The bar is dated 10 February in each step that sends one, so the second step writes over the
    // bar of the first under the same key.
    for (int i = 0; i < s.bars; ++i) req.bars.push_back(MakeBar("X", Ms("2020-02-10"), close));
    const PProtocol::QueryRsp rsp = Insert(h, req);
    EXPECT_EQ(rsp.error, 0) << s.a;
    EXPECT_EQ(Stored(h, "1_1d_X_index"), s.record) << s.a;
    if (s.bars > 0) {
      // The query runs after each insert of a bar, so an answer remembered from before the second
      // insert would show up here as the old close.
      const PProtocol::QueryRsp got = Query(h, KlineReq(1, "X", Ms("2020-02-10"), Ms("2020-02-10")));
      ASSERT_EQ(got.bars.size(), 1u);
      EXPECT_EQ(got.bars[0].close, close);
      ++close;
    }
  }
}

TEST(KlineStore, SeriesKeysAndFunctionNamesFollowTheRequest) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "SZ.000001", Ms("2020-02-03"), Ms("2020-02-04"));
  // The group is the first part of each key: 3 here gives "3_1d_SZ.000001_index", where the other
  // tests see a leading 1.
  req.cache_group = 3;
  req.bars.push_back(MakeBar("SZ.000001", Ms("2020-02-03"), 5));
  // "qrykline" with type 2 stores; "insertkline" with type 1 queries.
  const auto stored = h.Call<PProtocol::QueryRsp>("qrykline", req);
  EXPECT_EQ(stored.error, 0);
  EXPECT_EQ(Stored(h, "3_1d_SZ.000001_index"), "2020-02-03 00:00:00.000;2020-02-04 00:00:00.000");
  EXPECT_NE(Stored(h, "3_1d_SZ.000001_2020-02-03 00:00:00.000"), "<absent>");
  // The same request goes out again with only its type changed, so the bar it still carries must
  // play no part in the answer.
  req.req_type = 1;
  const auto queried = h.Call<PProtocol::QueryRsp>("insertkline", req);
  EXPECT_FALSE(queried.need_fetch);
  ASSERT_EQ(queried.bars.size(), 1u);
  // Unknown K-line codes have an empty frequency text.
  PProtocol::QueryReq odd = KlineReq(2, "Y", Ms("2020-02-03"), Ms("2020-02-04"), 99);
  EXPECT_EQ(Insert(h, odd).error, 0);
  // With an empty frequency text the two separators stand side by side in the key.
  EXPECT_NE(Stored(h, "1__Y_index"), "<absent>");
  // The stored bar record is a frame holding the bar under "data".
  PProtocol::Bar bar;
  std::string error;
  ASSERT_TRUE(vqterm::UnpackRecord(Stored(h, "3_1d_SZ.000001_2020-02-03 00:00:00.000"), &bar, &error))
      << error;
  EXPECT_EQ(bar.close, 5.0f);
  envelope::Packet record;
  // The same record is decoded once more as a bare envelope, to check the names and the id it is
  // stored with. UnpackRecord above gives only the bar.
  const std::string frame = Stored(h, "3_1d_SZ.000001_2020-02-03 00:00:00.000");
  std::size_t used = frame.size();
  record.decode(frame.data(), used);
  EXPECT_EQ(record.getServantName(), "nimeio");
  EXPECT_EQ(record.getFuncName(), "nimei");
  EXPECT_EQ(record.getRequestId(), 0);
}

// The key is built from the bar's own time in whole seconds, so the .750 does not show in it. A
// query of day bars looks up the start of each day, and therefore passes by a bar kept under
// 09:30.
TEST(KlineStore, ADayBarOffMidnightIsStoredUnderItsOwnTimeAndNotWalked) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2020-02-03"), Ms("2020-02-07"));
  req.bars.push_back(MakeBar("X", Ms("2020-02-04 09:30:00.750"), 3));
  ASSERT_EQ(Insert(h, req).error, 0);
  EXPECT_NE(Stored(h, "1_1d_X_2020-02-04 09:30:00.000"), "<absent>");
  EXPECT_TRUE(Query(h, KlineReq(1, "X", Ms("2020-02-03"), Ms("2020-02-07"))).bars.empty());
}

TEST(KlineStore, OtherFrequenciesReadNoBars) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2020-02-03"), Ms("2020-02-07"), 5);
  req.bars.push_back(MakeBar("X", Ms("2020-02-03"), 3, "1w"));
  ASSERT_EQ(Insert(h, req).error, 0);
  const PProtocol::QueryRsp rsp = Query(h, KlineReq(1, "X", Ms("2020-02-03"), Ms("2020-02-07"), 5));
  // The range is recorded as for any other series, so nothing needs fetching, yet the bar comes
  // back neither in the list nor as a packet.
  EXPECT_FALSE(rsp.need_fetch);
  EXPECT_TRUE(rsp.bars.empty());
  EXPECT_TRUE(rsp.minute_packet.empty());
}

// The bars go in out of order and three of the six come back, sorted, because the reply follows
// the minutes it walks and not the order of the insert.
TEST(KlineStore, MinuteBarsComeBackInAPacketInTimeOrder) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2020-01-03 09:00:00"), Ms("2020-01-06 23:59:00"), 7);
  const char* times[] = {"2020-01-06 09:31:00", "2020-01-03 14:59:00", "2020-01-06 00:05:00",
                         "2020-01-06 05:00:00",   // a skipped hour: never looked up
                         "2020-01-04 10:00:00",   // Saturday
                         "2020-01-06 09:31:30"};  // stored under 09:31:30, not a walked minute
  for (const char* t : times) req.bars.push_back(MakeBar("X", Ms(t), 1, "1m"));
  ASSERT_EQ(Insert(h, req).error, 0);
  // The query starts ten seconds into a minute, yet the bar of 14:59:00 must be found. A walk in
  // 60 second steps from 14:30:10 would only ever hit second 10, so the lookups have to fall on
  // whole minutes.
  const PProtocol::QueryRsp rsp =
      Query(h, KlineReq(1, "X", Ms("2020-01-03 14:30:10"), Ms("2020-01-06 10:00:00"), 7));
  EXPECT_FALSE(rsp.need_fetch);
  // Minute bars travel as one packed BarVec in minute_packet, and the plain bar list stays empty.
  EXPECT_TRUE(rsp.bars.empty());
  ASSERT_FALSE(rsp.minute_packet.empty());
  const std::string packet(rsp.minute_packet.begin(), rsp.minute_packet.end());
  PProtocol::BarVec found;
  std::string error;
  ASSERT_TRUE(vqterm::UnpackRecord(packet, &found, &error)) << error;
  EXPECT_EQ(Begins(found.bars),
            (std::vector<std::string>{"2020-01-03 14:59:00.000", "2020-01-06 00:05:00.000",
                                      "2020-01-06 09:31:00.000"}));
}

// A stored range may be recorded as wide as the store's years allow; a query
// over it must not walk it all. The widest walk allowed is answered; one day
// more is refused at once with error 1, nothing remembered, and logged.
TEST(KlineStore, AWalkPastItsBoundIsRefused) {
  // The log has to be running before the queries below, since the test ends by waiting for lines
  // in it.
  LogHelp::LogFile("FileRoolingTerm", "running-term.log");
  LogHelp::GetInstance()->Start();
  // The process's one log, under its HOME: an earlier run of this case (a
  // repeat) left its lines there too, so the lines of this run are counted.
  const std::string refused = "query of 1_1d_WIDE refused: reading 1900-01-01 00:00:00.000 to";
  const std::string bound = "more than the 366 a query may walk";
  const std::size_t refused_before = vqtest::CountOf(vqtest::TermLog(vqtest::TempHome()), refused);
  const std::size_t bound_before = vqtest::CountOf(vqtest::TermLog(vqtest::TempHome()), bound);
  TermHarness h;
  struct Case {
    int kline_type;
    long long max_days;
  } cases[] = {{4, vqterm::kMaxDayWalkDays}, {7, vqterm::kMaxMinuteWalkDays}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kline_type);
    const long long first = Ms("1900-01-01");
    // The record covers the whole span from 1900 to 9999, so the queries below lie inside it and
    // no gap can be the cause of a refusal.
    PProtocol::QueryReq insert = KlineReq(2, "WIDE", first, Ms("9999-12-31"), c.kline_type);
    // Find the widest walk: its last day is max_days - 1 days on, at noon.
    const long long last =
        BaseUtilT::DateTimeCutDay(first + (c.max_days - 1) * 86400000LL + 43200000LL) + 12 * 3600000LL;
    // The count includes both the first and the last day: a bound of 3 would give 1 to 3 January,
    // two days on. Aiming at noon before cutting to the day keeps a clock change on the way from
    // moving the result to a neighbouring date.
    ASSERT_EQ(vqterm::CalendarDays({first, last}), c.max_days);
    // One bar lies on the first day and one on the last, so getting both back shows that the walk
    // really reached its end.
    insert.bars.push_back(MakeBar("WIDE", first, 1, c.kline_type == 4 ? "1d" : "1m"));
    insert.bars.push_back(
        MakeBar("WIDE", BaseUtilT::DateTimeCutDay(last), 2, c.kline_type == 4 ? "1d" : "1m"));
    ASSERT_EQ(Insert(h, insert).error, 0);

    // The widest walk takes a while in a sanitizer's build: a long time-out.
    PProtocol::QueryRsp widest;
    // Sent without the harness's Call, so that the time-out can be set, here to 120000.
    const auto reply = vqtest::TermRequest(
        h.url(), vqtest::RequestFrame("qrykline", KlineReq(1, "WIDE", first, last, c.kline_type)), 120000);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(vqtest::DecodeReply(*reply, &widest));
    EXPECT_EQ(widest.error, 0);
    EXPECT_FALSE(widest.need_fetch);
    if (c.kline_type == 4) {
      // The day series must return both bars. For the minute series only the presence of a packet
      // is checked.
      EXPECT_EQ(Begins(widest.bars).size(), 2u);
    } else {
      EXPECT_FALSE(widest.minute_packet.empty());
    }

    // 24 hours after a noon is always on the next calendar day, also across a clock change, so
    // this range is exactly one day over the bound.
    const long long past = last + 86400000LL;
    for (int round = 0; round < 2; ++round) {
      // Inside this loop the name refused means the reply and hides the log text declared above.
      // The waits at the end of the test use the text again.
      const PProtocol::QueryRsp refused = Query(h, KlineReq(1, "WIDE", first, past, c.kline_type));
      EXPECT_EQ(refused.error, 1);
      EXPECT_FALSE(refused.need_fetch);
      EXPECT_TRUE(refused.bars.empty());
      EXPECT_TRUE(refused.minute_packet.empty());
    }
    const PProtocol::QueryRsp everything =
        Query(h, KlineReq(1, "WIDE", first, Ms("9999-12-31"), c.kline_type));
    EXPECT_EQ(everything.error, 1);
  }
  // The log is awaited and not read once, and the count is compared with the one taken at the
  // start, so older lines cannot satisfy it.
  EXPECT_TRUE(vqtest::WaitForTermLogTimes(refused, refused_before + 1, vqtest::TempHome()));
  EXPECT_TRUE(vqtest::WaitForTermLogTimes(bound, bound_before + 1, vqtest::TempHome()));
}

TEST(KlineStore, DayBarsAcrossDaylightSavingAreAllFound) {
  // The zone is set before the first date is parsed, because Ms, the bars and the day walk all
  // work in local time. It is destroyed last, after the harness.
  ScopedZone zone("Europe/Berlin");
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2021-03-22"), Ms("2021-04-02"));
  req.bars = WeekdayBars("X", "2021-03-22", "2021-04-02");
  ASSERT_EQ(req.bars.size(), 10u);
  ASSERT_EQ(Insert(h, req).error, 0);
  const PProtocol::QueryRsp rsp = Query(h, KlineReq(1, "X", Ms("2021-03-22"), Ms("2021-04-02")));
  // Clocks went forward on Sunday 28 March 2021, so that day had 23 hours. A walk in 24 hour steps
  // would be at 01:00 from the Monday on and miss the last five bars.
  EXPECT_EQ(rsp.bars.size(), 10u);
  EXPECT_EQ(Begins(rsp.bars).back(), "2021-04-02 00:00:00.000");
}

TEST(KlineStore, ADayWhoseMidnightIsSkippedIsFoundAtItsFirstInstant) {
  ScopedZone zone("Asia/Tehran");
  TermHarness h;
  // Monday 22 March 2021 began at 01:00 in Tehran.
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2021-03-19"), Ms("2021-03-23"));
  req.bars = WeekdayBars("X", "2021-03-19", "2021-03-23");
  // Checks the test's own data first. From Sunday midnight, 36 hours lead to 13:00 on the 22nd,
  // and cutting that to the day gives 01:00, the first instant there is. The next step starts from
  // 01:00 and still comes out at midnight of the 23rd.
  ASSERT_EQ(Begins(req.bars), (std::vector<std::string>{"2021-03-19 00:00:00.000", "2021-03-22 01:00:00.000",
                                                        "2021-03-23 00:00:00.000"}));
  ASSERT_EQ(Insert(h, req).error, 0);
  // The server's walk has to arrive at the same 01:00 for its lookup to hit the stored key.
  EXPECT_EQ(Begins(Query(h, KlineReq(1, "X", Ms("2021-03-19"), Ms("2021-03-23"))).bars), Begins(req.bars));
}

TEST(KlineStore, AnUnparsableRangeRecordCountsAsAbsentAndIsRewritten) {
  // The four texts have no separator, two empty halves, two halves that are no dates, and two good
  // dates in the wrong order. The last can be parsed but must count as absent too.
  for (const char* damaged : {"2020-02-03 00:00:00.000", ";", "junk;junk", "2020-02-28;2020-02-03"}) {
    // A fresh server each time: the damage happens beneath it, as on disk.
    TermHarness h;
    ASSERT_TRUE(h.store().Put("1_1d_X_index", damaged, false).ok());
    const PProtocol::QueryRsp rsp = Query(h, KlineReq(1, "X", Ms("2020-02-10"), Ms("2020-02-20")));
    EXPECT_EQ(rsp.error, 0) << damaged;
    EXPECT_TRUE(rsp.need_fetch) << damaged;
    EXPECT_EQ(rsp.missing_begin, Ms("2020-02-10")) << damaged;
    EXPECT_EQ(rsp.missing_end, Ms("2020-02-20")) << damaged;
    ASSERT_EQ(Insert(h, KlineReq(2, "X", Ms("2020-02-10"), Ms("2020-02-20"))).error, 0) << damaged;
    // The new record is the insert's range alone, with nothing merged in from the damaged text.
    EXPECT_EQ(Stored(h, "1_1d_X_index"), "2020-02-10 00:00:00.000;2020-02-20 00:00:00.000") << damaged;
    EXPECT_FALSE(Query(h, KlineReq(1, "X", Ms("2020-02-10"), Ms("2020-02-20"))).need_fetch) << damaged;
  }
}

// One server serves all the cases, which works only because each refused insert leaves the store
// empty for the checks of the next.
TEST(KlineStore, UnusableInsertsAreRefusedAndStoreNothing) {
  TermHarness h;
  // Converting NaN, infinity or a double too large for the integer type is undefined in C++, so
  // such a bar time has to be refused before it is turned into a key.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // The two odd limits are milliseconds: 300000000000000 falls in the year 11476 and
    // -3000000000000 in 1874, just outside the years the case names give.
    long long a, b;
    double bob;  // 0: no bar
  } cases[] = {
      {"reversed range", Ms("2020-02-20"), Ms("2020-02-10"), 0},
      {"range past year 9999", Ms("2020-02-10"), 300000000000000LL, 0},
      {"range before 1900", -3000000000000LL, Ms("2020-02-10"), 0},
      {"NaN bar", Ms("2020-02-10"), Ms("2020-02-20"), nan},
      {"infinite bar", Ms("2020-02-10"), Ms("2020-02-20"), inf},
      {"huge bar", Ms("2020-02-10"), Ms("2020-02-20"), 1e300},
  };
  for (const Case& c : cases) {
    PProtocol::QueryReq req = KlineReq(2, "X", c.a, c.b);
    req.bars.push_back(MakeBar("X", Ms("2020-02-12"), 1));
    // A bob of 0 leaves the good bar of 12 February in the request, so the range alone is at fault
    // in those cases. NaN compares unequal to 0 and is therefore copied in like the others.
    if (c.bob != 0) req.bars.back().bob = c.bob;
    const PProtocol::QueryRsp rsp = Insert(h, req);
    EXPECT_EQ(rsp.error, 1) << c.name;
    EXPECT_EQ(Stored(h, "1_1d_X_index"), "<absent>") << c.name;
    EXPECT_EQ(Stored(h, "1_1d_X_2020-02-12 00:00:00.000"), "<absent>") << c.name;
  }
}

TEST(KlineStore, AnUndecodableStoredBarGetsTheEmptyReplyAndServingGoesOn) {
  TermHarness h;
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2020-02-03"), Ms("2020-02-07"));
  req.bars = WeekdayBars("X", "2020-02-03", "2020-02-07");
  ASSERT_EQ(Insert(h, req).error, 0);
  // No query has been sent yet, so the read below must go to the store and meet this record.
  ASSERT_TRUE(h.store().Put("1_1d_X_2020-02-05 00:00:00.000", "\x00\x00\x00\x09garbage", false).ok());
  // The expected reply has no bytes at all, not even an error field. It is therefore fetched with
  // Send, as there is nothing for Call to decode.
  EXPECT_EQ(h.Send(vqtest::RequestFrame("qrykline", KlineReq(1, "X", Ms("2020-02-03"), Ms("2020-02-07")))),
            std::string());
  // Other days still answer, and a re-insert heals the day.
  EXPECT_EQ(Query(h, KlineReq(1, "X", Ms("2020-02-06"), Ms("2020-02-07"))).bars.size(), 2u);
  // The request still holds all five bars, so the one of 5 February is written over and the full
  // week can be read again.
  ASSERT_EQ(Insert(h, req).error, 0);
  EXPECT_EQ(Query(h, KlineReq(1, "X", Ms("2020-02-03"), Ms("2020-02-07"))).bars.size(), 5u);
}

TEST(KlineStore, AFailedWriteIsReportedAsError) {
  // Declared before the harness, which gets a pointer to it, so that it is destroyed after the
  // harness.
  vqtest::FailingEnv env;
  TermHarness h(vqterm::ONE_G, &env);
  PProtocol::QueryReq req = KlineReq(2, "X", Ms("2020-02-03"), Ms("2020-02-07"));
  req.bars = WeekdayBars("X", "2020-02-03", "2020-02-07");
  ASSERT_EQ(Insert(h, req).error, 0);
  // Switched on only after a good insert, so there is an earlier record to compare with.
  env.failing = true;
  // The earlier begin makes this insert one that would widen the record, so a range written
  // despite the failure would show below.
  req.begin_time = Ms("2020-01-06");
  EXPECT_EQ(Insert(h, req).error, 1);
  env.failing = false;
  // The range did not grow past what was written.
  EXPECT_EQ(Stored(h, "1_1d_X_index"), "2020-02-03 00:00:00.000;2020-02-07 00:00:00.000");
}

}  // namespace
