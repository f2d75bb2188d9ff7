#include "dataserver/term_request.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace vqterm {

RequestView::RequestView(const char* data, std::size_t size, std::uint64_t allowed) {
  if (size > std::numeric_limits<unsigned>::max())
    Orvex::protocol::FailDecode(Orvex::protocol::errors::kViewTooLarge);
  view_ = Orvex::protocol::BaseBufferR(data, static_cast<unsigned>(size));
  // What the elements built so far may take per byte read is that of a
  // frame carrying results: a request's densest valid elements (log lines
  // of short texts) take more per byte than most frames'.
  Orvex::protocol::SetResultBound(view_);
  if (view_.memoryLeft() > allowed) view_.charge(view_.memoryLeft() - allowed);
}

RequestReader::RequestReader(vqpipe::Request& request) : RequestReader(request.data(), request.size()) {
  request_ = &request;
}

RequestReader::RequestReader(const char* data, std::size_t size, const char* attribute)
    : attribute_(attribute) {
  if (size < 4) throw std::runtime_error("packet length too short");
  // The frame itself is held while it is read: the rest of the bound is
  // what decoding may take.
  const std::uint64_t allowed = Orvex::protocol::ResultDecodeBound(size);
  const char* map = nullptr;
  std::size_t map_size = 0;
  RequestView view(data + 4, size - 4, allowed);
  try {
    packet_.readHeaderFrom(view.get(), map, map_size);
  } catch (const std::exception& e) {
    Refuse("envelope", size, e);
  }
  used_ = std::size_t(view.get()->position()) + 4;
  packet_.setVersion(packet_.vqbase::RequestPacket::version);
  RequestView attributes(map, map_size, view.get()->memoryLeft());
  try {
    has_req_ = envelope::Packet::FindAttribute(attributes.get(), attribute_, req_, req_size_);
  } catch (const std::exception& e) {
    Refuse("attributes", size, e);
  }
  memory_left_ = attributes.get()->memoryLeft();
}

void RequestReader::Refuse(const char* part, std::size_t size, const std::exception& error) const {
  if (std::strcmp(error.what(), Orvex::protocol::errors::kOverMemoryBound) != 0) throw;
  throw RequestRefused("\"" + packet_.getFuncName() + "\" request refused: its " + part + " of " +
                           std::to_string(size) + " bytes would take more than " +
                           std::to_string(Orvex::protocol::kResultMemoryFactor) + " times its size in memory",
                       packet_);
}

}  // namespace vqterm
