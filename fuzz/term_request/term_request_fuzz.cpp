// Feeds arbitrary bytes to what vqserver-term decodes of a request: the
// frame, read in place as the server reads it (its header, the attribute
// map walked for "req", then "req" read from the frame's own bytes within
// the request's memory bound) and as an envelope, then "req" as the request
// structure its function names (bars for "qrykline" and "insertkline",
// backtest results for "qryback", "insertback" and "delback"), and the two
// request structures on their own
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

#include "dataserver/term_request.h"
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

bool IsBarsFunction(const std::string& func) { return func == "qrykline" || func == "insertkline"; }
bool IsResultFunction(const std::string& func) {
  return func == "qryback" || func == "insertback" || func == "delback";
}

// As the server reads it, straight from the bytes.
void ServerRead(const std::vector<char>& bytes) {
  try {
    vqterm::RequestReader reader(bytes.data(), bytes.size());
    const std::string& func = reader.packet().getFuncName();
    if (IsBarsFunction(func)) {
      PProtocol::QueryReq req;
      reader.Read(req);
    } else if (IsResultFunction(func)) {
      PProtocol::QueryReqBackResult req;
      reader.Read(req);
    }
  } catch (const std::runtime_error&) {
  }
}

void RequestFrame(const std::vector<char>& bytes) {
  ServerRead(bytes);
  envelope::Packet packet;
  if (!fuzzwire::DecodeFrame(bytes, packet)) return;
  const std::string& func = packet.getFuncName();
  if (IsBarsFunction(func)) {
    fuzzwire::GetAttribute<PProtocol::QueryReq>(packet, "req");
  } else if (IsResultFunction(func)) {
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
