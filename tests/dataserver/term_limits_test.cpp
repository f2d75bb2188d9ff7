// The bounds of the built vqserver-term, tried over its real pipe as a
// hostile or careless client would: the memory a large insert takes,
// requests past the size limit, and a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cutil/util_time.h"
#include "dataserver/rep_server.h"
#include "dataserver/term_request.h"
#include "local_time.h"
#include "peers/raw_ipc_client.h"
#include "result_shapes.h"
#include "term_process.h"
#include "test_env.h"

using vqtest::LocalMs;

namespace {

using vqtest::EmptyLineOfAStrategy;
using vqtest::EncodedEqual;
using vqtest::KlineReq;
using vqtest::LeftEmpty;
using vqtest::LongLine;
using vqtest::MakeBar;
using vqtest::ResultOfLines;
using vqtest::ShortLine;
using vqtest::TermProcess;
using vqtest::YearOfHundredSymbols;

// An insert of day bars on consecutive weekdays from 1900, of about `bytes`
// bytes.
PProtocol::QueryReq LargeInsert(std::size_t bytes) {
  PProtocol::QueryReq insert = KlineReq(2, "SHSE.600000", LocalMs("1900-01-01"), LocalMs("1900-01-01"));
  const std::size_t bar_bytes = vqtest::RequestFrame("insertkline", insert).size();
  insert.bars.push_back(MakeBar("SHSE.600000", LocalMs("1900-01-01"), 1));
  const std::size_t per_bar = vqtest::RequestFrame("insertkline", insert).size() - bar_bytes;
  insert.bars.clear();
  long long day = LocalMs("1900-01-01");
  while (insert.bars.size() * per_bar < bytes) {
    struct tm local;
    const time_t secs = day / 1000;
    localtime_r(&secs, &local);
    if (local.tm_wday != 0 && local.tm_wday != 6) {
      insert.bars.push_back(MakeBar("SHSE.600000", day, 10.0f + insert.bars.size() % 100));
    }
    day = BaseUtilT::DateTimeCutDay(day + 36 * 3600 * 1000LL);
  }
  insert.end_time = day;
  return insert;
}

TEST(TermLimits, ALargeInsertTakesASmallMultipleOfItsSize) {
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  GTEST_SKIP() << "a sanitizer's runtime keeps freed memory and shadows the rest: no figure to compare";
#endif
  const std::string url = vqtest::UniqueIpcAddress("big");
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  const PProtocol::QueryReq insert = LargeInsert(std::size_t(32) << 20);
  const std::string frame = vqtest::RequestFrame("insertkline", insert);
  const std::size_t before = server.PeakResidentBytes();
  ASSERT_GT(before, 0u);
  std::string reply;
  ASSERT_TRUE(server.Request(frame, 90000, "the insert", &reply));
  PProtocol::QueryRsp rsp;
  ASSERT_TRUE(vqtest::DecodeReply(reply, &rsp));
  EXPECT_EQ(rsp.error, 0);
  const std::size_t after = server.PeakResidentBytes();
  // At most the received frame and two decoded copies of its attributes at
  // once (the frame goes before the bars, some 1.7 times their encoded size,
  // are decoded), and a little for the store.
  EXPECT_LE(after - before, 3 * frame.size() + (std::size_t(16) << 20))
      << "insert of " << frame.size() << " bytes (" << insert.bars.size() << " bars): peak from " << before
      << " to " << after << " bytes, " << double(after - before) / frame.size() << " times the insert";
}

// A request larger than the server takes is refused by the transport from
// its length alone: the connection is dropped before anything is read or
// held, and the server goes on serving. A length of 2^62 must not reach the
// allocator either.
TEST(TermLimits, OversizeRequestsAreRefusedAtTheTransport) {
  const std::string url = vqtest::UniqueIpcAddress("huge");
  TermProcess server({"-v", "x"}, url);
  ASSERT_TRUE(server.WaitReady()) << server.Stderr();
  const std::size_t before = server.PeakResidentBytes();
  // The frame's length also counts the request's route (the request id, and
  // at most 32 bytes in all); past that nng refuses it.
  const std::uint64_t past = vqterm::ONE_G + 33;
  for (const std::uint64_t length : {past, std::uint64_t(1) << 62, ~std::uint64_t(0)}) {
    SCOPED_TRACE(length);
    vqtest::RawIpcClient client(url);
    ASSERT_TRUE(client.connected());
    // The server may close before the bytes behind the header are written.
    client.SendFrame(length, std::string("\x80\x00\x00\x01", 4) + std::string(64 * 1024, 'x'));
    EXPECT_TRUE(client.ClosedByPeer(10000));
    const auto rsp = vqtest::TermRequest(url, vqtest::RequestFrame("qrykline", KlineReq(1, "X", 1, 2)));
    ASSERT_TRUE(rsp.has_value());
    EXPECT_FALSE(rsp->empty());
  }
  EXPECT_LT(server.PeakResidentBytes() - before, std::size_t(16) << 20);
  const std::string err = server.Stderr();
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// Killed by a signal, the server would lose the log lines still queued and
// leave its store unclosed. Many requests queue many lines; the last reply's
// line and the store's closing line must both be in the log.
TEST(TermLimits, SigtermAndSigintStopTheServerCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
    const std::string url = vqtest::UniqueIpcAddress("stop");
    TermProcess server({"-v", "x"}, url, home);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    for (int i = 0; i < 300; ++i) {
      const auto reply = vqtest::TermRequest(
          url, vqtest::RequestFrame("qrykline", KlineReq(1, "SIG" + std::to_string(i), 1, 2)));
      ASSERT_TRUE(reply.has_value());
    }
    server.Signal(sig);
    EXPECT_EQ(server.Wait(), 0) << server.Stderr();
    EXPECT_EQ(server.TermSignal(), 0);
    const std::string log = vqtest::TermLog(home);
    EXPECT_NE(log.find("----------------SIG299"), std::string::npos);
    EXPECT_NE(log.find(sig == SIGTERM ? "stopping on SIGTERM" : "stopping on SIGINT"), std::string::npos);
    EXPECT_NE(log.find("store closed"), std::string::npos);
    EXPECT_EQ(log.rfind("store closed"), log.rfind("]  ") + 3) << "not the last line";
  }
}

// An insert at work when the signal comes is finished before the store
// closes: a server started again finds every bar of it.
TEST(TermLimits, AnInsertInFlightAtTheSignalIsFinished) {
  const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
  const std::string url = vqtest::UniqueIpcAddress("flight");
  const PProtocol::QueryReq insert = LargeInsert(std::size_t(2) << 20);
  {
    TermProcess server({"-v", "x"}, url, home);
    ASSERT_TRUE(server.WaitReady()) << server.Stderr();
    // The client waits for its reply on a socket of its own, closed once
    // the server has ended: a reply dropped at the stop is not waited for.
    nng_socket sock;
    ASSERT_EQ(nng_req0_open(&sock), 0);
    ASSERT_EQ(nng_dial(sock, url.c_str(), nullptr, 0), 0);
    const std::string frame = vqtest::RequestFrame("insertkline", insert);
    ASSERT_EQ(nng_send(sock, const_cast<char*>(frame.data()), frame.size(), 0), 0);
    std::thread client([sock] {
      nng_msg* reply = nullptr;
      if (nng_recvmsg(sock, &reply, 0) == 0) nng_msg_free(reply);
    });
    // The request has been decoded: the store work is under way.
    EXPECT_TRUE(vqtest::WaitForTermLog("----------------SHSE.600000", home));
    server.Signal(SIGTERM);
    // Well within the program's time limit, so that a stop that never ends
    // is reported with what the server wrote.
    EXPECT_EQ(server.Wait(60000), 0) << server.Stderr() << "\nits log:\n" << vqtest::TermLog(home);
    nng_close(sock);
    client.join();
  }
  TermProcess again({"-v", "x"}, url, home);
  ASSERT_TRUE(again.WaitReady()) << again.Stderr();
  PProtocol::QueryRsp rsp;
  const auto reply = vqtest::TermRequest(
      url, vqtest::RequestFrame("qrykline", KlineReq(1, "SHSE.600000", insert.begin_time, insert.end_time)),
      30000);
  ASSERT_TRUE(reply.has_value()) << again.Stderr() << "\nits log:\n" << vqtest::TermLog(home);
  ASSERT_TRUE(vqtest::DecodeReply(*reply, &rsp));
  EXPECT_EQ(rsp.error, 0);
  EXPECT_FALSE(rsp.need_fetch);
  EXPECT_EQ(rsp.bars.size(), insert.bars.size());
}

// ---- Requests crafted to take much more memory than their size

// A varint as the wire writes a count.
std::string Varint(std::uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
  return out;
}

// The bytes of `make(n)` under field 0, for a large n, made from the
// encodings of make(1) and make(2): they differ only in the count of the
// one list that n sizes and one more copy of its element, so the test
// never holds n elements itself.
template <class Req>
std::string CraftedReq(Req (*make)(int), std::size_t bytes, std::size_t* count) {
  auto encode = [make](int n) {
    Orvex::protocol::BaseOutputStream os;
    os.write(0, make(n));
    return std::string(os.getBuffer(), os.getLength());
  };
  const std::string one = encode(1), two = encode(2);
  std::size_t at = 0;
  while (at < one.size() && one[at] == two[at]) ++at;
  EXPECT_TRUE(at + 2 < one.size() && one[at] == 1 && two[at] == 2) << "no list count found";
  const std::size_t element_size = two.size() - one.size();
  const std::string element = one.substr(at + 2, element_size);
  EXPECT_EQ(two.substr(at + 2 + element_size, element_size), element);
  *count = bytes / element_size;
  std::string out = one.substr(0, at) + Varint(*count) + one[at + 1];
  out.reserve(out.size() + *count * element_size + one.size());
  for (std::size_t i = 0; i < *count; ++i) out += element;
  return out + one.substr(at + 2 + element_size);
}

template <class Req>
std::string CraftedFrame(const std::string& func, Req (*make)(int), std::size_t bytes, std::size_t* count) {
  envelope::Packet packet;
  packet.setRequestId(5);
  packet.setServantName("pp");
  packet.setFuncName(func);
  const std::string req = CraftedReq(make, bytes, count);
  packet.attributes["req"].assign(req.begin(), req.end());
  std::string frame;
  packet.encode(frame);
  return frame;
}

PProtocol::QueryReqBackResult InsertOf(const PProtocol::BackResult& result) {
  PProtocol::QueryReqBackResult req = vqtest::ResultReq(7, "token-1", "crafted");
  req.results.push_back(result);
  return req;
}

// Each request holds n copies of one small element in one list.
PProtocol::QueryReqBackResult EmptyTexts(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.texts.assign(n, std::string());
  return InsertOf(result);
}
PProtocol::QueryReqBackResult EmptyLogLines(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.logs.assign(n, PProtocol::LogInfo());
  return InsertOf(result);
}
// A query: stored, each result would be a synchronous write of its own.
PProtocol::QueryReqBackResult QueryWithEmptyResults(int n) {
  PProtocol::QueryReqBackResult req = vqtest::ResultReq(5, "token-1", "crafted");
  req.results.assign(n, PProtocol::BackResult());
  return req;
}
PProtocol::QueryReqBackResult EmptyDays(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.days.assign(n, PProtocol::OnedayInfo());
  return InsertOf(result);
}
PProtocol::QueryReqBackResult EmptyPositions(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.days[0].positions.assign(n, PProtocol::Position());
  return InsertOf(result);
}
PProtocol::QueryReqBackResult EmptyOrders(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.days[0].orders.assign(n, PProtocol::Order());
  return InsertOf(result);
}
PProtocol::QueryReqBackResult ShortTexts(int n) {
  PProtocol::BackResult result = vqtest::MakeResult(1, "crafted");
  result.texts.assign(n, std::string(16, 't'));
  return InsertOf(result);
}
PProtocol::QueryReqBackResult QueryWithEmptyTexts(int n) {
  PProtocol::QueryReqBackResult req = EmptyTexts(n);
  req.req_type = 5;
  return req;
}
PProtocol::QueryReqBackResult DeleteWithEmptyLogLines(int n) {
  PProtocol::QueryReqBackResult req = EmptyLogLines(n);
  req.req_type = 6;
  return req;
}
PProtocol::QueryReq EmptyBars(int n) {
  PProtocol::QueryReq req = KlineReq(2, "SHSE.600000", LocalMs("2020-01-02"), LocalMs("2020-01-03"));
  req.bars.assign(n, PProtocol::Bar());
  return req;
}
PProtocol::QueryReq QueryWithEmptyBars(int n) {
  PProtocol::QueryReq req = EmptyBars(n);
  req.req_type = 1;
  return req;
}

// The time a case of crafted requests may take in all, within ctest's limit
// of 240 s for it (tests/dataserver/CMakeLists.txt), so that a lost reply
// fails with what the test saw before ctest ends the program; one server's
// run of a row takes a few seconds in a sanitizer build, some tens on a
// loaded machine.
constexpr auto kCraftedCaseBudget = std::chrono::seconds(200);
std::chrono::steady_clock::time_point g_crafted_deadline;

// What is left of the running case's budget, in ms (at least 1).
int CraftedMsLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(g_crafted_deadline -
                                                                          std::chrono::steady_clock::now());
  return int(std::max<long long>(1, left.count()));
}

// A request of a crafted case to `server` under what is left of the case's
// budget; its reply, or a failure saying which step got none and how the
// server stands.
::testing::AssertionResult CraftedRequest(TermProcess& server, const std::string& request,
                                          const std::string& what, std::string* reply) {
  return server.Request(request, CraftedMsLeft(), what, reply);
}

struct CraftedCase {
  const char* name;
  std::function<std::string(std::size_t bytes, std::size_t* count)> frame;
  bool refused;  // else answered (and stored, for an insert)
  // For a valid insert: checks, over the server's address, that what was
  // stored reads back equal to what was sent.
  std::function<void(TermProcess& server)> read_back = nullptr;
};

template <class Req>
std::function<std::string(std::size_t, std::size_t*)> Crafted(const char* func, Req (*make)(int)) {
  return
      [func, make](std::size_t bytes, std::size_t* count) { return CraftedFrame(func, make, bytes, count); };
}

// Many attributes (walked for "req", not kept), or many entries in the
// envelope's own context map (map nodes of tens of bytes for a few bytes
// each). A quarter of the size of the other cases: the test builds the map
// itself.
std::string ManyAttributes(std::size_t bytes, std::size_t* count) {
  envelope::Packet packet;
  packet.setRequestId(5);
  packet.setServantName("pp");
  packet.setFuncName("qrykline");
  packet.put("req", KlineReq(1, "X", 1, 2));
  for (*count = 0; *count * 40 < bytes; ++*count) packet.attributes["a" + std::to_string(*count)];
  std::string frame;
  packet.encode(frame);
  return frame;
}
std::string ManyContextEntries(std::size_t bytes, std::size_t* count) {
  envelope::Packet packet;
  packet.setRequestId(5);
  packet.setServantName("pp");
  packet.setFuncName("qrykline");
  packet.put("req", KlineReq(1, "X", 1, 2));
  for (*count = 0; *count * 40 < bytes; ++*count) packet.context["c" + std::to_string(*count)];
  std::string frame;
  packet.encode(frame);
  return frame;
}

// The size of the requests the memory cases send: 16 MiB, or
// VQ_TERM_LIMITS_MIB mebibytes when set (the figures in the README are
// taken at 64 and 128); 4 MiB under a sanitizer, which measures nothing.
std::size_t MeasuredRequestBytes() {
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  return std::size_t(4) << 20;
#else
  const char* mib = std::getenv("VQ_TERM_LIMITS_MIB");
  return std::size_t(mib != nullptr && std::atoi(mib) > 0 ? std::atoi(mib) : 16) << 20;
#endif
}

// A refused request is answered under its own id and names (every crafted
// request is id 5 of servant "pp"; its function begins the case's name) with
// its function's reply reporting the failure: error 1 and nothing to fetch
// for the K-line functions, code 1 and the refusal's text for the result
// store.
void ExpectRefusalReply(const std::string& reply, const std::string& case_name) {
  const std::string func = case_name.substr(0, case_name.find(','));
  ASSERT_NE(reply, "") << "the refusal went unanswered";
  envelope::Packet header;
  if (func == "qrykline" || func == "insertkline") {
    PProtocol::QueryRsp rsp;
    ASSERT_TRUE(vqtest::DecodeReply(reply, &rsp, &header));
    EXPECT_EQ(rsp.error, 1);
    EXPECT_FALSE(rsp.need_fetch);
  } else {
    PProtocol::QueryRspBackResult rsp;
    ASSERT_TRUE(vqtest::DecodeReply(reply, &rsp, &header));
    EXPECT_EQ(rsp.code, 1);
    EXPECT_NE(rsp.text.find("\"" + func + "\" request refused: its "), std::string::npos) << rsp.text;
    EXPECT_NE(rsp.text.find(" times its size in memory"), std::string::npos) << rsp.text;
    EXPECT_TRUE(rsp.results.empty());
  }
  EXPECT_EQ(header.getRequestId(), 5);
  EXPECT_EQ(header.getServantName(), "pp");
  EXPECT_EQ(header.getFuncName(), func);
}

// Sends each request to a server of its own and checks what it took: at
// most kResultMemoryFactor times its size, whatever it holds (its frame
// while it is read, what it decodes into, then the record made for the
// store and the store's own copies of it), and a little for the store and
// the allocator. Before the bound, a result of empty texts took 17 times
// the request; before requests were read in place and records written at
// their size, a result of 16-byte texts took 8.
void RunCrafted(const std::vector<CraftedCase>& cases) {
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  constexpr bool kMeasured = false;  // a sanitizer's runtime keeps freed memory and shadows the rest
#else
  constexpr bool kMeasured = true;
#endif
  g_crafted_deadline = std::chrono::steady_clock::now() + kCraftedCaseBudget;
  const std::size_t bytes = MeasuredRequestBytes();
  for (const CraftedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string home = vqtest::TempHome() + "/" + vqtest::UniqueName("home");
    const std::string url = vqtest::UniqueIpcAddress("crafted");
    TermProcess server({"-v", "x"}, url, home);
    ASSERT_TRUE(server.WaitReady(std::min(CraftedMsLeft(), 30000))) << "the server's start\n"
                                                                    << server.Report();
    std::size_t count = 0;
    const std::string frame = c.frame(bytes, &count);
    const std::size_t before = server.PeakResidentBytes();
    std::string reply;
    ASSERT_TRUE(CraftedRequest(server, frame, "the crafted request", &reply));
    const std::size_t after = server.PeakResidentBytes();
    if (c.refused) {
      ExpectRefusalReply(reply, c.name);
      EXPECT_TRUE(vqtest::WaitForTermLog("request refused: its ", home)) << vqtest::TermLog(home);
    } else {
      EXPECT_NE(reply, "");
      EXPECT_EQ(vqtest::TermLog(home).find("request refused"), std::string::npos);
    }
    if (kMeasured) {
      std::printf("[ peak     ] %-36s %10zu bytes %9zu elements %5.2f times\n", c.name, frame.size(), count,
                  double(after - before) / frame.size());
      EXPECT_LE(after - before, Orvex::protocol::kResultMemoryFactor * frame.size() + (std::size_t(16) << 20))
          << frame.size() << " bytes (" << count << " elements): peak from " << before << " to " << after
          << " bytes, " << double(after - before) / frame.size() << " times the request";
    }
    if (c.read_back) c.read_back(server);
    // The server still serves.
    std::string next;
    ASSERT_TRUE(CraftedRequest(server, vqtest::RequestFrame("qrykline", KlineReq(1, "X", 1, 2)),
                               "a small request after it", &next));
    EXPECT_NE(next, "");
  }
}

// A result as a run of the kit hands it over, of about `bytes` encoded:
// each trading day with a few positions and orders of real figures and
// texts, and a log line per day.
PProtocol::BackResult ValidResult(std::size_t bytes, std::size_t* days) {
  PProtocol::BackResult result = vqtest::MakeResult(42, "crafted");
  result.days.clear();
  result.logs.clear();
  std::size_t size = 0;
  for (int d = 0; size < bytes; ++d) {
    const std::string date = std::to_string(2000 + d / 250) + "-" + std::to_string(1 + d % 250);
    PProtocol::OnedayInfo day;
    day.trade_date = date;
    for (int i = 0; i < 4; ++i) {
      PProtocol::Position position;
      position.account_id = "a3f09c1e-7d42-4b8e-9c55-0e6f2d1b7a90";
      position.account_name = "backtest";
      position.symbol = "SHSE.60" + std::to_string(1000 + i);
      position.volume = 100 * (d + i + 1);
      position.vwap = 10.25 + i;
      position.amount = position.vwap * position.volume;
      position.price = 10.5 + i * 0.01 * d;
      position.available = position.volume;
      position.updated_at = 1577923200000LL + d * 86400000LL;
      day.positions.push_back(position);
      PProtocol::Order order;
      order.strategy_id = "crafted";
      order.account_id = position.account_id;
      order.cl_ord_id = std::to_string(d * 10 + i);
      order.order_id = order.cl_ord_id;
      order.symbol = position.symbol;
      order.side = 1 + i % 2;
      order.status = 3;
      order.price = position.price;
      order.volume = 100;
      order.filled_volume = 100;
      order.filled_vwap = position.price;
      order.filled_amount = 100 * position.price;
      order.filled_commission = 0.3 * position.price;
      order.created_at = position.updated_at;
      order.updated_at = position.updated_at;
      day.orders.push_back(order);
    }
    day.cash.account_id = "a3f09c1e-7d42-4b8e-9c55-0e6f2d1b7a90";
    day.cash.nav = 1000000 + d;
    day.cash.available = 500000 - d;
    day.pnl_ratio = 0.0001 * d;
    day.day_return = 0.00001 * (d % 17);
    PProtocol::LogInfo log;
    log.level = 600;
    log.message = date + " bought 100 SHSE.601000 at 10.25";
    log.time = 1577923200000LL + d * 86400000LL;
    log.category = "order";
    log.strategy_id = "crafted";
    size += Orvex::protocol::EncodedSize(0, day) + Orvex::protocol::EncodedSize(0, log);
    result.days.push_back(std::move(day));
    result.logs.push_back(std::move(log));
  }
  *days = result.days.size();
  return result;
}

std::string ValidResultInsert(std::size_t bytes, std::size_t* days) {
  return vqtest::RequestFrame("insertback", InsertOf(ValidResult(bytes, days)));
}

// The stored result, asked for by its id, encodes as the one sent.
void ValidResultReadsBack(TermProcess& server) {
  std::size_t days = 0;
  const PProtocol::BackResult sent = ValidResult(MeasuredRequestBytes(), &days);
  std::string reply;
  ASSERT_TRUE(CraftedRequest(server,
                             vqtest::RequestFrame("qryback", vqtest::ResultReq(5, "token-1", "crafted", 42)),
                             "the read back", &reply));
  PProtocol::QueryRspBackResult rsp;
  ASSERT_TRUE(vqtest::DecodeReply(reply, &rsp));
  ASSERT_EQ(rsp.results.size(), 1u);
  EXPECT_EQ(rsp.results[0].days.size(), days);
  EXPECT_TRUE(EncodedEqual(rsp.results[0], sent));
}

std::string ValidBarsInsert(std::size_t bytes, std::size_t* bars) {
  const PProtocol::QueryReq insert = LargeInsert(bytes);
  *bars = insert.bars.size();
  return vqtest::RequestFrame("insertkline", insert);
}

// The stored bars, asked for in spans a query may walk, encode as the ones
// sent.
void ValidBarsReadBack(TermProcess& server) {
  const PProtocol::QueryReq insert = LargeInsert(MeasuredRequestBytes());
  std::vector<PProtocol::Bar> got;
  const long long span = 200000LL * 86400 * 1000;
  for (long long from = insert.begin_time; from <= insert.end_time;
       from = BaseUtilT::DateTimeCutDay(from + span + 12 * 3600 * 1000LL)) {
    // Spans end at a local midnight, so that no day is asked for twice.
    const long long next = BaseUtilT::DateTimeCutDay(from + span + 12 * 3600 * 1000LL);
    const long long to = std::min<long long>(insert.end_time, next - 1);
    std::string reply;
    ASSERT_TRUE(CraftedRequest(server, vqtest::RequestFrame("qrykline", KlineReq(1, "SHSE.600000", from, to)),
                               "the read back", &reply));
    PProtocol::QueryRsp rsp;
    ASSERT_TRUE(vqtest::DecodeReply(reply, &rsp));
    ASSERT_EQ(rsp.error, 0);
    got.insert(got.end(), rsp.bars.begin(), rsp.bars.end());
  }
  ASSERT_EQ(got.size(), insert.bars.size());
  PProtocol::BarVec sent, stored;
  sent.bars = insert.bars;
  stored.bars = std::move(got);
  EXPECT_TRUE(EncodedEqual(stored, sent));
}

// Elements of one byte on the wire (empty texts) or of a few bytes (log
// lines left empty, context entries) would take 10 to 32 times their size
// in memory: whatever the request kind, such a request is refused, with a
// log line saying why, having taken little more than its own frame, and
// answered as a failure that tells the client so.
TEST(TermLimits, CraftedRequestsOfTinyElementsAreRefusedWithinTheBound) {
  RunCrafted({
      {"insertback, empty texts", Crafted("insertback", &EmptyTexts), true},
      {"insertback, empty log lines", Crafted("insertback", &EmptyLogLines), true},
      {"qryback, empty texts", Crafted("qryback", &QueryWithEmptyTexts), true},
      {"delback, empty log lines", Crafted("delback", &DeleteWithEmptyLogLines), true},
      {"qrykline, many context entries", &ManyContextEntries, true},
  });
}

// Denser elements (structures of numbers, structures of which most is
// numbers, texts of 16 bytes: 3.7 times their size at most) fit the bound:
// such requests are answered, and stored when they are inserts, within it.
// Attributes beside "req" are checked, not kept, so that many of them cost
// nothing. The results of dense parts are a case of their own: each row
// builds, sends, decodes and stores megabytes of small elements, which under
// a sanitizer on a loaded machine takes tens of seconds.
TEST(TermLimits, CraftedRequestsOfDenseSmallElementsAreAnsweredWithinTheBound) {
  RunCrafted({
      {"qryback, empty results", Crafted("qryback", &QueryWithEmptyResults), false},
      {"insertback, empty days", Crafted("insertback", &EmptyDays), false},
      {"insertkline, empty bars", Crafted("insertkline", &EmptyBars), false},
      {"qrykline, empty bars", Crafted("qrykline", &QueryWithEmptyBars), false},
      {"qrykline, many attributes", &ManyAttributes, false},
  });
}
TEST(TermLimits, CraftedResultsOfDenseSmallPartsAreStoredWithinTheBound) {
  RunCrafted({
      {"insertback, empty positions", Crafted("insertback", &EmptyPositions), false},
      {"insertback, empty orders", Crafted("insertback", &EmptyOrders), false},
      {"insertback, texts of 16 bytes", Crafted("insertback", &ShortTexts), false},
  });
}

// ---- Results of real shapes, of fixed sizes

// A case that inserts `make()` and, when it is stored, reads it back equal.
CraftedCase ShapeCase(const char* name, PProtocol::BackResult (*make)(), bool refused) {
  CraftedCase c{name,
                [make](std::size_t, std::size_t* count) {
                  const PProtocol::BackResult result = make();
                  *count = result.logs.size() + result.days.size();
                  return vqtest::RequestFrame("insertback", InsertOf(result), 5);
                },
                refused};
  if (!refused) {
    c.read_back = [make](TermProcess& server) {
      std::string reply;
      ASSERT_TRUE(CraftedRequest(
          server, vqtest::RequestFrame("qryback", vqtest::ResultReq(5, "token-1", "crafted", 42)),
          "the read back", &reply));
      // The reply holds the result as densely as the request did: it is
      // read under the request's bound.
      PProtocol::QueryRspBackResult rsp;
      vqterm::RequestReader(reply.data(), reply.size(), "rsp").Read(rsp);
      ASSERT_EQ(rsp.results.size(), 1u);
      EXPECT_TRUE(EncodedEqual(rsp.results[0], make()));
    };
  }
  return c;
}

// Every result a backtest makes is stored and reads back as it was sent,
// however short its log lines: the bound falls only past the densest of
// them, between 10,000 and 100,000 log lines left wholly empty (12.7 times
// their bytes in memory), which no run writes.
TEST(TermLimits, ResultsOfEveryRealShapeAreStored) {
  RunCrafted({
      ShapeCase(
          "insertback, 1,000 empty log lines", [] { return ResultOfLines(1000, &EmptyLineOfAStrategy); },
          false),
      ShapeCase(
          "insertback, 100,000 empty log lines", [] { return ResultOfLines(100000, &EmptyLineOfAStrategy); },
          false),
      ShapeCase(
          "insertback, 100,000 short log lines", [] { return ResultOfLines(100000, &ShortLine); }, false),
      ShapeCase(
          "insertback, 1,000 log lines of 4 KB", [] { return ResultOfLines(1000, &LongLine); }, false),
      ShapeCase("insertback, a year of 100 symbols", &YearOfHundredSymbols, false),
      ShapeCase(
          "insertback, 10,000 log lines left empty", [] { return ResultOfLines(10000, &LeftEmpty); }, false),
      ShapeCase(
          "insertback, 100,000 log lines left empty", [] { return ResultOfLines(100000, &LeftEmpty); }, true),
  });
}

// Valid inserts as the kit sends them are stored within the bound too, and
// read back as they were sent.
TEST(TermLimits, ValidLargeInsertsAreStoredWithinTheBoundAndReadBackEqual) {
  RunCrafted({
      {"insertback, a valid result", &ValidResultInsert, false, &ValidResultReadsBack},
      {"insertkline, valid day bars", &ValidBarsInsert, false, &ValidBarsReadBack},
  });
}

}  // namespace
