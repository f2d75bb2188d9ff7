// Feeds arbitrary bytes to what the quote relay decodes of the frames its
// two upstream links receive. On the request link: the header alone (to find
// who waits), then, for a K-line by date answer, the result code under ""
// and the reply under "rsp" as the cache reads them; any other answer is
// read by the waiting request as a K-line reply or a snapshot reply. On the
// subscription link: the frame, then the subscription reply under "rsp" of
// "doSubscrible" or the snapshot under "rsp" of a "realtime" push. Also each
// reply structure on its own. Whatever decodes must encode again to bytes
// that decode to the same encoding; only std::runtime_error may come out of
// a decode.
//
// The first byte of an input picks the reader (see Target); the seeds in
// corpus/ start with it.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_wire.h"
#include "wire/BaseStreamO.h"

namespace {

enum Target : unsigned {
  kRequestLink,       // a frame from the data server
  kSubscriptionLink,  // a frame from the subscription server
  kKLineByDate,       // field 0: BEC::KLineDateRsp
  kSubscribed,        // field 0: QUOTE::SubInfoRsp
  kSnapshot,          // field 0: BEC::SecQuote
  kTargets
};

// The header of a frame as the request link's reader takes it.
bool HeaderOnly(const std::vector<char>& bytes) {
  if (bytes.size() < 4) return false;
  vqbase::RequestPacket header;
  try {
    Orvex::protocol::BaseInputStream in;
    in.assign(bytes.data() + 4, bytes.size() - 4);
    header.read(in);
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

void RequestLink(const std::vector<char>& bytes) {
  if (!HeaderOnly(bytes)) return;
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  fuzzwire::GetAttribute<int>(packet, "");
  if (!fuzzwire::GetAttribute<BEC::KLineDateRsp>(packet, "rsp")) {
    fuzzwire::GetAttribute<BEC::KLineRsp>(packet, "rsp");
    fuzzwire::GetAttribute<BEC::QuoteRsp>(packet, "rsp");
  }
  fuzzwire::FrameRoundTrip(packet);
}

void SubscriptionLink(const std::vector<char>& bytes) {
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  const std::string& func = packet.getFuncName();
  if (func == "doSubscrible") {
    fuzzwire::GetAttribute<QUOTE::SubInfoRsp>(packet, "rsp");
  } else if (func == "realtime") {
    fuzzwire::GetAttribute<BEC::SecQuote>(packet, "rsp");
  }
  fuzzwire::FrameRoundTrip(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzwire::Input input = fuzzwire::Split(data, size, kTargets);
  switch (input.target) {
    case kRequestLink:
      RequestLink(input.bytes);
      break;
    case kSubscriptionLink:
      SubscriptionLink(input.bytes);
      break;
    case kKLineByDate:
      fuzzwire::ReadField0<BEC::KLineDateRsp>(input.bytes);
      break;
    case kSubscribed:
      fuzzwire::ReadField0<QUOTE::SubInfoRsp>(input.bytes);
      break;
    case kSnapshot:
      fuzzwire::ReadField0<BEC::SecQuote>(input.bytes);
      break;
    default:
      break;
  }
  return 0;
}
