/*
 * Captures the bytes an envelope puts around an empty "data" value, then works out from their
 * sizes alone how long the map and the whole frame become for a given record size.
 */
#include "dataserver/term_envelope.h"

#include <utility>

#include "pipeprotocol/envelope_message.h"

namespace vqterm {

namespace {

std::size_t VarintSize(std::uint64_t value) { return Orvex::protocol::detail::Sizer::VarintSize(value); }

}  // namespace

RecordShell::RecordShell(const char* servant, const char* func) {
  envelope::Packet packet;
  packet.setVersion(3);
  packet.setServantName(servant);
  packet.setFuncName(func);
  vqpipe::EnvelopeShell shell(packet, "data");
  head_ = std::move(shell.header);
  map_head_ = std::move(shell.entries);
  tail_ = std::move(shell.tail);
}

std::size_t RecordShell::MapSizeFor(std::size_t record) const {
  return map_head_.size() + VarintSize(record) + record;
}

std::uint64_t RecordShell::FrameSizeFor(std::size_t record) const {
  const std::size_t map = MapSizeFor(record);
  // The 4 is the length prefix, which the total includes.
  return 4 + head_.size() + VarintSize(map) + map + tail_.size();
}

}  // namespace vqterm
