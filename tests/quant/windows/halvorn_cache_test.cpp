// The relay's cached K-line queries, end to end: clients on the request pipe,
// the relay in the test's process with its database in the test's folder, and
// a framed TCP server playing the data server, whose request log shows which
// spans the relay fetched.
#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_client.h"
#include "peers/relay_peer.h"
#include "peers/tcp_ports.h"
#include "quant/windows/halvorn.h"
#include "test_env.h"

namespace {

using Span = std::pair<std::string, std::string>;

// The days of a span in a calendar of 31-day months, as yyyymmdd.
std::vector<std::int64_t> Days(const std::string& begin, const std::string& end) {
  std::vector<std::int64_t> days;
  for (std::int64_t d = std::stoll(begin); d <= std::stoll(end); ++d) {
    const std::int64_t day = d % 100;
    const std::int64_t month = d / 100 % 100;
    if (day >= 1 && day <= 31 && month >= 1 && month <= 12) {
      days.push_back(d);
    }
  }
  return days;
}

// The volume of the data server's bar of a day, the same in every fetch.
std::int64_t PeerVolume(std::int64_t day) { return day * 7 + 3; }

// What a client got: the routing status and the bars' dates, closes and
// volumes.
struct Answer {
  int code = -1;
  int result = -1;  // under ""
  std::vector<std::int64_t> dates;
  std::vector<float> closes;
  std::vector<std::int64_t> volumes;
};

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data server answers a K-line range with one bar a day; the close
    // of each bar counts the fetches, so a reply shows which fetch a bar
    // came from.
    dataScript.On("kline", "getKLineByDate", [this](envelope::Packet& request) {
      BEC::KLineDateReq req;
      request.get("req", req);
      BEC::KLineDateRsp rsp;
      rsp.frequency = req.frequency;
      const float fetch = static_cast<float>(++fetches);
      // An error answer carries an empty "rsp".
      for (std::int64_t d :
           errorResult != 0 ? std::vector<std::int64_t>() : Days(req.beginDate, req.endDate)) {
        BEC::KLineDesc bar;
        bar.date = d;
        bar.close = fetch;
        bar.volume = PeerVolume(d);
        rsp.bars.push_back(bar);
      }
      vqtest::PeerAction action = vqtest::ReplyWith(request, rsp, errorResult);
      action.delay = delay;
      return action;
    });
    data.SetHandler(dataScript.Handler());
    settings.dataHost = "127.0.0.1";
    settings.dataPort = data.port();
    settings.subHost = "127.0.0.1";
    settings.subPort = sub.port();
    settings.listenUrl = vqtest::UniqueIpcAddress("reqmode");
    settings.pushPrefix = "ipc://" + vqtest::TempHome() + "/";
    // Each run of a case has a store of its own, also when the whole program
    // runs in one process under one temporary home (in any order, repeated).
    dbPath = vqtest::CaseFolder() + "/cache";
  }

  void Start() {
    relay = std::make_unique<vqrelay::Halvorn>(settings);
    relay->setWorkers(4);
    relay->setDbPath(dbPath);
    ASSERT_TRUE(relay->start());
    client = std::make_unique<vqtest::RelayClient>(settings.listenUrl, settings.pushPrefix);
  }

  // The reply's bytes to a query of 600000.SH's daily bars (request id 77).
  std::optional<std::string> Ask(const std::string& begin, const std::string& end, bool adjusted = true,
                                 vqtest::RelayClient* by = nullptr, const std::string& code = "600000.SH") {
    BEC::KLineDateReq req;
    req.code = code;
    req.frequency = BEC::E_KLT_DAY;
    req.int2 = 7;
    req.beginDate = begin;
    req.endDate = end;
    req.bool5 = adjusted;
    vqtest::RelayClient& sender = by != nullptr ? *by : *client;
    return sender.Send(sender.Frame(vqrelay::kTypeQuery, 1, 77, "kline", "getKLineByDate", &req));
  }

  Answer Query(const std::string& begin, const std::string& end, bool adjusted = true,
               vqtest::RelayClient* by = nullptr, const std::string& code = "600000.SH") {
    const std::optional<std::string> frame = Ask(begin, end, adjusted, by, code);
    Answer answer;
    envelope::Packet packet;
    if (!frame || !vqtest::DecodeFrame(*frame, packet)) {
      ADD_FAILURE() << "no reply";
      return answer;
    }
    BEC::ResponseDetail detail;
    packet.get("ipc", detail);
    answer.code = detail.code;
    packet.get("", answer.result);
    if (packet.attributes.count("rsp") != 0) {
      BEC::KLineDateRsp rsp;
      packet.get("rsp", rsp);
      for (const BEC::KLineDesc& bar : rsp.bars) {
        answer.dates.push_back(bar.date);
        answer.closes.push_back(bar.close);
        answer.volumes.push_back(bar.volume);
      }
    }
    return answer;
  }

  // The spans the data server was asked for, in order.
  std::vector<Span> Fetched() {
    std::vector<Span> spans;
    for (envelope::Packet p : dataScript.Requests()) {
      if (p.getFuncName() != "getKLineByDate") {
        continue;
      }
      BEC::KLineDateReq req;
      p.get("req", req);
      spans.emplace_back(req.beginDate, req.endDate);
    }
    return spans;
  }

  // Stores `frame` as 600000.SH's one daily range, `range` ("start_end"),
  // before the relay opens the database.
  void StoreRange(const std::string& range, const std::string& frame) { StoreRanges({{range, frame}}); }

  // Stores `ranges` ("start_end" and frame) as 600000.SH's daily ranges,
  // all listed, before the relay opens the database.
  void StoreRanges(const std::vector<std::pair<std::string, std::string> >& ranges) {
    const std::string index = "600000.SH_" + std::to_string(static_cast<int>(BEC::E_KLT_DAY));
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, dbPath, &db).ok());
    std::unique_ptr<leveldb::DB> owned(db);
    std::string listed;
    for (const auto& range : ranges) {
      ASSERT_TRUE(db->Put(leveldb::WriteOptions(), index + "_" + range.first, range.second).ok());
      listed += (listed.empty() ? "" : "|") + index + "_" + range.first;
    }
    ASSERT_TRUE(db->Put(leveldb::WriteOptions(), index, listed).ok());
  }

  // With the relay stopped: the stored daily ranges of `code` share no day.
  void ExpectDisjointRanges(const std::string& code) {
    leveldb::DB* db = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(leveldb::Options(), dbPath, &db).ok());
    std::unique_ptr<leveldb::DB> owned(db);
    std::string index;
    ASSERT_TRUE(
        db->Get(leveldb::ReadOptions(), code + "_" + std::to_string(static_cast<int>(BEC::E_KLT_DAY)), &index)
            .ok());
    std::set<std::int64_t> days;
    std::vector<std::int64_t> twice;
    std::size_t from = 0;
    while (from < index.size()) {
      std::size_t bar = index.find('|', from);
      bar = bar == std::string::npos ? index.size() : bar;
      const std::string key = index.substr(from, bar - from);
      from = bar + 1;
      const std::size_t end = key.rfind('_');
      const std::size_t start = key.rfind('_', end - 1);
      for (std::int64_t day : Days(key.substr(start + 1, end - start - 1), key.substr(end + 1))) {
        if (!days.insert(day).second) {
          twice.push_back(day);
        }
      }
    }
    EXPECT_TRUE(twice.empty()) << twice.size() << " days listed twice (the first " << twice.front() << ") in "
                               << index;
  }

  std::vector<BEC::KLineDateReq> FetchRequests() {
    std::vector<BEC::KLineDateReq> out;
    for (envelope::Packet p : dataScript.Requests()) {
      if (p.getFuncName() == "getKLineByDate") {
        BEC::KLineDateReq req;
        p.get("req", req);
        out.push_back(req);
      }
    }
    return out;
  }

  std::atomic<int> fetches{0};
  std::atomic<int> errorResult{0};
  std::chrono::milliseconds delay{0};
  vqtest::PacketScript dataScript;
  vqtest::PacketScript subScript;
  vqtest::FrameServer data;
  vqtest::FrameServer sub;
  vqrelay::RelaySettings settings;
  std::string dbPath;
  std::unique_ptr<vqrelay::Halvorn> relay;  // destroyed before the servers
  std::unique_ptr<vqtest::RelayClient> client;
};

TEST_F(CacheTest, OnlyTheMissingSpansAreFetched) {
  struct Case {
    const char* name;
    std::vector<Span> seeds;  // queried first, in order
    Span request;
    std::vector<Span> fetched;  // every span fetched, the seeds' included
  };
  const Case cases[] = {
      {"no index", {}, {"20200105", "20200110"}, {{"20200105", "20200110"}}},
      {"inside a stored range",
       {{"20200101", "20200131"}},
       {"20200105", "20200110"},
       {{"20200101", "20200131"}}},
      {"past the end",
       {{"20200101", "20200131"}},
       {"20200120", "20200215"},
       {{"20200101", "20200131"}, {"20200131", "20200215"}}},
      {"between two",
       {{"20200101", "20200110"}, {"20200201", "20200210"}},
       {"20200115", "20200120"},
       {{"20200101", "20200110"}, {"20200201", "20200210"}, {"20200115", "20200120"}}},
      {"before the start",
       {{"20200201", "20200210"}},
       {"20200101", "20200205"},
       {{"20200201", "20200210"}, {"20200101", "20200201"}}},
      {"bridging two",
       {{"20200101", "20200110"}, {"20200120", "20200131"}},
       {"20200105", "20200125"},
       {{"20200101", "20200110"}, {"20200120", "20200131"}, {"20200110", "20200120"}}},
  };
  Start();
  int code = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a code of its own.
    const std::string prefix = std::to_string(++code);
    const std::size_t before = Fetched().size();
    auto ask = [&](const Span& span) {
      BEC::KLineDateReq req;
      req.code = prefix;
      req.frequency = BEC::E_KLT_DAY;
      req.beginDate = span.first;
      req.endDate = span.second;
      const std::optional<std::string> frame =
          client->Send(client->Frame(vqrelay::kTypeQuery, 1, 1, "kline", "getKLineByDate", &req));
      envelope::Packet packet;
      EXPECT_TRUE(frame && vqtest::DecodeFrame(*frame, packet));
      BEC::KLineDateRsp rsp;
      packet.get("rsp", rsp);
      std::vector<std::int64_t> dates;
      for (const BEC::KLineDesc& bar : rsp.bars) {
        dates.push_back(bar.date);
      }
      EXPECT_EQ(Days(span.first, span.second), dates);
    };
    for (const Span& seed : c.seeds) {
      ask(seed);
    }
    ask(c.request);
    ask(c.request);  // stored now: no further fetch
    std::vector<Span> fetched = Fetched();
    fetched.erase(fetched.begin(), fetched.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(c.fetched, fetched);
  }
  // The relay's own fetches ask for adjusted bars with tag 2 at 0.
  for (const BEC::KLineDateReq& req : FetchRequests()) {
    EXPECT_EQ(0, req.int2);
    EXPECT_TRUE(req.bool5);
  }
}

TEST_F(CacheTest, MergedRangeTakesTheFetchedBarOfASharedDay) {
  Start();
  Query("20200101", "20200131");
  const Answer answer = Query("20200120", "20200215");
  EXPECT_EQ(0, answer.code);
  ASSERT_EQ(Days("20200120", "20200215"), answer.dates);
  for (std::size_t i = 0; i < answer.dates.size(); ++i) {
    EXPECT_EQ(answer.dates[i] < 20200131 ? 1.0f : 2.0f, answer.closes[i]) << answer.dates[i];
  }
  // One range replaced the stored one: all of it answers with no fetch.
  EXPECT_EQ(Days("20200101", "20200215"), Query("20200101", "20200215").dates);
  EXPECT_EQ(2u, Fetched().size());
}

TEST_F(CacheTest, ARestartedRelayServesAStoredRangeWithoutTheDataServer) {
  Start();
  EXPECT_EQ(Days("20200101", "20200131"), Query("20200101", "20200131").dates);
  client.reset();
  relay.reset();
  Start();
  EXPECT_EQ(Days("20200110", "20200120"), Query("20200110", "20200120").dates);
  EXPECT_EQ(1u, Fetched().size());
}

TEST_F(CacheTest, TwoIdenticalQueriesAtOnceFetchOnce) {
  delay = std::chrono::milliseconds(300);
  Start();
  vqtest::RelayClient other(settings.listenUrl, settings.pushPrefix);
  Answer first, second;
  std::thread a([&] { first = Query("20200101", "20200131"); });
  std::thread b([&] { second = Query("20200101", "20200131", true, &other); });
  a.join();
  b.join();
  EXPECT_EQ(Days("20200101", "20200131"), first.dates);
  EXPECT_EQ(first.dates, second.dates);
  EXPECT_EQ(1u, Fetched().size());
}

// Ranges that must reach the data server every time: ending today or later,
// answered with an error, or asking for unadjusted bars (sent as the client
// sent them).
TEST_F(CacheTest, WhatIsNeverStored) {
  settings.today = "20200120";
  Start();
  Query("20200110", "20200120");
  Query("20200110", "20200120");
  EXPECT_EQ(2u, Fetched().size());

  Query("20200101", "20200105", false);
  const Answer unadjusted = Query("20200101", "20200105", false);
  EXPECT_EQ(0, unadjusted.code);
  EXPECT_EQ(Days("20200101", "20200105"), unadjusted.dates);
  std::vector<BEC::KLineDateReq> sent = FetchRequests();
  ASSERT_EQ(4u, sent.size());
  EXPECT_FALSE(sent[3].bool5);
  EXPECT_EQ(7, sent[3].int2);

  errorResult = 5;
  Query("20190101", "20190105");
  Query("20190101", "20190105");
  EXPECT_EQ(6u, Fetched().size());
  errorResult = 0;
  Query("20190101", "20190105");
  Query("20190101", "20190105");
  EXPECT_EQ(7u, Fetched().size());
}

// The data server's error answer reaches the client with its result code,
// whether the query takes the cached road or is passed on; the pipe status
// says the relay served it.
TEST_F(CacheTest, AnUpstreamErrorReachesTheClientOnEveryRoad) {
  Start();
  struct Road {
    const char* name;
    bool adjusted;
  };
  for (const Road& road : {Road{"cached", true}, Road{"proxied", false}}) {
    SCOPED_TRACE(road.name);
    errorResult = 5;
    Answer answer = Query("20190101", "20190105", road.adjusted);
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ(5, answer.result);
    EXPECT_TRUE(answer.dates.empty());
    errorResult = 0;
    answer = Query("20190101", "20190105", road.adjusted);
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ(0, answer.result);
    EXPECT_EQ(Days("20190101", "20190105"), answer.dates);
  }
}

TEST_F(CacheTest, WithoutADatabaseTheQueryFailsWithCode1) {
  dbPath = vqtest::CaseFolder() + "/file";
  { std::ofstream(dbPath) << "x"; }
  Start();
  const Answer answer = Query("20200101", "20200131");
  EXPECT_EQ(1, answer.code);
  EXPECT_TRUE(Fetched().empty());
}

}  // namespace

namespace {

// The request id, servant and function of the fixture's queries.
envelope::Packet QueryHead() {
  envelope::Packet head;
  head.setRequestId(77);
  head.setServantName("kline");
  head.setFuncName("getKLineByDate");
  return head;
}

// A stored range's frame as the data server sent it: the result 0 under ""
// and `rsp` under "rsp".
std::string ServerFrame(const BEC::KLineDateRsp& rsp) {
  envelope::Packet packet = vqtest::ReplyTo(QueryHead());
  packet.put("rsp", rsp);
  return vqtest::EncodeFrame(packet);
}

// The reply a client gets for the bars of `stored` dated begin to end: its
// own request id, servant and function, 0 under "", the success detail under
// "ipc" and the bars under "rsp", each packed afresh.
std::string ExpectedReply(const BEC::KLineDateRsp& stored, const std::string& begin, const std::string& end) {
  BEC::KLineDateRsp kept;
  kept.frequency = stored.frequency;
  for (const BEC::KLineDesc& bar : stored.bars) {
    if (std::stoll(begin) <= bar.date && bar.date <= std::stoll(end)) {
      kept.bars.push_back(bar);
    }
  }
  BEC::ResponseDetail ok;
  ok.type = vqrelay::kTypeQuery;
  ok.subType = vqrelay::kKindKLineByDate;
  ok.code = vqrelay::kReplyOk;
  envelope::Packet packet = vqtest::ReplyTo(QueryHead());
  packet.put("ipc", ok);
  packet.put("rsp", kept);
  return vqtest::EncodeFrame(packet);
}

// One bar a day from 10 January to 20 February 2020, every field set.
BEC::KLineDateRsp StoredBars(bool inDateOrder) {
  BEC::KLineDateRsp rsp;
  rsp.frequency = BEC::E_KLT_DAY;
  for (std::int64_t day : Days("20200110", "20200220")) {
    BEC::KLineDesc bar;
    bar.date = day;
    bar.time = day;
    bar.open = bar.high = 10.5f;
    bar.low = 9.25f;
    bar.close = static_cast<float>(day % 100);
    bar.volume = day * 3;
    bar.amount = -day;
    bar.barDate = day;
    rsp.bars.push_back(bar);
  }
  if (!inDateOrder) {
    std::swap(rsp.bars[2], rsp.bars[40]);
  }
  return rsp;
}

// Every slice of a stored range replies byte for byte as its bars packed
// afresh, the first time (the stored frame decoded whole) and the times
// after (the bars found by their marks), with bars in date order or not;
// ranges at and past the ends of the stored bars included. Nothing is
// fetched.
TEST_F(CacheTest, SlicesOfAStoredRangeReplyByteForByte) {
  struct Slice {
    const char* name;
    const char* begin;
    const char* end;
  };
  const Slice slices[] = {
      {"the whole stored range", "20200101", "20200331"}, {"every bar", "20200110", "20200220"},
      {"before the first bar", "20200101", "20200109"},   {"after the last bar", "20200221", "20200331"},
      {"the first bar alone", "20200110", "20200110"},    {"the last bar alone", "20200220", "20200220"},
      {"one bar inside", "20200201", "20200201"},         {"no day between two bars", "20200132", "20200199"},
      {"across the first bar", "20200105", "20200112"},   {"across the last bar", "20200218", "20200305"},
      {"start after end", "20200215", "20200115"},
  };
  for (bool inDateOrder : {true, false}) {
    SCOPED_TRACE(inDateOrder ? "bars in date order" : "two bars swapped");
    dbPath = vqtest::TempHome() + "/" + vqtest::UniqueName("slices");
    const BEC::KLineDateRsp stored = StoredBars(inDateOrder);
    StoreRange("20200101_20200331", ServerFrame(stored));
    Start();
    for (int round = 0; round < 2; ++round) {
      for (const Slice& slice : slices) {
        SCOPED_TRACE(slice.name);
        const std::optional<std::string> reply = Ask(slice.begin, slice.end);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(ExpectedReply(stored, slice.begin, slice.end), *reply);
      }
    }
    client.reset();
    relay.reset();
  }
  EXPECT_TRUE(Fetched().empty());
}

// A stored range whose frame does not decode answers every query inside it
// with the time-out reply, the first time and every time after, and is not
// fetched again.
TEST_F(CacheTest, AStoredRangeThatDoesNotDecodeTimesOutEveryTime) {
  envelope::Packet packet = vqtest::ReplyTo(QueryHead());
  packet.attributes["rsp"] = Orvex::protocol::Bytes{'\x0B', '\x08', '\x05'};  // a list cut short
  const std::string undecodableRsp = vqtest::EncodeFrame(packet);
  struct Stored {
    const char* name;
    std::string frame;
  };
  for (const Stored& entry : {Stored{"rsp cut short", undecodableRsp},
                              Stored{"not a frame", std::string("\0\0\0\x0Bgarbage", 11)}}) {
    SCOPED_TRACE(entry.name);
    dbPath = vqtest::TempHome() + "/" + vqtest::UniqueName("undecodable");
    StoreRange("20200101_20200331", entry.frame);
    Start();
    for (int round = 0; round < 3; ++round) {
      const Answer answer = Query("20200105", "20200110");
      EXPECT_EQ(vqrelay::kReplyTimedOut, answer.code);
      EXPECT_TRUE(answer.dates.empty());
    }
    client.reset();
    relay.reset();
  }
  EXPECT_TRUE(Fetched().empty());
}

// Every day of the span once, in order, as the data server has it.
void ExpectPeersBars(const Span& span, const Answer& answer) {
  SCOPED_TRACE(span.first + "-" + span.second);
  EXPECT_EQ(0, answer.code);
  ASSERT_EQ(Days(span.first, span.second), answer.dates);
  for (std::size_t i = 0; i < answer.dates.size(); ++i) {
    EXPECT_EQ(PeerVolume(answer.dates[i]), answer.volumes[i]) << answer.dates[i];
  }
}

// Spans of one year drawn from a fixed seed, one to 120 days long.
std::vector<Span> RandomSpans(unsigned seed, int count) {
  auto text = [](int day) {  // day 0..371 of a calendar of 31-day months
    return std::to_string(20210000 + (day / 31 + 1) * 100 + day % 31 + 1);
  };
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> first(0, 371);
  std::uniform_int_distribution<int> length(0, 119);
  std::vector<Span> spans;
  for (int i = 0; i < count; ++i) {
    const int begin = first(random);
    spans.emplace_back(text(begin), text(std::min(371, begin + length(random))));
  }
  return spans;
}

// Sequences of queries, each on a code of its own: every answer holds each
// day of its span once and equals the data server's bars, also after a
// restart, and the stored ranges of a code never share a day.
TEST_F(CacheTest, EveryAnswerHoldsEachDateOnce) {
  struct Sequence {
    const char* name;
    std::vector<Span> queries;
  };
  const Sequence sequences[] = {
      {"a stored range between the two ends",
       {{"20200101", "20200131"},
        {"20200301", "20200331"},
        {"20200501", "20200531"},
        {"20200115", "20200515"},
        {"20200701", "20200731"},
        {"20200310", "20200615"}}},
      {"both ends between stored ranges",
       {{"20200101", "20200110"},
        {"20200201", "20200210"},
        {"20200301", "20200310"},
        {"20200401", "20200410"},
        {"20200115", "20200405"}}},
      {"one request over three stored ranges",
       {{"20200105", "20200110"},
        {"20200201", "20200205"},
        {"20200301", "20200305"},
        {"20200101", "20200331"}}},
      {"random spans", RandomSpans(59, 40)},
  };
  const Span year{"20200101", "20211231"};
  Start();
  int code = 0;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const std::string name = "S" + std::to_string(++code);
    for (const Span& span : sequence.queries) {
      ExpectPeersBars(span, Query(span.first, span.second, true, nullptr, name));
    }
    ExpectPeersBars(year, Query(year.first, year.second, true, nullptr, name));
  }
  client.reset();
  relay.reset();
  code = 0;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    ExpectDisjointRanges("S" + std::to_string(++code));
  }
  Start();
  const std::size_t fetched = Fetched().size();
  code = 0;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    const std::string name = "S" + std::to_string(++code);
    ExpectPeersBars(year, Query(year.first, year.second, true, nullptr, name));
    for (const Span& span : sequence.queries) {
      ExpectPeersBars(span, Query(span.first, span.second, true, nullptr, name));
    }
  }
  EXPECT_EQ(fetched, Fetched().size()) << "the whole year is stored";
}

// A store written before merges took every range they covered: a merged
// range that holds March twice (its bars out of date order) and the March
// range still listed beside it. Each answer holds each day once, and the
// ranges the next merge writes share no day.
TEST_F(CacheTest, AStoreHoldingADayTwiceServesItOnce) {
  auto frame = [](const std::vector<Span>& spans) {
    BEC::KLineDateRsp rsp;
    rsp.frequency = BEC::E_KLT_DAY;
    for (const Span& span : spans) {
      for (std::int64_t day : Days(span.first, span.second)) {
        BEC::KLineDesc bar;
        bar.date = day;
        bar.volume = PeerVolume(day);
        rsp.bars.push_back(bar);
      }
    }
    return ServerFrame(rsp);
  };
  StoreRanges({{"20200101_20200615",
                frame({{"20200101", "20200531"}, {"20200301", "20200331"}, {"20200601", "20200615"}})},
               {"20200301_20200331", frame({{"20200301", "20200331"}})},
               {"20200701_20200731", frame({{"20200701", "20200731"}})}});
  Start();
  const Span spans[] = {{"20200305", "20200310"}, {"20200101", "20200615"}, {"20200305", "20200310"},
                        {"20200520", "20200705"}, {"20200101", "20201231"}, {"20200301", "20200331"}};
  for (const Span& span : spans) {
    ExpectPeersBars(span, Query(span.first, span.second));
  }
  client.reset();
  relay.reset();
  ExpectDisjointRanges("600000.SH");
}

// A second relay on a cache folder that a running one holds open does not
// start (its cached queries could only fail): one line names the folder and
// says it is in use. The first relay serves on.
TEST_F(CacheTest, ASecondRelayOnACacheFolderInUseDoesNotStart) {
  Start();
  vqtest::LogCapture log;
  vqrelay::RelaySettings second = settings;
  second.listenUrl = vqtest::UniqueIpcAddress("second");
  vqrelay::Halvorn other(second);
  other.setWorkers(1);
  other.setDbPath(dbPath);
  EXPECT_FALSE(other.start());
  EXPECT_EQ(1u, log.Count("[start] cache folder " + dbPath + " is in use by another relay"));
  ExpectPeersBars({"20200101", "20200131"}, Query("20200101", "20200131"));
}

}  // namespace
