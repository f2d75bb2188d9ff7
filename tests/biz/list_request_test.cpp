// The three list requests end to end against a data server on a TCP link:
// the ranked list (plates), the constituents of an index and the members of
// a plate.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server_request.h"

namespace {

using vqtest::Held;

// Row names as the server sends them (UTF-8) and as the kit hands them on
// (GBK): "平安银行", "浦发银行".
constexpr char kPingAnUtf8[] = "\xE5\xB9\xB3\xE5\xAE\x89\xE9\x93\xB6\xE8\xA1\x8C";
constexpr char kPingAnGbk[] = "\xC6\xBD\xB0\xB2\xD2\xF8\xD0\xD0";
constexpr char kPuFaUtf8[] = "\xE6\xB5\xA6\xE5\x8F\x91\xE9\x93\xB6\xE8\xA1\x8C";
constexpr char kPuFaGbk[] = "\xC6\xD6\xB7\xA2\xD2\xF8\xD0\xD0";

QUOTE::VJQuoteSortDesc Row(const char* code, const std::string& name) {
  QUOTE::VJQuoteSortDesc row;
  row.code = code;
  row.name = name;
  row.float2 = 1.5f;
  return row;
}

// Rows of every kind the kit meets: good ones, a code that does not turn
// back into a customer symbol, and a name that is not UTF-8.
std::vector<QUOTE::VJQuoteSortDesc> MixedRows() {
  return {Row("0001000001", kPingAnUtf8), Row("0101600000", kPuFaUtf8), Row("12345", "short code"),
          Row("0101600004", "\xFF\xFE broken"), Row("0101600005", "\xE5\xB9")};
}

template <class Rsp>
vqtest::PacketScript::Answer ListAnswer(std::vector<QUOTE::VJQuoteSortDesc> rows, int code = 0) {
  return [rows, code](envelope::Packet& request) {
    Rsp rsp;
    rsp.rows = rows;
    return vqtest::ReplyWith(request, rsp, code);
  };
}

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows ReadRows(DataSet& set) {
  Rows rows;
  for (; !set.is_end(); set.next()) rows.emplace_back(set.get_string("symbol"), set.get_string("name"));
  return rows;
}

std::vector<std::string> ReadSymbols(DataArray<Symbol>& symbols) {
  std::vector<std::string> texts;
  for (int i = 0; i < symbols.count(); ++i) texts.push_back(symbols.at(i).symbol);
  return texts;
}

class Lists : public vqtest::ServerRequest {
 protected:
  void Serve(std::vector<QUOTE::VJQuoteSortDesc> rows, int code = 0) {
    script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTESORT, ListAnswer<QUOTE::VJQuoteSortRsp>(rows, code));
    script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEINDEXSTOCKLISTSORT,
              ListAnswer<QUOTE::VJQuoteIndexStockListRsp>(rows, code));
    script.On(S_QUOTEPCSORT, S_QUOTEPCSORT_F_GETPCQUOTEPLATESTOCKLISTSORT,
              ListAnswer<QUOTE::VJQuotePlateStockListRsp>(rows, code));
  }

  Held<DataSet> Plates() { return Held<DataSet>(api->ReqQuotePCSortGetQuoteSort(nullptr, 105)); }
  Held<DataSet> Constituents() {
    return Held<DataSet>(api->ReqQuotePCSortGetConstituents(nullptr, "SHSE.000016", 5));
  }
  Held<DataArray<Symbol>> Members() {
    return Held<DataArray<Symbol>>(api->ReqQuotePCSortGetPlateStocklist(nullptr, "SHSE.880001", 20));
  }

  // All three lists come back with `status` and without rows.
  void ExpectEmptyLists(int status) {
    Held<DataSet> sets[] = {Plates(), Constituents()};
    for (Held<DataSet>& set : sets) {
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->status(), status);
      EXPECT_TRUE(set->is_end());
    }
    Held<DataArray<Symbol>> members = Members();
    ASSERT_NE(members, nullptr);
    EXPECT_EQ(members->status(), status);
    EXPECT_EQ(members->count(), 0);
  }
};

TEST_F(Lists, RowsBecomeCustomerSymbolsAndGbkNames) {
  Serve(MixedRows());
  ConnectTcp();
  const Rows expected = {{"SZ.000001", kPingAnGbk},
                         {"SH.600000", kPuFaGbk},
                         {"", "short code"},
                         {"SH.600004", ""},   // not UTF-8: the row stays, nameless
                         {"SH.600005", ""}};  // cut inside a character
  Held<DataSet> sets[] = {Plates(), Constituents()};
  for (Held<DataSet>& set : sets) {
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->status(), 0);
    EXPECT_EQ(ReadRows(*set), expected);
  }

  Held<DataArray<Symbol>> members = Members();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->status(), 0);
  EXPECT_EQ(ReadSymbols(*members),
            (std::vector<std::string>{"SZ.000001", "SH.600000", "", "SH.600004", "SH.600005"}));

  // What each request asked (heartbeats may come between them).
  std::vector<envelope::Packet> requests;
  for (const envelope::Packet& request : script.Requests()) {
    if (request.getServantName() == S_QUOTEPCSORT) requests.push_back(request);
  }
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].getFuncName(), "getPCQuoteSort");
  EXPECT_EQ(requests[0].get<QUOTE::VJQuoteSortReq>("req").plateType, 105);
  EXPECT_EQ(requests[0].get<BEC::RequestDetail>("ipc").subType, 2);
  EXPECT_EQ(requests[1].getFuncName(), "getPCQuoteIndexStockListSort");
  EXPECT_EQ(requests[1].get<QUOTE::VJQuoteIndexStockListReq>("req").code, "0105000016");
  EXPECT_EQ(requests[1].get<BEC::RequestDetail>("ipc").subType, 3);
  EXPECT_EQ(requests[2].getFuncName(), "getPCQuotePlateStockListSort");
  EXPECT_EQ(requests[2].get<QUOTE::VJQuotePlateStockListReq>("req").code, "0120880001");
  EXPECT_EQ(requests[2].get<BEC::RequestDetail>("ipc").subType, 4);
}

TEST_F(Lists, EmptyAnswerGivesNoRowsAndStatusZero) {
  Serve({});
  ConnectTcp();
  ExpectEmptyLists(0);
}

TEST_F(Lists, ServerResultCodeIsTheStatusAndNoRowIsKept) {
  Serve(MixedRows(), 1019);
  ConnectTcp();
  ExpectEmptyLists(1019);
}

TEST_F(Lists, ReplyThatDoesNotDecodeLeavesTheListEmpty) {
  const auto garbled = [](envelope::Packet& request) {
    envelope::Packet reply = vqtest::ReplyTo(request);
    reply.put("rsp", std::string("\x0A\xFF\xFF\xFF", 4));
    return vqtest::PeerAction::Reply(vqtest::EncodeFrame(reply));
  };
  script.Otherwise(garbled);
  ConnectTcp();
  ExpectEmptyLists(81095);
}

TEST_F(Lists, WithoutALinkNothingIsSent) {
  ExpectEmptyLists(81098);
  EXPECT_EQ(server.Accepted(), 0u);
}

}  // namespace
