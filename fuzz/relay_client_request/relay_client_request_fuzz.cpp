// Feeds arbitrary bytes to what the quote relay decodes of an SDK client's
// request: the frame, the routing details under "ipc" in the relay's own
// revision, then what the request's type asks for: "req" as a K-line by
// date request for the cached kind of query (any other query is forwarded:
// its id replaced and the frame encoded again), or as a subscription
// request for a subscribe or an unsubscribe. Also each of these structures
// on its own. Whatever decodes must encode again to bytes that decode to
// the same encoding; only std::runtime_error may come out of a decode.
//
// The first byte of an input picks the reader (see Target); the seeds in
// corpus/ start with it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_wire.h"
#include "quant/windows/relay_routing.h"
#include "wire/BaseStreamO.h"

namespace {

enum Target : unsigned {
  kClientRequest,  // a request frame as the relay reads it
  kRouting,        // field 0: vqrelay::RelayRequestDetail
  kKLineByDate,    // field 0: BEC::KLineDateReq
  kSubscription,   // field 0: QUOTE::SubInfoReq
  kTargets
};

void ClientRequest(const std::vector<char>& bytes) {
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  vqrelay::RelayRequestDetail detail;
  if (!fuzzwire::GetAttribute(packet, "ipc", detail)) return;
  switch (detail.type) {
    case vqrelay::kTypeQuery:
      if (detail.subType == vqrelay::kKindKLineByDate) {
        fuzzwire::GetAttribute<BEC::KLineDateReq>(packet, "req");
      } else {
        packet.setRequestId(packet.getRequestId() + 1);
      }
      break;
    case vqrelay::kTypeSubscribe:
    case vqrelay::kTypeUnsubscribe:
      fuzzwire::GetAttribute<QUOTE::SubInfoReq>(packet, "req");
      break;
    default:
      break;
  }
  fuzzwire::FrameRoundTrip(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzwire::Input input = fuzzwire::Split(data, size, kTargets);
  switch (input.target) {
    case kClientRequest:
      ClientRequest(input.bytes);
      break;
    case kRouting:
      fuzzwire::ReadField0<vqrelay::RelayRequestDetail>(input.bytes);
      break;
    case kKLineByDate:
      fuzzwire::ReadField0<BEC::KLineDateReq>(input.bytes);
      break;
    case kSubscription:
      fuzzwire::ReadField0<QUOTE::SubInfoReq>(input.bytes);
      break;
    default:
      break;
  }
  return 0;
}
