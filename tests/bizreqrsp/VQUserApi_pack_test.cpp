// Every packer of the request client: the frame decodes to the envelope,
// routing details and request structure the request table prescribes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bizreqrsp/VQUserApi.h"
#include "cutil/tc_des.h"
#include "cutil/vqapi_tables.h"

namespace {

using VQApi::Frame;
using VQApi::VQUserApi;

// Both clientId and pipeId of a frame are expected to hold this text, because the fixture sets it
// as the pipe id before anything is packed.
constexpr char kPipeId[] = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// "没有TLV新增的时候非getdate都是转发的话，没影响" in GBK.
const std::string kFinaRemark =
    "\xC3\xBB\xD3\xD0"
    "TLV"
    "\xD0\xC2\xD4\xF6\xB5\xC4\xCA\xB1\xBA\xF2\xB7\xC7"
    "getdate"
    "\xB6\xBC\xCA\xC7\xD7\xAA\xB7\xA2\xB5\xC4\xBB\xB0\xA3\xAC\xC3\xBB\xD3\xB0\xCF\xEC";

// Decodes a packed frame after checking that it starts with its own length.
envelope::Packet Decode(const Frame& frame) {
  EXPECT_GE(frame.size(), 4u);
  // Read as unsigned so that bytes from 0x80 up are not sign-extended when widened. The prefix is
  // big-endian and counts its own four bytes: a frame of 300 bytes in all starts with 00 00 01 2C,
  // which gives 1 * 256 + 44 = 300.
  const auto* b = reinterpret_cast<const unsigned char*>(frame.data());
  const std::size_t prefix =
      (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  EXPECT_EQ(prefix, frame.size());
  envelope::Packet packet;
  std::size_t length = frame.size();
  // The length is compared once more after decoding: it must still be the whole frame, prefix
  // included.
  packet.decode(frame.data(), length);
  EXPECT_EQ(length, frame.size());
  return packet;
}

// T has to be the structure the packer stored under "req"; each check names it explicitly.
template <class T>
T Req(envelope::Packet& packet) {
  return packet.get<T>("req");
}

// These codes are already in the wire form and must come out unchanged, whereas the bar and list
// packers take texts such as "SHSE.600000" and translate them to "0101600000".
const std::vector<std::string> kCodes = {"0101600000", "0000000001"};

// One row of the request table: pack builds the frame, and all fields after it are what the
// decoded frame must show. The type and sub_type values are compared with the routing details
// under "ipc", not with the request structure.
struct PackCase {
  const char* name;
  std::function<std::unique_ptr<Frame>(VQUserApi&)> pack;
  int id;
  const char* servant;
  const char* func;
  int type;
  int sub_type;
  std::string remark;
  std::function<void(envelope::Packet&)> check;  // the "req" structure
};

// Checks a last-bars request made with the arguments 4, 1000, 20: 4 becomes the daily frequency,
// 1000 the count and 20 the offset. Only the two flags depend on the adjustment: 0 gives
// false/false, 1 true/false, 2 false/true, and 3 the same as 1. The flags are captured by value
// because the check runs after this function has returned.
std::function<void(envelope::Packet&)> KLineN(bool bool5, bool bool200) {
  return [=](envelope::Packet& p) {
    auto req = Req<BEC::KLineReq>(p);
    EXPECT_EQ(req.code, "0101600000");
    EXPECT_EQ(req.frequency, BEC::E_KLT_DAY);
    EXPECT_EQ(req.int2, 0);
    EXPECT_EQ(req.offset, 20);
    EXPECT_EQ(req.count, 1000);
    EXPECT_EQ(req.bool5, bool5);
    EXPECT_EQ(req.bool200, bool200);
  };
}

// Here 7 becomes the one-minute frequency, and bool5 is false for the adjustments 0 and 2 but true
// for 1 and for the unlisted 5. Dates that do not parse, such as "" or "2019", are expected as
// 19900101. The lambda keeps the bare pointers, so begin and end must outlive it; string literals
// do.
std::function<void(envelope::Packet&)> KLineByDate(const char* begin, const char* end, bool bool5) {
  return [=](envelope::Packet& p) {
    auto req = Req<BEC::KLineDateReq>(p);
    EXPECT_EQ(req.code, "0001000001");
    EXPECT_EQ(req.frequency, BEC::E_KLT_1MIN);
    EXPECT_EQ(req.int2, 0);
    EXPECT_EQ(req.beginDate, begin);
    EXPECT_EQ(req.endDate, end);
    EXPECT_EQ(req.bool5, bool5);
  };
}

// Shared by the index and plate list requests, whose structures have the same field names. Only
// the code varies; the numbers the rows pass last, 5 and 20, appear in none of the fields checked
// here.
template <class T>
std::function<void(envelope::Packet&)> StockList(const char* code) {
  return [=](envelope::Packet& p) {
    auto req = Req<T>(p);
    EXPECT_EQ(req.code, code);
    EXPECT_EQ(req.enum1, 39);
    EXPECT_EQ(req.enum2, 1);
    EXPECT_EQ(req.int3, 0);
    EXPECT_EQ(req.int4, 0);
  };
}

// The market is compared as a number because texts without a match are expected as 0: "SH" gives
// 1, while "XX" and "SHSE" both give 0.
std::function<void(envelope::Packet&)> Holiday(int market, int year) {
  return [=](envelope::Packet& p) {
    auto req = Req<QUOTE::HoliDayReq>(p);
    EXPECT_EQ(static_cast<int>(req.market), market);
    EXPECT_EQ(req.year, year);
  };
}

// The action is the packer's second argument, 0 to subscribe and 1 to unsubscribe; both directions
// share one servant, function and request type.
std::function<void(envelope::Packet&)> Subscription(int action) {
  return [=](envelope::Packet& p) {
    auto req = Req<QUOTE::SubInfoReq>(p);
    EXPECT_EQ(req.codes, kCodes);
    EXPECT_EQ(static_cast<int>(req.action), action);
    EXPECT_EQ(req.biz, "realtime");
  };
}

// Used directly by the heartbeat test rather than through a table row, since a row needs an id
// chosen by the caller and heartbeats draw their own.
std::function<void(envelope::Packet&)> HeartbeatReq() {
  return [](envelope::Packet& p) { EXPECT_EQ(Req<QUOTE::Heartbeat>(p).int0, 0); };
}

// Rows pass their request id in and expect it back, so several rows may use the same id (25, 26,
// 28) without disturbing each other. A new packer that takes its id from the caller is covered by
// adding a row here.
std::vector<PackCase> Cases() {
  using A = VQUserApi;
  return {
      {"subscribe", [](A& a) { return a.PackSubscribe(21, 0, kCodes); }, 21, "Subscrible", "doSubscrible", 3,
       6, "", Subscription(0)},
      {"unsubscribe", [](A& a) { return a.PackSubscribe(22, 1, kCodes); }, 22, "Subscrible", "doSubscrible",
       3, 6, "", Subscription(1)},
      {"financial factors",
       [](A& a) { return a.PackGetFinaData(23, kCodes, "first", "second", 77, 20200101, 20201231, "last"); },
       23, "FinaFactorServer", "getFinaFactorData", 1, 11, kFinaRemark,
       [](envelope::Packet& p) {
         // The texts do not land in argument order: the packer's final argument goes to string0,
         // and the two after the codes go to string1 and string2. The values are all different so
         // that a swap shows up.
         auto req = Req<VJQUOTE::FinaFactorDataReq>(p);
         EXPECT_EQ(req.string0, "last");
         EXPECT_EQ(req.string1, "first");
         EXPECT_EQ(req.string2, "second");
         EXPECT_EQ(req.codes, kCodes);
         EXPECT_EQ(req.beginDate, 20200101);
         EXPECT_EQ(req.endDate, 20201231);
         EXPECT_EQ(req.long6, 77);
       }},
      {"quote", [](A& a) { return a.PackGetQuote(kCodes, 24); }, 24, "quote", "getQuote", 1, 11, "",
       [](envelope::Packet& p) { EXPECT_EQ(Req<BEC::QuoteReq>(p).codes, kCodes); }},
      {"last bars, adjustment 0",
       [](A& a) { return a.PackGetSingleKLineN(25, "SHSE.600000", 4, 1000, 20, 0); }, 25, "quote", "getKLine",
       1, 10, "", KLineN(false, false)},
      {"last bars, adjustment 1",
       [](A& a) { return a.PackGetSingleKLineN(25, "SHSE.600000", 4, 1000, 20, 1); }, 25, "quote", "getKLine",
       1, 10, "", KLineN(true, false)},
      {"last bars, adjustment 2",
       [](A& a) { return a.PackGetSingleKLineN(25, "SHSE.600000", 4, 1000, 20, 2); }, 25, "quote", "getKLine",
       1, 10, "", KLineN(false, true)},
      {"last bars, adjustment 3 keeps the defaults",
       [](A& a) { return a.PackGetSingleKLineN(25, "SHSE.600000", 4, 1000, 20, 3); }, 25, "quote", "getKLine",
       1, 10, "", KLineN(true, false)},
      {"bars by date, adjustment 0",
       [](A& a) {
         // The end date carries a time of day on purpose: only the date part may survive, so
         // "2019-12-31 15:00:00" becomes "20191231".
         return a.PackGetKLineByDate(26, "SZSE.000001", "2019-01-02", "2019-12-31 15:00:00", 7, 0);
       },
       26, "kline", "getKLineByDate", 1, 1, "", KLineByDate("20190102", "20191231", false)},
      {"bars by date, adjustment 1",
       [](A& a) { return a.PackGetKLineByDate(26, "SZSE.000001", "2019-01-02", "2019-12-31", 7, 1); }, 26,
       "kline", "getKLineByDate", 1, 1, "", KLineByDate("20190102", "20191231", true)},
      {"bars by date, adjustment 2",
       [](A& a) { return a.PackGetKLineByDate(26, "SZSE.000001", "2019-01-02", "2019-12-31", 7, 2); }, 26,
       "kline", "getKLineByDate", 1, 1, "", KLineByDate("20190102", "20191231", false)},
      {"bars by date, other adjustment, dates that do not parse",
       [](A& a) { return a.PackGetKLineByDate(26, "SZSE.000001", "", "2019", 7, 5); }, 26, "kline",
       "getKLineByDate", 1, 1, "", KLineByDate("19900101", "19900101", true)},
      {"ranking set", [](A& a) { return a.PackGetQuoteSet(27, 101); }, 27, "QuotePCSort", "getPCQuoteSort", 1,
       2, "",
       [](envelope::Packet& p) {
         // Only plateType comes from the caller; the remaining values are the packer's fixed
         // settings.
         auto req = Req<QUOTE::VJQuoteSortReq>(p);
         EXPECT_EQ(req.plateType, 101);
         EXPECT_EQ(req.enum1, 39);
         EXPECT_EQ(req.enum2, 1);
         EXPECT_EQ(req.int3, 0);
         EXPECT_EQ(req.int4, 0);
         EXPECT_EQ(req.list5, (std::vector<int>{0, 2}));
       }},
      {"index constituents", [](A& a) { return a.PackGetIndexConstituents(28, "SZSE.399001", 5); }, 28,
       "QuotePCSort", "getPCQuoteIndexStockListSort", 1, 3, "",
       StockList<QUOTE::VJQuoteIndexStockListReq>("0005399001")},
      {"constituents (same request)", [](A& a) { return a.PackGetConstituents(28, "SZSE.399001", 5); }, 28,
       "QuotePCSort", "getPCQuoteIndexStockListSort", 1, 3, "",
       StockList<QUOTE::VJQuoteIndexStockListReq>("0005399001")},
      {"plate stock list", [](A& a) { return a.PackGetPlateStockList(29, "SHSE.880001", 20); }, 29,
       "QuotePCSort", "getPCQuotePlateStockListSort", 1, 4, "",
       StockList<QUOTE::VJQuotePlateStockListReq>("0120880001")},
      {"holidays", [](A& a) { return a.PackGetHoliday(30, "SH", 2020); }, 30, "quote", "getHoliDay", 1, 5, "",
       Holiday(1, 2020)},
      {"holidays of a market outside the table", [](A& a) { return a.PackGetHoliday(30, "XX", 2021); }, 30,
       "quote", "getHoliDay", 1, 5, "", Holiday(0, 2021)},
      {"holidays of a market text without enumeration name",
       [](A& a) { return a.PackGetHoliday(30, "SHSE", 2021); }, 30, "quote", "getHoliDay", 1, 5, "",
       Holiday(0, 2021)},
      {"login", [](A& a) { return a.PackLogin(31); }, 31, "account", "doLogin", 1, 0, "",
       [](envelope::Packet& p) {
         // Only the size of the password is checked here; its bytes are compared in the test of
         // set_token.
         auto req = Req<BEC::LoginReq>(p);
         EXPECT_EQ(req.enum3, 2);
         EXPECT_EQ(req.accountInfo.userName, "user");
         EXPECT_EQ(req.accountInfo.encryptedPassword.size(), 8u);
       }},
  };
}

// A client with pipe id and token but no link: packing needs no connection, so these tests never
// open one.
class Packers : public ::testing::Test {
 protected:
  void SetUp() override {
    api.set_pipe_id(kPipeId);
    api.set_token("user", "secret");
  }

  // Declared before api, which is given its address: members are destroyed in reverse order, so
  // the manager outlives the client.
  VQApi::GlobalQueueMgr manager;
  VQUserApi api{&manager};
};

// Checks the routing details, which travel under "ipc" apart from the request structure. Client
// and pipe are separate parameters because the pipe request fills them differently from the other
// requests.
void ExpectRouting(envelope::Packet& packet, int type, int sub_type, const std::string& client,
                   const std::string& pipe, const std::string& remark) {
  auto detail = packet.get<BEC::RequestDetail>("ipc");
  EXPECT_EQ(detail.type, type);
  EXPECT_EQ(detail.subType, sub_type);
  EXPECT_EQ(detail.clientId, client);
  EXPECT_EQ(detail.pipeId, pipe);
  EXPECT_EQ(detail.remark, remark);
}

TEST_F(Packers, EveryRequestDecodesToItsRow) {
  for (const PackCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Frame> frame = c.pack(api);
    // A packer that returns nothing ends the whole test here, before the frame is dereferenced;
    // the trace names the row.
    ASSERT_NE(frame, nullptr);
    envelope::Packet packet = Decode(*frame);
    EXPECT_EQ(packet.vqbase::RequestPacket::version, 3);
    EXPECT_EQ(packet.getRequestId(), c.id);
    EXPECT_EQ(packet.getServantName(), c.servant);
    EXPECT_EQ(packet.getFuncName(), c.func);
    EXPECT_TRUE(packet.context.empty());
    ExpectRouting(packet, c.type, c.sub_type, kPipeId, kPipeId, c.remark);
    c.check(packet);
  }
}

TEST_F(Packers, HeartbeatsDrawTheirOwnIdsFromTheSharedCounter) {
  // The first id of a client is 2; heartbeats consume ids like any request.
  envelope::Packet query = Decode(*api.PackQryHeartBeat());
  // Packed in a statement of its own after the query heartbeat, which fixes who draws which id: 2
  // for the query, 3 for the subscription.
  envelope::Packet sub = Decode(*api.PackSubHeartBeat());
  EXPECT_EQ(query.getRequestId(), 2);
  EXPECT_EQ(sub.getRequestId(), 3);
  // This call draws an id itself, so it returns 4 only if each heartbeat took exactly one.
  EXPECT_EQ(api.NextReqId(), 4);

  EXPECT_EQ(query.getServantName(), "quote");
  EXPECT_EQ(query.getFuncName(), "heartbeat");
  ExpectRouting(query, 2, 8, kPipeId, kPipeId, "");
  HeartbeatReq()(query);
  EXPECT_EQ(sub.getServantName(), "Subscrible");
  EXPECT_EQ(sub.getFuncName(), "heartbeat");
  ExpectRouting(sub, 2, 9, kPipeId, kPipeId, "");
  HeartbeatReq()(sub);
}

TEST_F(Packers, PipeRequestCarriesTheTextAsClientAndNoRequest) {
  envelope::Packet packet = Decode(*api.PackReqPipe(32, "client-x"));
  EXPECT_EQ(packet.getRequestId(), 32);
  EXPECT_EQ(packet.getServantName(), "pipe");
  EXPECT_EQ(packet.getFuncName(), "getpipe");
  // The pipe id set by the fixture must not appear: the client id is the text passed in, and the
  // pipe id stays empty.
  ExpectRouting(packet, 3, 6, "client-x", "", "");
  // The entry must be absent altogether, not present with an empty structure.
  EXPECT_EQ(packet.attributes.count("req"), 0u);
}

// The packers of a thread share one envelope: every frame equals the one a
// thread that packed nothing before builds, whatever was packed before it.
TEST_F(Packers, ReusedEnvelopeCarriesNothingOverFromTheLastRequest) {
  // Chosen to differ in what they could leave behind: the pipe request has no "req" entry and its
  // own client id, the financial one has a remark, and the other two have different request
  // structures.
  std::vector<std::function<std::unique_ptr<Frame>()>> packs = {
      [&] { return api.PackGetSingleKLineN(5, "SHSE.600000", 4, 1000, 20, 1); },
      [&] { return api.PackReqPipe(6, "client-x"); },
      [&] { return api.PackGetFinaData(7, kCodes, "a", "b", 3, 20200101, 20201231, "c"); },
      [&] { return api.PackGetQuote(kCodes, 8); },
  };
  // All 16 ordered pairs are tried, including each packer after itself.
  for (std::size_t first = 0; first < packs.size(); ++first) {
    for (std::size_t second = 0; second < packs.size(); ++second) {
      packs[first]();
      const Frame after = *packs[second]();
      Frame alone;
      // Joined at once, so the frame is complete before it is compared and the two threads never
      // use the client at the same time.
      std::thread([&] { alone = *packs[second](); }).join();
      EXPECT_EQ(after, alone) << first << " then " << second;
    }
  }
  // The loop's last frame on this thread was a quote request with a "req" entry, so this fails if
  // that entry stays in the shared envelope.
  EXPECT_EQ(Decode(*api.PackReqPipe(9, "x")).attributes.count("req"), 0u);
}

TEST_F(Packers, WithoutPipeIdTheRequestIsStillPackedWithEmptyIds) {
  // A separate client is needed because the fixture's already has a pipe id.
  VQApi::GlobalQueueMgr other_manager;
  VQUserApi fresh(&other_manager);
  envelope::Packet packet = Decode(*fresh.PackGetQuote(kCodes, 40));
  ExpectRouting(packet, 1, 11, "", "", "");
}

TEST_F(Packers, SetTokenFillsTheLoginRequestWithTheEncipheredToken) {
  BEC::LoginReq req = api.get_login_req();
  EXPECT_EQ(req.enum3, 2);
  EXPECT_EQ(req.accountInfo.userName, "user");
  // The expected bytes come from the same cipher routine and key, so this proves that the token
  // reaches the request enciphered, not that the cipher itself is right.
  const std::string cipher = vqbase::Des::encrypt(deskey, "secret", 6);
  EXPECT_EQ(std::string(req.accountInfo.encryptedPassword.begin(), req.accountInfo.encryptedPassword.end()),
            cipher);
  // DES works on blocks of 8 bytes, so the 6 bytes of "secret" fill one block.
  EXPECT_EQ(cipher.size(), 8u);
}

}  // namespace
