// How the server reads a request in place from the message that brought
// it: the header, "req" found in the attribute map without building it (the
// first of two alike, a damaged attribute behind it still failing the
// request), the structure read from the frame's own bytes, and the message
// given back once it is read; refusals name the part and the size.
#include "dataserver/term_request.h"

#include <gtest/gtest.h>
#include <nng/nng.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "term_test_client.h"

namespace {

using vqtest::KlineReq;

vqpipe::Request RequestOf(const std::string& frame) {
  nng_msg* msg = nullptr;
  EXPECT_EQ(nng_msg_alloc(&msg, 0), 0);
  EXPECT_EQ(nng_msg_append(msg, frame.data(), frame.size()), 0);
  return vqpipe::Request(vqpipe::MsgHolder(msg));
}

// A qrykline frame with "req" for symbol "A", changed by `adjust`.
std::string Frame(const std::function<void(envelope::Packet&)>& adjust) {
  envelope::Packet packet;
  packet.setRequestId(5);
  packet.setServantName("pp");
  packet.setFuncName("qrykline");
  packet.put("req", KlineReq(1, "A", 1, 2));
  adjust(packet);
  std::string frame;
  packet.encode(frame);
  return frame;
}

// The same with one more attribute.
std::string FrameWith(const std::string& name, const std::string& value) {
  return Frame([&](envelope::Packet& packet) { packet.attributes[name].assign(value.begin(), value.end()); });
}

// The symbol the request reads as, or the error text.
std::string ReadSymbol(const std::string& frame) {
  try {
    vqpipe::Request request = RequestOf(frame);
    vqterm::RequestReader reader(request);
    PProtocol::QueryReq req;
    reader.Read(req);
    if (request.data() != nullptr) return "message not given back";
    return req.symbol;
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(RequestReader, ReadsInPlaceAndGivesTheMessageBack) {
  // "rez" renamed "req" after encoding: the map then holds "req" twice.
  envelope::Packet second;
  second.put("v", KlineReq(1, "B", 1, 2));
  const Orvex::protocol::Bytes& b = second.attributes["v"];
  std::string twice = FrameWith("rez", std::string(b.begin(), b.end()));
  twice.replace(twice.rfind("rez"), 3, "req");
  std::string damaged = FrameWith("zzz", std::string(100, 'v'));
  damaged[damaged.rfind("zzz") + 3] = 0x7F;  // the value's length now passes the map's end

  const std::string missing = Frame([](envelope::Packet& packet) {
    packet.attributes.erase("req");
    packet.put("rex", KlineReq(1, "A", 1, 2));
  });
  const std::string context = Frame([](envelope::Packet& packet) {
    // Some 10 times their bytes in memory: past the constant of the bound.
    for (int i = 0; i < 200000; ++i) packet.context["c" + std::to_string(i)];
  });
  const std::string attributes = Frame([](envelope::Packet& packet) {
    for (int i = 0; i < 20000; ++i) packet.attributes["a" + std::to_string(i)];
  });

  const struct {
    const char* name;
    std::string frame;
    std::string expected;
  } cases[] = {
      {"plain", FrameWith("other", "x"), "A"},
      {"req twice: the first counts", twice, "A"},
      {"a damaged attribute behind req", damaged, "BaseInputStream read past the end of the buffer"},
      {"no req", missing, "Attribute not found key:req"},
      {"three bytes", std::string("\x00\x00\x00", 3), "packet length too short"},
      {"many attributes: checked, not built", attributes, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadSymbol(c.frame), c.expected);
  }
  const std::string refused = ReadSymbol(context);
  EXPECT_EQ(
      refused.rfind("\"qrykline\" request refused: its envelope of " + std::to_string(context.size()) +
                        " bytes would take more than " +
                        std::to_string(Orvex::protocol::kResultMemoryFactor) + " times its size in memory",
                    0),
      0u)
      << refused;
}

}  // namespace
