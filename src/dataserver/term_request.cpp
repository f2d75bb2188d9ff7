#include "dataserver/term_request.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vqterm {

void RethrowDecodeError(const envelope::Packet& packet, const char* part, std::size_t size,
                        const std::exception& error) {
  if (std::strcmp(error.what(), Orvex::protocol::errors::kOverMemoryBound) != 0) throw;
  throw std::runtime_error("\"" + packet.getFuncName() + "\" request refused: its " + part + " of " +
                           std::to_string(size) + " bytes would take more than " +
                           std::to_string(kRequestMemoryFactor) + " times its size in memory");
}

RequestView::RequestView(const char* data, std::size_t size) {
  if (size > std::numeric_limits<unsigned>::max())
    Orvex::protocol::FailDecode(Orvex::protocol::errors::kViewTooLarge);
  view_ = Orvex::protocol::BaseBufferR(data, static_cast<unsigned>(size));
  const std::uint64_t allowed = kRequestMemoryFactor * size + kRequestMemoryConstant;
  if (view_.memoryLeft() > allowed) view_.charge(view_.memoryLeft() - allowed);
}

std::size_t DecodeRequest(vqpipe::Request& request, envelope::Packet& packet) {
  const std::size_t size = request.size();
  if (size < 4) throw std::runtime_error("packet length too short");
  std::size_t used = 0;
  {
    RequestView view(request.data() + 4, size - 4);
    Orvex::protocol::BaseInputStream in(view.get());
    try {
      packet.vqbase::RequestPacket::read(in);
    } catch (const std::exception& e) {
      RethrowDecodeError(packet, "envelope", size, e);
    }
    used = std::size_t(view.get()->position()) + 4;
  }
  packet.setVersion(packet.vqbase::RequestPacket::version);
  request.Release();
  RequestView map(packet.buffer.data(), packet.buffer.size());
  Orvex::protocol::BaseInputStream in(map.get());
  try {
    in.read(0, packet.attributes, true);
  } catch (const std::exception& e) {
    RethrowDecodeError(packet, "attributes", size, e);
  }
  Orvex::protocol::Bytes().swap(packet.buffer);
  return used;
}

}  // namespace vqterm
