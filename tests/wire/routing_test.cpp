// Pipe routing details: their encoding as an attribute value and how absent
// fields and resets treat the routing type and kind.
#include <gtest/gtest.h>

#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

using wiretest::FieldHex;
using wiretest::Hex;
using wiretest::ReadField;

namespace {

// The relay's revision of the request details, with tags 2 and 3.
struct RelayRequestDetail : Orvex::protocol::Message, vqbase::StructBase {
// subType defaults to 1 here but to 0 in BEC::RequestDetail, so the revisions differ in a default
// as well as in tags 2 and 3.
#define VQ_FIELDS(F)                        \
  F(0, type, Optional, 1, int)              \
  F(1, subType, Optional, 1, int)           \
  F(2, int2, Optional, 0, int)              \
  F(3, int3, Optional, 0, int)              \
  F(4, clientId, Optional, {}, std::string) \
  F(5, pipeId, Optional, {}, std::string)   \
  F(6, remark, Optional, {}, std::string)
  VQ_MESSAGE_FIELDS(RelayRequestDetail, VQ_FIELDS)
#undef VQ_FIELDS
};

TEST(RoutingTest, RequestDetailEncodesAsAttributeField) {
  BEC::RequestDetail detail;
  EXPECT_EQ(detail.type, 1);
  EXPECT_EQ(detail.subType, 0);
  detail.type = 2;
  detail.subType = 9;
  detail.clientId = "G";
  detail.pipeId = "G";
  // 03 04 is type 2 and 13 12 is subType 9, both zigzag-coded. 36 steps three tags, from 1 to
  // clientId at 4, since this revision writes nothing for 2 and 3. The empty remark is still
  // written, as 16 00, before the end byte.
  EXPECT_EQ(FieldHex(detail), "0B 03 04 13 12 36 01 47 16 01 47 16 00 0C");
}

TEST(RoutingTest, ResponseDetailFromEmptyBodyHoldsDefaults) {
  BEC::ResponseDetail detail;
  detail.type = 5;
  detail.subType = 6;
  detail.code = 2;
  detail.message = "m";
  detail.extra = "e";
  // The body has no fields at all, so the old values can only disappear if the read puts the
  // defaults in place first.
  ReadField(Hex("0B 0C"), detail);
  EXPECT_EQ(detail.type, 1);
  EXPECT_EQ(detail.subType, 0);
  EXPECT_EQ(detail.code, 0);
  EXPECT_EQ(detail.message, "");
  EXPECT_EQ(detail.extra, "");
}

TEST(RoutingTest, ResetLeavesTypeAndKindButReadRestoresTheirDefaults) {
  BEC::RequestDetail request;
  request.type = 3;
  request.subType = 6;
  request.clientId = "c";
  // A reused object keeps its routing through resetDefault, so a caller who needs type 1 again
  // must set it or read into the object.
  request.resetDefault();
  EXPECT_EQ(request.type, 3);
  EXPECT_EQ(request.subType, 6);
  EXPECT_EQ(request.clientId, "");

  BEC::ResponseDetail response;
  response.type = 3;
  response.code = 2;
  response.resetDefault();
  EXPECT_EQ(response.type, 3);
  EXPECT_EQ(response.code, 0);
}

TEST(RoutingTest, RelayRevisionAndKitRevisionReadEachOther) {
  RelayRequestDetail relay;
  relay.type = 3;
  relay.subType = 6;
  relay.int2 = 7;
  relay.int3 = -7;
  relay.clientId = "guid";
  relay.pipeId = "guid";
  BEC::RequestDetail kit;
  // The kit skips tags 2 and 3, yet must count them: the relay writes clientId one step after tag
  // 3, so a reader that forgot the skipped tags would place it wrongly.
  ReadField(Hex(FieldHex(relay)), kit);
  EXPECT_EQ(kit.type, 3);
  EXPECT_EQ(kit.subType, 6);
  EXPECT_EQ(kit.clientId, "guid");
  EXPECT_EQ(kit.pipeId, "guid");

  RelayRequestDetail back;
  ReadField(Hex(FieldHex(kit)), back);
  EXPECT_EQ(back.subType, 6);
  EXPECT_EQ(back.int2, 0);
}

TEST(RoutingTest, ResponseDetailTravelsInAnEnvelope) {
  envelope::Packet reply;
  reply.setServantName("quote");
  reply.setFuncName("getQuote");
  BEC::ResponseDetail detail;
  detail.code = 2;
  detail.message = "time out";
  reply.put("ipc", detail);
  std::vector<char> frame;
  reply.encode(frame);
  envelope::Packet back;
  std::size_t length = frame.size();
  back.decode(frame.data(), length);
  BEC::ResponseDetail got = back.get<BEC::ResponseDetail>("ipc");
  EXPECT_EQ(got.code, 2);
  EXPECT_EQ(got.message, "time out");
  // type was never set on the sending side, so the default of 1 must come through the envelope
  // unchanged.
  EXPECT_EQ(got.type, 1);
}

}  // namespace
