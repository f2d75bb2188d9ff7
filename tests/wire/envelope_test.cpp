// The envelope: the documented example frames byte for byte, the length
// prefix, the attribute operations and their failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wire/BaseStreamO.h"
#include "wire_bytes.h"

using wiretest::ErrorOf;
using wiretest::Hex;
using wiretest::ToHex;

namespace {

// The first four bytes hold the frame length with themselves included: 0x24 is 36. In a field
// header the high half is the step from the previous tag and the low half the type, so 13 06 is
// tag 1 holding 3 and 13 0E is tag 4 holding 7, numbers being zigzag varints. 17 06 opens six
// bytes of attribute map: 0A 01 67 is one pair of text to bytes, then an empty name and the
// one-byte value 00.
const char* kReplyFrame =
    "00 00 00 24 13 06 10 10 13 0E 16 02 70 70 16 07 71 72 79 62 61 63 6B 17 06 0A 01 67 00 01 00 10 1A 00 "
    "1A "
    "00";

// The map takes 0x1E, or 30, bytes and lists ipc before req, the order of the names and not of the
// put calls. In the ipc value, 36 steps three tags on from tag 1 to tag 4, passing over two tags
// that are not written.
const char* kHeartbeatFrame =
    "00 00 00 41 13 06 10 10 13 02 16 05 71 75 6F 74 65 16 09 68 65 61 72 74 62 65 61 74 17 1E "
    "0A 02 67 03 69 70 63 0E 0B 03 04 13 10 36 01 47 16 01 47 16 00 0C 03 72 65 71 03 0B 00 0C "
    "10 1A 00 1A 00";

// The empty string is an ordinary attribute name, used here for an int result. Zero has a type of
// its own with no payload, which is why the value takes a single byte.
envelope::Packet MakeReply() {
  envelope::Packet packet;
  packet.setRequestId(7);
  packet.setServantName("pp");
  packet.setFuncName("qryback");
  packet.put("", 0);
  return packet;
}

envelope::Packet MakeHeartbeat() {
  envelope::Packet packet;
  packet.setRequestId(1);
  packet.setServantName(S_QUOTE);
  packet.setFuncName(S_SUBSCRIBE_F_HEARTBEAT);
  // Put before ipc although it is written after it, so the expected frame also proves that the
  // order of insertion does not reach the wire.
  packet.put("req", QUOTE::Heartbeat());
  BEC::RequestDetail detail;
  detail.type = 2;
  detail.subType = 8;
  detail.clientId = "G";
  detail.pipeId = "G";
  packet.put("ipc", detail);
  return packet;
}

// The length passed to decode works both ways: it goes in as the number of bytes available and
// comes back as the number consumed. Errors are thrown, so used is only set after a successful
// decode.
envelope::Packet Decode(const std::vector<char>& frame, std::size_t* used = nullptr) {
  envelope::Packet packet;
  std::size_t length = frame.size();
  packet.decode(frame.data(), length);
  if (used != nullptr) *used = length;
  return packet;
}

TEST(EnvelopeTest, ReplyExampleEncodesAndDecodes) {
  envelope::Packet reply = MakeReply();
  std::vector<char> frame;
  reply.encode(frame);
  EXPECT_EQ(ToHex(frame), kReplyFrame);
  EXPECT_EQ(frame.size(), 36u);
  EXPECT_TRUE(reply.buffer.empty());  // the map goes straight into the frame

  // Written through a stream, the header carries the map in its byte field.
  Orvex::protocol::BaseOutputStream os;
  // Fills reply.buffer as a side effect, which the encode call above does not do. The stream
  // output has no length prefix, hence the comparison from the fifth byte of the frame.
  reply.doEncode(os);
  EXPECT_EQ(ToHex(reply.buffer), "0A 01 67 00 01 00");
  EXPECT_EQ(ToHex(os.getBuffer(), os.getLength()), ToHex(frame.data() + 4, frame.size() - 4));

  std::string text;
  reply.encode(text);
  EXPECT_EQ(text, std::string(frame.begin(), frame.end()));

  std::size_t used = 0;
  envelope::Packet back = Decode(Hex(kReplyFrame), &used);
  EXPECT_EQ(used, 36u);
  // Both bases have a version member, so the base must be named. MakeReply sets neither; 3 is the
  // default that travels as 13 06.
  EXPECT_EQ(back.vqbase::RequestPacket::version, 3);
  EXPECT_EQ(back.envelope::Attribute::version, 3);
  EXPECT_EQ(back.getRequestId(), 7);
  EXPECT_EQ(back.getServantName(), "pp");
  EXPECT_EQ(back.getFuncName(), "qryback");
  EXPECT_EQ(back.get<int>(""), 0);
}

TEST(EnvelopeTest, HeartbeatExampleCarriesTwoAttributes) {
  std::vector<char> frame;
  MakeHeartbeat().encode(frame);
  EXPECT_EQ(ToHex(frame), kHeartbeatFrame);
  EXPECT_EQ(frame.size(), 65u);

  envelope::Packet back = Decode(frame);
  ASSERT_EQ(back.attributes.size(), 2u);
  EXPECT_EQ(ToHex(back.attributes.at("req")), "0B 00 0C");
  EXPECT_EQ(ToHex(back.attributes.at("ipc")), "0B 03 04 13 10 36 01 47 16 01 47 16 00 0C");
  BEC::RequestDetail detail = back.get<BEC::RequestDetail>("ipc");
  EXPECT_EQ(detail.type, 2);
  EXPECT_EQ(detail.subType, 8);
  EXPECT_EQ(detail.clientId, "G");
  EXPECT_EQ(detail.pipeId, "G");
  EXPECT_EQ(detail.remark, "");
  QUOTE::Heartbeat heartbeat;
  // A value other than the one on the wire, so the check below proves that get overwrites the
  // member when the field arrives as zero.
  heartbeat.int0 = 5;
  back.get("req", heartbeat);
  EXPECT_EQ(heartbeat.int0, 0);
}

// The prefix is not used to find the end of the frame: values of 0, 5 and all ones decode alike.
// With the extra byte, 37 bytes go in and 36 are reported used, which lets a caller find where the
// next frame starts.
TEST(EnvelopeTest, UsedLengthComesFromTheBodyNotThePrefix) {
  for (const char* prefix : {"00 00 00 00", "FF FF FF FF", "00 00 00 05"}) {
    std::vector<char> frame = Hex(kReplyFrame);
    std::vector<char> bytes = Hex(prefix);
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    frame.push_back(0x55);  // a further frame's first byte
    std::size_t used = 0;
    envelope::Packet back = Decode(frame, &used);
    EXPECT_EQ(used, 36u) << prefix;
    EXPECT_EQ(back.getFuncName(), "qryback");
  }
}

TEST(EnvelopeTest, EnvelopeWithoutAttributes) {
  envelope::Packet packet;
  packet.setServantName("s");
  packet.setFuncName("f");
  std::vector<char> frame;
  packet.encode(frame);
  // An empty map is still written, as 17 02 0A 00, because the byte field holds an encoded map and
  // not nothing. The prefix 0x18 is the full 24 bytes.
  EXPECT_EQ(ToHex(frame), "00 00 00 18 13 06 10 10 10 16 01 73 16 01 66 17 02 0A 00 10 1A 00 1A 00");
  envelope::Packet back = Decode(frame);
  EXPECT_TRUE(back.attributes.empty());
}

// The second put under the same name replaces the value, so the size stays 1. A missing name
// throws with the name appended, which leaves nothing after the colon for the empty one.
TEST(EnvelopeTest, PutReplacesAndGetReportsMissingNames) {
  envelope::Packet packet = MakeReply();
  packet.put("", 81083);
  EXPECT_EQ(packet.get<int>(""), 81083);
  EXPECT_EQ(packet.attributes.size(), 1u);
  EXPECT_EQ(ErrorOf([&] { packet.get<int>("rsp"); }), "Attribute not found key:rsp");
  packet.attributes.clear();
  EXPECT_EQ(ErrorOf([&] { packet.get<int>(""); }), "Attribute not found key:");
}

// The numbers in a mismatch are the tag, the wanted type, a second accepted type (255 for none)
// and the type found. An int accepts 0 or 3, so reading the ipc structure as an int ends in 0 3
// 11.
TEST(EnvelopeTest, AttributeOfTheWrongKindFails) {
  envelope::Packet packet = MakeHeartbeat();
  packet.put("code", 5);
  EXPECT_EQ(ErrorOf([&] { packet.get<BEC::ResponseDetail>("code"); }),
            "BaseInputStream field type mismatch:0 11 255 3");
  EXPECT_EQ(ErrorOf([&] { packet.get<int>("ipc"); }), "BaseInputStream field type mismatch:0 0 3 11");
  // An attribute with no bytes has no field header to compare, so it reports a missing field and
  // not a mismatch.
  packet.attributes["empty"] = {};
  EXPECT_EQ(ErrorOf([&] { packet.get<int>("empty"); }), "BaseInputStream field not found:0 0 3");
}

TEST(EnvelopeTest, DecodeFailures) {
  EXPECT_EQ(ErrorOf([] { Decode(Hex("00 00 00")); }), "packet length too short");
  // A prefix with no body passes the length check and fails at tag 1, the first header field.
  EXPECT_EQ(ErrorOf([] { Decode(Hex("00 00 00 04")); }), "BaseInputStream field not found:1 0 3");
  // Header without tag 10.
  EXPECT_EQ(
      ErrorOf([] { Decode(Hex("00 00 00 00 13 06 10 10 13 0E 16 02 70 70 16 01 71 17 02 0A 00 10 1A 00")); }),
      "BaseInputStream field not found:10 10 255");
  // Attribute map that is not a map of text to bytes.
  EXPECT_EQ(ErrorOf([] {
              Decode(Hex("00 00 00 00 13 06 10 10 10 16 01 73 16 01 66 17 04 0A 01 33 00 10 1A 00 1A 00"));
            }),
            "BaseInputStream::read map:type mismactch");
  // Every strict prefix of a frame fails.
  std::vector<char> frame = Hex(kHeartbeatFrame);
  // Sizes 0 to 3 fail the length check and the longer ones fail in the body. Even the cut that
  // drops only the last byte must throw, since the final map then lacks its count.
  for (std::size_t size = 0; size < frame.size(); ++size) {
    std::vector<char> prefix(frame.begin(), frame.begin() + size);
    EXPECT_NE(ErrorOf([&] { Decode(prefix); }), "no error") << size;
  }
}

// A sender's envelope and frame reused from message to message give the
// bytes a fresh envelope and frame give, and the frame keeps its storage.
TEST(EnvelopeTest, ReusedEnvelopeAndFrameGiveTheSameBytes) {
  // Kept across rounds on purpose: the long text is followed by the short one, so leftover
  // attribute bytes or an untrimmed frame would show as a difference from the fresh envelope.
  envelope::Packet reused;
  std::vector<char> frame;
  frame.reserve(1 << 14);  // room for every frame below
  const char* storage = frame.data();
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : {std::string(3000, 'x'), std::string("short")}) {
      reused.setRequestId(round);
      reused.setServantName("s");
      reused.setFuncName("f");
      reused.put("", round);
      reused.put("rsp", text);
      reused.encode(frame);

      envelope::Packet fresh;
      fresh.setRequestId(round);
      fresh.setServantName("s");
      fresh.setFuncName("f");
      fresh.put("", round);
      fresh.put("rsp", text);
      std::vector<char> expected;
      fresh.encode(expected);
      EXPECT_EQ(ToHex(frame), ToHex(expected)) << round;
      EXPECT_EQ(Decode(frame).get<std::string>("rsp"), text);
      // Encoding must reuse the capacity reserved above and not swap in a new vector. The largest
      // frame holds little more than 3000 bytes, well under 16384, so growth cannot excuse a move.
      EXPECT_EQ(frame.data(), storage) << "the frame's storage moved in round " << round;
    }
  }
}

// The request id alone, read from the header's first four fields without the
// names or attributes; frames whose first fields do not decode give none.
TEST(EnvelopeTest, RequestIdIsReadWithoutDecodingTheFrame) {
  // The prefix claims 36 bytes even where ten or fewer are present, so it is not checked against
  // the size. The id needs its whole varint: 13 alone fails, 13 0E gives 7 and 13 01 gives -1. A
  // failure is reported by the return value, without an exception.
  const struct {
    const char* name;
    std::string hex;
    bool read;
    int id;
  } cases[] = {
      {"reply example", kReplyFrame, true, 7},
      {"heartbeat example", kHeartbeatFrame, true, 1},
      {"header cut after the id", "00 00 00 24 13 06 10 10 13 0E", true, 7},
      {"header cut inside the id", "00 00 00 24 13 06 10 10 13", false, 0},
      {"empty body", "00 00 00 04", false, 0},
      {"shorter than the prefix", "00 00 00", false, 0},
      {"id of the wrong type", "00 00 00 24 13 06 10 10 16 01 41", false, 0},
      {"negative id", "00 00 00 24 13 06 10 10 13 01", true, -1},
  };
  for (const auto& c : cases) {
    const std::vector<char> frame = Hex(c.hex);
    int id = 0;
    EXPECT_EQ(envelope::PeekRequestId(frame.data(), frame.size(), id), c.read) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
  }
}

// Both names are checked before the frame is touched, so a failed encode leaves the caller's bytes
// as they were. The servant name is tested first with the function name already set, so that each
// message has one possible cause.
TEST(EnvelopeTest, EncodeNeedsServantAndFunction) {
  std::vector<char> frame{1, 2};
  envelope::Packet packet;
  packet.setFuncName("f");
  EXPECT_EQ(ErrorOf([&] { packet.encode(frame); }), "ServantName must not be empty");
  packet.setServantName("s");
  packet.setFuncName("");
  EXPECT_EQ(ErrorOf([&] { packet.encode(frame); }), "FuncName must not be empty");
  EXPECT_EQ(frame, (std::vector<char>{1, 2}));
}

TEST(EnvelopeTest, ContextAndVersionTravel) {
  envelope::Packet packet = MakeReply();
  packet.context = {{"token", "t"}, {"strategy_id", "s"}, {"nimei2", "kuzpo8"}};
  packet.messageType = -3;
  // One call must update the version in both bases; setting just one would let the header and the
  // attribute decoding disagree after the round trip.
  packet.setVersion(5);
  EXPECT_EQ(packet.envelope::Attribute::version, 5);
  std::vector<char> frame;
  packet.encode(frame);
  envelope::Packet back = Decode(frame);
  EXPECT_EQ(back.context, packet.context);
  EXPECT_EQ(back.messageType, -3);
  EXPECT_EQ(back.vqbase::RequestPacket::version, 5);
  EXPECT_EQ(back.envelope::Attribute::version, 5);
}

// Decoding keeps the first of two equal names, whereas put replaces. The map holds 03 02 and then
// 03 04, which are 1 and 2, so the result must be 1.
TEST(EnvelopeTest, DuplicateAttributeNamesKeepTheFirstValue) {
  // Attribute map: "" -> int 1, then "" -> int 2.
  std::vector<char> frame = Hex(
      "00 00 00 00 13 06 10 10 10 16 01 73 16 01 66 17 0B 0A 02 67 00 02 03 02 00 02 03 04 10 1A 00 1A 00");
  EXPECT_EQ(Decode(frame).get<int>(""), 1);
}

TEST(EnvelopeTest, CopiesAreIndependentValues) {
  envelope::Packet original = MakeHeartbeat();
  envelope::Packet copy = original;
  copy.put("", 3);
  copy.setFuncName("other");
  EXPECT_EQ(original.attributes.count(""), 0u);
  EXPECT_EQ(original.getFuncName(), "heartbeat");
  // The original is encoded before the move, as its contents are not to be relied on afterwards.
  // Equal bytes show that the move carried the whole envelope and that changing the copy did not
  // reach it.
  std::vector<char> a;
  std::vector<char> b;
  original.encode(a);
  envelope::Packet moved = std::move(original);
  moved.encode(b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(copy.get<int>(""), 3);
  EXPECT_EQ(copy.get<BEC::RequestDetail>("ipc").subType, 8);
}

// An attribute found in place (the header read over the frame, the map
// walked without building it) agrees with a decode of the frame: the same
// value, or the same error, for every prefix of a frame and every byte of
// it changed, and the first of two values under one name.
TEST(EnvelopeTest, AnAttributeFoundInPlaceAgreesWithDecode) {
  // Turns a thrown error into text, so that a value and a failure can be compared with one
  // equality check and the error messages must match too.
  auto outcome = [](auto&& find) {
    try {
      return find();
    } catch (const std::runtime_error& e) {
      return std::string("error: ") + e.what();
    }
  };
  auto inPlace = [](const std::vector<char>& bytes, const std::string& name) {
    // The view below starts after the prefix and its size is unsigned, so a shorter frame would
    // wrap around. The text repeats the one decode throws.
    if (bytes.size() < 4) throw std::runtime_error("packet length too short");
    envelope::Packet header;
    Orvex::protocol::BaseBufferR view(bytes.data() + 4, static_cast<unsigned>(bytes.size() - 4));
    const char* map = nullptr;
    std::size_t mapLength = 0;
    // Hands back the map as a pointer and length and not as a copy. The pointer is used while
    // bytes is still alive, and the value is copied into a string before returning.
    header.readHeaderFrom(&view, map, mapLength);
    Orvex::protocol::BaseBufferR mapView(map, static_cast<unsigned>(mapLength));
    const char* value = nullptr;
    std::size_t size = 0;
    if (!envelope::Packet::FindAttribute(&mapView, name, value, size)) return std::string("<absent>");
    return std::string(value, size);
  };
  auto decoded = [](const std::vector<char>& bytes, const std::string& name) {
    const envelope::Packet packet = Decode(bytes);
    const auto found = packet.attributes.find(name);
    return found == packet.attributes.end() ? std::string("<absent>")
                                            : std::string(found->second.begin(), found->second.end());
  };
  const std::vector<char> heartbeat = Hex(kHeartbeatFrame);
  std::vector<std::vector<char>> frames = {Hex(
      "00 00 00 00 13 06 10 10 10 16 01 73 16 01 66 17 0B 0A 02 67 00 02 03 02 00 02 03 04 10 1A 00 1A 00")};
  for (std::size_t size = 0; size <= heartbeat.size(); ++size)
    frames.emplace_back(heartbeat.begin(), heartbeat.begin() + size);
  // Flips the lowest bit, the highest bit or all bits of one byte at a time. A change behind the
  // wanted name matters as well: turning the length of req from 03 to 02 makes 0x71, or 113, the
  // length of its value, past the end of the map. Decode then fails for ipc too, so the search
  // cannot stop at its match.
  for (std::size_t at = 0; at < heartbeat.size(); ++at) {
    for (const char change : {'\x01', '\x80', '\xFF'}) {
      frames.push_back(heartbeat);
      frames.back()[at] ^= change;
    }
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The empty name is in the duplicate-name frame, ipc and req are in the heartbeat, and x is in
    // neither, which covers the absent result.
    for (const char* name : {"", "ipc", "req", "x"}) {
      SCOPED_TRACE(ToHex(frames[i]) + " name \"" + name + "\"");
      EXPECT_EQ(outcome([&] { return inPlace(frames[i], name); }),
                outcome([&] { return decoded(frames[i], name); }));
    }
  }
}

}  // namespace
