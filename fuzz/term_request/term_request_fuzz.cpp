// Feeds arbitrary bytes to what vqserver-term decodes of a request: the
// frame, then "req" as the request structure its function names (bars for
// "qrykline" and "insertkline", backtest results for "qryback",
// "insertback" and "delback"), and the two request structures on their own
// with every list they carry (the bars of an insert, the results with their
// days, positions, orders and logs). Whatever decodes must encode again to
// bytes that decode to the same encoding; only std::runtime_error may come
// out of a decode. Also the records the server reads back from its store:
// a frame holding a bar or a backtest result under "data".
//
// The first byte of an input picks the reader (see Target); the seeds in
// corpus/ start with it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_wire.h"
#include "wire/BaseStreamO.h"

namespace {

enum Target : unsigned {
  kRequestFrame,   // a request frame as the server reads it
  kBarsRequest,    // field 0: PProtocol::QueryReq
  kResultRequest,  // field 0: PProtocol::QueryReqBackResult
  kStoredBar,      // a stored frame with a bar under "data"
  kStoredResult,   // a stored frame with a backtest result under "data"
  kTargets
};

void RequestFrame(const std::vector<char>& bytes) {
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  const std::string& func = packet.getFuncName();
  if (func == "qrykline" || func == "insertkline") {
    fuzzwire::GetAttribute<PProtocol::QueryReq>(packet, "req");
  } else if (func == "qryback" || func == "insertback" || func == "delback") {
    fuzzwire::GetAttribute<PProtocol::QueryReqBackResult>(packet, "req");
  }
  fuzzwire::FrameRoundTrip(packet);
}

template <class T>
void StoredRecord(const std::vector<char>& bytes) {
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  fuzzwire::GetAttribute<T>(packet, "data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzwire::Input input = fuzzwire::Split(data, size, kTargets);
  switch (input.target) {
    case kRequestFrame:
      RequestFrame(input.bytes);
      break;
    case kBarsRequest:
      fuzzwire::ReadField0<PProtocol::QueryReq>(input.bytes);
      break;
    case kResultRequest:
      fuzzwire::ReadField0<PProtocol::QueryReqBackResult>(input.bytes);
      break;
    case kStoredBar:
      StoredRecord<PProtocol::Bar>(input.bytes);
      break;
    case kStoredResult:
      StoredRecord<PProtocol::BackResult>(input.bytes);
      break;
    default:
      break;
  }
  return 0;
}
