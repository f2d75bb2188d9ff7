// The backtest-result store through the real pipe: numbering, queries by id,
// deletes, shared prefixes, and damaged counts and records.
#include "dataserver/result_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataserver/term_envelope.h"
#include "failing_env.h"
#include "term_harness.h"

namespace {

using vqtest::MakeResult;
using vqtest::ResultReq;
using vqtest::TermHarness;

using Rsp = PProtocol::QueryRspBackResult;

// Stores `results` through the pipe as request type 7. Owner and strategy together pick the key
// prefix "owner_strategy" under which the results are numbered. The whole reply is returned so
// that a caller can check its code.
Rsp InsertResults(TermHarness& h, const std::string& owner, const std::string& strategy,
                  std::vector<PProtocol::BackResult> results) {
  PProtocol::QueryReqBackResult req = ResultReq(7, owner, strategy);
  req.results = std::move(results);
  return h.Call<Rsp>("insertback", req);
}

// Request type 5. An id of 0 asks for every result of the prefix; another id is matched against
// the results' finish_time.
Rsp QueryResults(TermHarness& h, const std::string& owner, const std::string& strategy, long long id = 0) {
  return h.Call<Rsp>("qryback", ResultReq(5, owner, strategy, id));
}

Rsp DeleteResult(TermHarness& h, const std::string& owner, const std::string& strategy, long long id) {
  return h.Call<Rsp>("delback", ResultReq(6, owner, strategy, id));
}

// Reads a record straight from the store, past the pipe and the service, so a test sees what was
// really written. A failed read of whatever kind gives "<absent>", while a record that exists but
// is empty gives "".
std::string Stored(TermHarness& h, const std::string& key) {
  std::string value;
  return h.store().Get(key, &value).ok() ? value : "<absent>";
}

// finish_time and pnl_ratio of each result, as "id/pnl".
std::vector<std::string> Ids(const Rsp& rsp) {
  std::vector<std::string> out;
  for (const auto& r : rsp.results)
    out.push_back(std::to_string(r.finish_time) + "/" + std::to_string(r.indicator.pnl_ratio));
  return out;
}

// The text Ids() makes for one result: both format the ratio with std::to_string, so Id(100) is
// "100/0.250000". The default must equal the ratio MakeResult sets when it is given none.
std::string Id(long long id, double pnl = 0.25) { return std::to_string(id) + "/" + std::to_string(pnl); }

TEST(ResultStore, NumberingTable) {
  // Each step runs against the same prefix; "state" is what a query with id
  // 0 returns afterwards, "count" the count record.
  TermHarness h;
  // The steps build on each other's records, so their order matters. The count is the highest
  // number given out, not how many results are left: after 100 is deleted one result remains and
  // the count is still "2".
  struct Step {
    const char* what;
    char op;  // 'i' insert (ids), 'd' delete (id)
    std::vector<long long> ids;
    std::vector<std::string> state;
    const char* count;
  } steps[] = {
      {"insert two into an empty prefix", 'i', {100, 200}, {Id(100), Id(200)}, "2"},
      {"delete the first", 'd', {100}, {Id(200)}, "2"},
      {"a further insert is number 3", 'i', {300}, {Id(200), Id(300)}, "3"},
      {"delete an id nobody has", 'd', {999}, {Id(200), Id(300)}, "3"},
      {"an empty insert keeps the count", 'i', {}, {Id(200), Id(300)}, "3"},
      {"delete the last", 'd', {300}, {Id(200)}, "3"},
      {"numbers are not reused", 'i', {400}, {Id(200), Id(400)}, "4"},
  };
  for (const Step& s : steps) {
    Rsp rsp;
    if (s.op == 'i') {
      std::vector<PProtocol::BackResult> results;
      for (long long id : s.ids) results.push_back(MakeResult(id, "B"));
      rsp = InsertResults(h, "A", "B", results);
    } else {
      // A delete step uses its first id only, so its list must not be empty.
      rsp = DeleteResult(h, "A", "B", s.ids[0]);
    }
    EXPECT_EQ(rsp.code, 0) << s.what;
    EXPECT_TRUE(rsp.results.empty()) << s.what;
    EXPECT_EQ(Ids(QueryResults(h, "A", "B")), s.state) << s.what;
    EXPECT_EQ(Stored(h, "A_B__index"), s.count) << s.what;
  }
  // Results 100, 200, 300 and 400 got the numbers 1 to 4. The deletes of 100 and 300 took records
  // 1 and 3 and left gaps that the later inserts did not fill.
  EXPECT_EQ(Stored(h, "A_B_1"), "<absent>");
  EXPECT_NE(Stored(h, "A_B_2"), "<absent>");
  EXPECT_EQ(Stored(h, "A_B_3"), "<absent>");
  EXPECT_NE(Stored(h, "A_B_4"), "<absent>");
}

TEST(ResultStore, RepliesEchoTheRequestAndStoredRecordsAreFrames) {
  TermHarness h;
  // 77 is the request's own seq, echoed in the reply body; 9001 below is the envelope's request
  // id, echoed in the reply header. Different values show that neither is taken for the other.
  PProtocol::QueryReqBackResult req = ResultReq(7, "tok", "strat", 0, 77);
  req.results.push_back(MakeResult(5, "strat"));
  envelope::Packet header;
  Rsp rsp;
  // Sent by hand because Call() drops the reply's header.
  const auto reply = h.Send(vqtest::RequestFrame("insertback", req, 9001));
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp, &header));
  EXPECT_EQ(header.getRequestId(), 9001);
  EXPECT_EQ(header.getServantName(), "pp");
  EXPECT_EQ(header.getFuncName(), "insertback");
  EXPECT_EQ(rsp.seq, 77);
  EXPECT_EQ(rsp.owner, "tok");
  EXPECT_EQ(rsp.strategy_id, "strat");
  EXPECT_EQ(rsp.text, "");
  EXPECT_EQ(rsp.code, 0);
  EXPECT_TRUE(rsp.flag);

  const std::string frame = Stored(h, "tok_strat_1");
  envelope::Packet record;
  std::size_t used = frame.size();
  record.decode(frame.data(), used);
  EXPECT_EQ(record.getServantName(), "pp");
  // The record is a frame of its own under "insert", not the "insertback" request kept as it came.
  EXPECT_EQ(record.getFuncName(), "insert");
  PProtocol::BackResult stored;
  std::string error;
  ASSERT_TRUE(vqterm::UnpackRecord(frame, &stored, &error)) << error;
  EXPECT_EQ(stored.finish_time, 5);
  ASSERT_EQ(stored.days.size(), 1u);
  EXPECT_EQ(stored.days[0].trade_date, "2020-01-02");
  ASSERT_EQ(stored.logs.size(), 1u);
  EXPECT_EQ(stored.logs[0].message, "bought");

  const Rsp got = QueryResults(h, "tok", "strat");
  ASSERT_EQ(got.results.size(), 1u);
  EXPECT_EQ(got.results[0].run_para.initial_cash, 1000000);
  EXPECT_EQ(got.results[0].elapsed, 1234);
}

TEST(ResultStore, AQueryByIdReturnsTheFirstMatchOnly) {
  TermHarness h;
  // The two results with id 20 differ only in their ratio, which tells which one a query or delete
  // picked.
  InsertResults(h, "A", "B", {MakeResult(10, "B", 1), MakeResult(20, "B", 2), MakeResult(20, "B", 3)});
  EXPECT_EQ(Ids(QueryResults(h, "A", "B", 20)), std::vector<std::string>{Id(20, 2)});
  EXPECT_TRUE(QueryResults(h, "A", "B", 30).results.empty());
  // A delete by id removes the first match only.
  DeleteResult(h, "A", "B", 20);
  EXPECT_EQ(Ids(QueryResults(h, "A", "B")), (std::vector<std::string>{Id(10, 1), Id(20, 3)}));
}

TEST(ResultStore, PrefixesWithoutACountAreEmpty) {
  TermHarness h;
  EXPECT_TRUE(QueryResults(h, "none", "x").results.empty());
  // Deleting from an unknown prefix succeeds and must not create a count record as a side effect.
  const Rsp rsp = DeleteResult(h, "none", "x", 1);
  EXPECT_EQ(rsp.code, 0);
  EXPECT_EQ(Stored(h, "none_x__index"), "<absent>");
}

TEST(ResultStore, KeyTextsJoinedWithUnderscoresShareRecords) {
  TermHarness h;
  InsertResults(h, "x_y", "z", {MakeResult(1, "z")});
  // Both pairs join to the prefix "x_y_z", so the result stored as "x_y_z_1" is found through
  // either.
  EXPECT_EQ(Ids(QueryResults(h, "x", "y_z")), std::vector<std::string>{Id(1)});
}

TEST(ResultStore, DamagedOrLaggingCountsNeverLetAnInsertOverwrite) {
  struct Case {
    const char* name;
    const char* count;  // nullptr: no count record
  } cases[] = {
      {"not a number", "abc"},
      {"number with trailing text", "2x"},
      {"negative", "-5"},
      {"empty", ""},
      {"too many digits", "99999999999999999999999"},
      {"lags behind", "1"},
      {"zero", "0"},
      {"missing", nullptr},
  };
  for (const Case& c : cases) {
    TermHarness h;
    // All harnesses of one test case open the same store, so each row takes an owner of its own
    // from its index: "o0", "o1" and so on.
    const std::string owner = std::string("o") + std::to_string(&c - cases);
    InsertResults(h, owner, "B", {MakeResult(1, "B"), MakeResult(2, "B")});
    if (c.count != nullptr) {
      ASSERT_TRUE(h.store().Put(owner + "_B__index", c.count, true).ok());
    } else {
      ASSERT_TRUE(h.store().Delete(owner + "_B__index", true).ok());
    }
    // Records 1 and 2 exist whatever the count says, so the new result must become number 3. Going
    // by the lagging count "1" would give it number 2 and overwrite the second result.
    EXPECT_EQ(InsertResults(h, owner, "B", {MakeResult(3, "B")}).code, 0) << c.name;
    EXPECT_EQ(Stored(h, owner + "_B__index"), "3") << c.name;
    EXPECT_EQ(Ids(QueryResults(h, owner, "B")), (std::vector<std::string>{Id(1), Id(2), Id(3)})) << c.name;
  }
}

TEST(ResultStore, AnUndecodableResultIsSkippedAndTheRestAnswered) {
  TermHarness h;
  InsertResults(h, "A", "B", {MakeResult(1, "B"), MakeResult(2, "B"), MakeResult(3, "B")});
  ASSERT_TRUE(h.store().Put("A_B_2", "\x00\x00\x00\x05z", true).ok());
  EXPECT_EQ(Ids(QueryResults(h, "A", "B")), (std::vector<std::string>{Id(1), Id(3)}));
  // Result 3 lies behind the damaged record, so both the query and the delete by id have to walk
  // past number 2 to reach it.
  EXPECT_EQ(Ids(QueryResults(h, "A", "B", 3)), std::vector<std::string>{Id(3)});
  EXPECT_EQ(DeleteResult(h, "A", "B", 3).code, 0);
  EXPECT_EQ(Stored(h, "A_B_3"), "<absent>");
}

TEST(ResultStore, AFailedWriteIsReportedWithCodeOne) {
  // Declared before the harness so that it outlives the store that uses it.
  vqtest::FailingEnv env;
  TermHarness h(vqterm::ONE_G, &env);
  // Written while the environment still works, so that the delete below has a record to remove;
  // with no match it would have nothing to write and could not fail.
  InsertResults(h, "A", "B", {MakeResult(1, "B")});
  env.failing = true;
  EXPECT_EQ(InsertResults(h, "A", "B", {MakeResult(2, "B")}).code, 1);
  EXPECT_EQ(DeleteResult(h, "A", "B", 1).code, 1);
  env.failing = false;
  // Neither half of the failed insert may remain: the count is not raised and no record 2 exists.
  EXPECT_EQ(Stored(h, "A_B__index"), "1");
  EXPECT_EQ(Stored(h, "A_B_2"), "<absent>");
}

TEST(ResultStore, NumbersPastTheLimitAreRefused) {
  TermHarness h;
  // Eighteen nines still fit a 64-bit integer, so this is a readable count and not a damaged one.
  // The next number would need a nineteenth digit: the insert is refused and the count stays as it
  // was.
  ASSERT_TRUE(h.store().Put("A_B__index", "999999999999999999", true).ok());
  EXPECT_EQ(InsertResults(h, "A", "B", {MakeResult(2, "B")}).code, 1);
  EXPECT_EQ(Stored(h, "A_B__index"), "999999999999999999");
}

}  // namespace
